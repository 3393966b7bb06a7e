// The box filter that reduces lent layers for previews: sizes, partial
// blocks, rounding and alpha weighting at every bit depth.
#include "fxhost/images/downsample.h"

#include <gtest/gtest.h>

#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

TEST(BoxDownsample, SizesRoundUpAndPartialBlocksAverageWhatTheyHave) {
  struct Case {
    std::int32_t w, h;
    int n;
    std::int32_t rw, rh;
  } cases[] = {{3, 3, 2, 2, 2},
               {17, 33, 16, 2, 3},
               {1, 1, 16, 1, 1},
               {1920, 1080, 3, 640, 360},
               {5, 4, 1, 5, 4}};
  for (const Case& c : cases) {
    const Image r = BoxDownsample(BlankImage(c.w, c.h), c.n);
    EXPECT_EQ(r.width, c.rw) << c.w << "x" << c.h << " / " << c.n;
    EXPECT_EQ(r.height, c.rh) << c.w << "x" << c.h << " / " << c.n;
    EXPECT_EQ(r.rgba8.size(), std::size_t(c.rw) * c.rh * 4);
  }
  // A 3 x 3 opaque image of red x * 100 + y: the last column and row are
  // blocks of two pixels and of one.
  Image img = BlankImage(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      SamplesAt(img, x, y)[0] = std::uint8_t(x * 100 + y);
      SamplesAt(img, x, y)[3] = 255;
    }
  Image r = BoxDownsample(img, 2);
  EXPECT_EQ(SamplesAt(r, 0, 0)[0], 51);   // (0 + 1 + 100 + 101) / 4 = 50.5, halves up
  EXPECT_EQ(SamplesAt(r, 1, 0)[0], 201);  // (200 + 201) / 2 = 200.5
  EXPECT_EQ(SamplesAt(r, 0, 1)[0], 52);   // (2 + 102) / 2
  EXPECT_EQ(SamplesAt(r, 1, 1)[0], 202);  // the corner pixel alone
  EXPECT_EQ(SamplesAt(r, 1, 1)[3], 255);
  // Factor 1 is a copy.
  EXPECT_EQ(BoxDownsample(img, 1).rgba8, img.rgba8);
}

TEST(BoxDownsample, ColourIsWeightedByAlphaAndStoredStraight) {
  // One opaque red pixel beside three clear green ones: a quarter of the
  // alpha, all of it red. Four clear pixels keep their plain mean colour.
  Image img = BlankImage(4, 2);
  SamplesAt(img, 0, 0)[0] = 255;
  SamplesAt(img, 0, 0)[3] = 255;
  for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {1, 1}}) SamplesAt(img, x, y)[1] = 255;
  for (int y = 0; y < 2; ++y)
    for (int x = 2; x < 4; ++x) SamplesAt(img, x, y)[2] = std::uint8_t(10 * (x + 2 * y));
  Image r = BoxDownsample(img, 2);
  EXPECT_EQ(SamplesAt(r, 0, 0)[3], 64);  // 255 / 4 = 63.75
  EXPECT_EQ(SamplesAt(r, 0, 0)[0], 255);
  EXPECT_EQ(SamplesAt(r, 0, 0)[1], 0);
  EXPECT_EQ(SamplesAt(r, 1, 0)[3], 0);
  EXPECT_EQ(SamplesAt(r, 1, 0)[2], 35);  // (20 + 30 + 40 + 50) / 4
  // 16-bit samples and float images follow the same rule.
  Image deep = BlankImage(2, 1, 16);
  deep.rgba = {65535, 0, 0, 65535, 0, 65535, 0, 0};
  EXPECT_EQ(BoxDownsample(deep, 2).rgba, (std::vector<std::uint16_t>{65535, 0, 0, 32768}));
  Image flt = BlankImage(2, 1, 32);
  flt.rgbaf = {2.0f, 0, 0, 0.5f, 0, 1.0f, 0, 0.25f};
  const Image rf = BoxDownsample(flt, 2);
  EXPECT_FLOAT_EQ(rf.rgbaf[0], 2.0f * 0.5f / 0.75f);
  EXPECT_FLOAT_EQ(rf.rgbaf[1], 0.25f / 0.75f);
  EXPECT_FLOAT_EQ(rf.rgbaf[3], 0.375f);
}

}  // namespace
}  // namespace fxhost::test
