// OpenFX images into the renderer's worlds and back: the 16-bit ranges as
// fxhost converts 16-bit files, premultiplied and straight colour, rows
// going up at any row distance, images that do not cover the area.
#include "ofx/pixels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fxhost/base/world.h"

namespace ostra::ofx {
namespace {

TEST(Ofx16, ConvertsAsFxhostConverts16BitFiles) {
  for (std::uint32_t v = 0; v <= 65535; ++v)
    ASSERT_EQ(Ofx16ToWorld16(v), fxhost::Range65535To32768(v)) << v;
  for (std::uint32_t v = 0; v <= 40000; ++v)
    ASSERT_EQ(World16ToOfx16(v), fxhost::Range32768To65535(v)) << v;
  // The renderer's values survive a round trip through OpenFX's range.
  for (std::uint32_t v = 0; v <= 32768; ++v) ASSERT_EQ(Ofx16ToWorld16(World16ToOfx16(v)), v);
}

// A 3 x 2 image of 8-bit RGBA at bounds (10, 20) - (13, 22), its rows in
// memory going up (row bytes > 0) or down (< 0), with padding.
struct Image8 {
  std::vector<std::uint8_t> memory;
  ImageView view;
  Image8(bool down, Alpha alpha) : memory(2 * 16, 0) {
    view.bounds = OfxRectI{10, 20, 13, 22};
    view.depth = Depth::k8;
    view.alpha = alpha;
    view.row_bytes = down ? -16 : 16;
    view.data = down ? memory.data() + 16 : memory.data();
  }
  std::uint8_t* At(int x, int y) {
    return static_cast<std::uint8_t*>(view.data) + (y - 20) * view.row_bytes + (x - 10) * 4;
  }
};

TEST(ReadRows, RowsFromTheTopAnyRowOrderTransparentOutside) {
  for (const bool down : {false, true}) {
    Image8 img(down, Alpha::kStraight);
    const std::uint8_t bottom_left[4] = {1, 2, 3, 4}, top_right[4] = {5, 6, 7, 8};
    std::memcpy(img.At(10, 20), bottom_left, 4);
    std::memcpy(img.At(12, 21), top_right, 4);
    // A 4 x 3 area from (10, 20): one column and one row beyond the image.
    Pixel8 px[3][4];
    const World w{px, 16, 4, 3, PixelFormat::k8Bit};
    std::memset(px, 0x77, sizeof px);
    ReadRows(img.view, OfxRectI{10, 20, 14, 23}, w, 0, 3);
    // World row 0 is y = 22 (outside), row 1 y = 21, row 2 y = 20.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px[0][x].alpha, 0);
    EXPECT_EQ(px[1][2].alpha, 8);
    EXPECT_EQ(px[1][2].red, 5);
    EXPECT_EQ(px[1][2].blue, 7);
    EXPECT_EQ(px[2][0].alpha, 4);
    EXPECT_EQ(px[2][0].red, 1);
    EXPECT_EQ(px[2][3].alpha, 0);  // beyond the image's right edge
  }
}

TEST(ReadRows, PremultipliedMadeStraightAsFxhostReadsIt) {
  // (c * 255 + a / 2) / a, clamped; alpha 0 and 255 keep their colour.
  const struct {
    std::uint8_t c, a, straight;
  } cases[] = {{64, 128, 128}, {1, 3, 85},  {200, 100, 255},
               {7, 0, 7},      {9, 255, 9}, {127, 254, 128}};
  for (const auto& k : cases) {
    Image8 img(false, Alpha::kPremultiplied);
    const std::uint8_t p[4] = {k.c, 0, k.c, k.a};
    std::memcpy(img.At(11, 20), p, 4);
    Pixel8 px;
    ReadRows(img.view, OfxRectI{11, 20, 12, 21}, World{&px, 4, 1, 1, PixelFormat::k8Bit}, 0, 1);
    EXPECT_EQ(px.red, k.straight) << int(k.c) << "/" << int(k.a);
    EXPECT_EQ(px.blue, k.straight);
    EXPECT_EQ(px.alpha, k.a);
  }
}

TEST(WriteRows, PremultipliesAndKeepsUntouchedPixelsExactly) {
  Image8 out(true, Alpha::kPremultiplied);
  // Straight (200, 100, 50) at alpha 128 premultiplies to (c * a + 127) / 255.
  Pixel8 px[2] = {{128, 200, 100, 50}, {255, 1, 2, 3}};
  WriteRows(World{px, 8, 2, 1, PixelFormat::k8Bit}, out.view, OfxRectI{10, 21, 12, 22}, 0, 1);
  const std::uint8_t want0[4] = {100, 50, 25, 128}, want1[4] = {1, 2, 3, 255};
  EXPECT_EQ(std::memcmp(out.At(10, 21), want0, 4), 0);
  EXPECT_EQ(std::memcmp(out.At(11, 21), want1, 4), 0);

  // A 16-bit premultiplied original whose odd samples a round trip through
  // the renderer's range would change: pixels left as read come back as
  // they were, a pixel drawn over is converted.
  std::uint16_t orig[2][4] = {{3, 5, 7, 9}, {1001, 2001, 3001, 40001}};
  ImageView o;
  o.data = orig;
  o.row_bytes = 16;
  o.bounds = OfxRectI{0, 0, 2, 1};
  o.depth = Depth::k16;
  o.alpha = Alpha::kPremultiplied;
  Pixel16 w[2];
  ReadRows(o, o.bounds, World{w, 16, 2, 1, PixelFormat::k16Bit}, 0, 1);
  w[1].red = 0;
  std::uint16_t res[2][4] = {};
  ImageView r = o;
  r.data = res;
  WriteRows(World{w, 16, 2, 1, PixelFormat::k16Bit}, r, r.bounds, 0, 1, &o);
  EXPECT_EQ(std::memcmp(res[0], orig[0], 8), 0);
  EXPECT_EQ(res[1][0], 0);
  EXPECT_EQ(res[1][3], World16ToOfx16(Ofx16ToWorld16(40001)));
}

TEST(ReadRows, AlphaOnlyImagesAreBlackWithTheirAlpha) {
  float samples[2] = {0.25f, 1.0f};
  ImageView v;
  v.data = samples;
  v.row_bytes = 8;
  v.bounds = OfxRectI{0, 0, 2, 1};
  v.depth = Depth::kFloat;
  v.channels = Channels::kAlpha;
  v.alpha = Alpha::kPremultiplied;
  Pixel16 px[2];
  ReadRows(v, v.bounds, World{px, 16, 2, 1, PixelFormat::k16Bit}, 0, 1);
  EXPECT_EQ(px[0].alpha, 8192);
  EXPECT_EQ(px[1].alpha, 32768);
  EXPECT_EQ(px[0].red, 0);
  EXPECT_EQ(px[1].green, 0);
}

}  // namespace
}  // namespace ostra::ofx
