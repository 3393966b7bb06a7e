// Smooth sampling and Keep Aspect: the stamp's shape, colour under zero
// alpha, and the picture's quality against a reference computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "render/pixel.h"
#include "render/scatter.h"
#include "render/stamp.h"
#include "render/stamp_smooth.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::TestWorld;

constexpr PixelFormat kFormats[] = {PixelFormat::k8Bit, PixelFormat::k16Bit, PixelFormat::kFloat};

const char* Name(PixelFormat f) {
  return f == PixelFormat::k8Bit ? "8-bit" : f == PixelFormat::k16Bit ? "16-bit" : "float";
}
const char* Name(Sampling s) { return s == Sampling::kSharp ? "sharp" : "smooth"; }

// Pixel (x, y) of any world as 0..1 channels.
PF_PixelFloat Read(const TestWorld& w, std::int32_t x, std::int32_t y) {
  TestWorld& m = const_cast<TestWorld&>(w);
  switch (w.world().format) {
    case PixelFormat::k8Bit:
      return PixelConvert<PF_PixelFloat>::From(m.px8(x, y));
    case PixelFormat::k16Bit:
      return PixelConvert<PF_PixelFloat>::From(m.px16(x, y));
    case PixelFormat::kFloat:
      break;
  }
  return m.pxf(x, y);
}

// One stamp centred on (cx, cy). Unturned, through the whole pass (a mask
// whose only opaque pixel is the grid point (cx, cy), moved down to the
// grid's step, puts the single stamp there); turned, straight through the
// stamp, as the pass would draw it.
void StampOnce(const TestWorld& sprite, TestWorld& out, std::int32_t cx, std::int32_t cy,
               std::int32_t size, float angle, Sampling sampling, bool keep_aspect) {
  if (angle == 0.0f) {
    const std::int32_t step = std::max(size / 4, 1);
    cx -= cx % step;
    cy -= cy % step;
    TestWorld mask(out.width(), out.height());
    mask.Fill(PF_Pixel{0, 0, 0, 0});
    mask.px8(cx, cy).alpha = 255;
    ScatterSettings st;
    st.count = 1;
    st.size = size;
    st.sampling = sampling;
    st.keep_aspect = keep_aspect;
    ASSERT_EQ(RenderScatter(st, sprite, mask, out), ScatterStatus::kOk);
    return;
  }
  const StampDims dims = StampDimsOf(size, sprite.width(), sprite.height(), keep_aspect);
  if (sampling == Sampling::kSmooth) {
    SmoothSource src;
    src.Build(sprite, dims);
    BlitSmooth(src, out, cx, cy, dims, angle);
  } else {
    BlitPNGRotatedRect(sprite, out, cx, cy, dims, angle);
  }
}

// Columns and rows spanned by the pixels at least half covered (red above
// one half over a black background).
struct Box {
  std::int32_t w, h;
  std::int64_t count;
};
Box Covered(const TestWorld& w) {
  std::int32_t x0 = w.width(), x1 = -1, y0 = w.height(), y1 = -1;
  std::int64_t n = 0;
  for (std::int32_t y = 0; y < w.height(); ++y)
    for (std::int32_t x = 0; x < w.width(); ++x)
      if (Read(w, x, y).red > 0.5f) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        ++n;
      }
  return Box{x1 - x0 + 1, y1 - y0 + 1, n};
}

TEST(KeepAspect, AWideSpriteCoversItsOwnRectangle) {
  // 128 x 32, opaque red, at PNG Size 128: 128 x 32 pixels; turned, the
  // turned rectangle; without Keep Aspect, the square.
  struct Case {
    float angle;
    bool keep;
    double w, h;  // expected extent of the half-covered pixels
    double area;
  };
  const double c30 = std::cos(3.14159265358979323846 / 6), s30 = 0.5;
  const Case cases[] = {
      {0.0f, true, 128, 32, 128 * 32},
      {90.0f, true, 32, 128, 128 * 32},
      {30.0f, true, 128 * c30 + 32 * s30, 128 * s30 + 32 * c30, 128 * 32},
      {0.0f, false, 128, 128, 128 * 128},
  };
  for (const PixelFormat f : kFormats)
    for (const Sampling sampling : {Sampling::kSharp, Sampling::kSmooth})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(f)) + " " + Name(sampling) + " angle " +
                     std::to_string(c.angle) + (c.keep ? " keep" : " square"));
        TestWorld sprite = test::ConvertWorld(TestWorld(128, 32), f);
        sprite.Fill(PF_Pixel{255, 255, 0, 0});
        TestWorld out(256, 256, f);
        out.Fill(PF_Pixel{255, 0, 0, 0});
        StampOnce(sprite, out, 128, 128, 128, c.angle, sampling, c.keep);
        const Box b = Covered(out);
        EXPECT_NEAR(b.w, c.w, 1.5);
        EXPECT_NEAR(b.h, c.h, 1.5);
        EXPECT_NEAR(static_cast<double>(b.count), c.area, c.area * 0.02);
      }
}

TEST(KeepAspect, TallAndSquareSprites) {
  // The longer side is PNG Size whichever it is; a square sprite keeps the
  // square, byte for byte.
  for (const Sampling sampling : {Sampling::kSharp, Sampling::kSmooth}) {
    SCOPED_TRACE(Name(sampling));
    TestWorld tall(10, 40);
    tall.Fill(PF_Pixel{255, 255, 0, 0});
    TestWorld out(200, 200);
    out.Fill(PF_Pixel{255, 0, 0, 0});
    StampOnce(tall, out, 100, 100, 80, 0.0f, sampling, true);
    const Box b = Covered(out);
    EXPECT_EQ(b.w, 20);
    EXPECT_EQ(b.h, 80);
    TestWorld square(16, 16);
    square.Fill(PF_Pixel{200, 255, 9, 0});
    TestWorld keep(200, 200), plain(200, 200);
    keep.Fill(PF_Pixel{255, 0, 0, 0});
    plain.Fill(PF_Pixel{255, 0, 0, 0});
    StampOnce(square, keep, 100, 100, 50, 20.0f, sampling, true);
    StampOnce(square, plain, 100, 100, 50, 20.0f, sampling, false);
    EXPECT_EQ(keep.Pixels(), plain.Pixels());
  }
}

TEST(Smooth, ColourUnderZeroAlphaNeverShows) {
  // A disc of red and blue whose transparent pixels hold bright green, over
  // black: magnified, minified, turned, at every depth, no green anywhere.
  for (const PixelFormat f : kFormats) {
    TestWorld s8(24, 24);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const int dx = 2 * x - 23, dy = 2 * y - 23;
        const bool in = dx * dx + dy * dy < 20 * 20;
        s8.px8(x, y) = in ? PF_Pixel{static_cast<A_u_char>(128 + (x * 5) % 128), 255, 0,
                                     static_cast<A_u_char>(y * 10)}
                          : PF_Pixel{0, 0, 255, 0};
      }
    const TestWorld sprite = test::ConvertWorld(s8, f);
    for (const std::int32_t size : {7, 17, 24, 90}) {
      for (const float angle : {0.0f, 33.0f}) {
        SCOPED_TRACE(std::string(Name(f)) + " size " + std::to_string(size) + " angle " +
                     std::to_string(angle));
        TestWorld out(128, 128, f);
        out.Fill(PF_Pixel{255, 0, 0, 0});
        StampOnce(sprite, out, 64, 64, size, angle, Sampling::kSmooth, false);
        float green = 0.0f, red = 0.0f;
        for (int y = 0; y < 128; ++y)
          for (int x = 0; x < 128; ++x) {
            green = std::max(green, Read(out, x, y).green);
            red = std::max(red, Read(out, x, y).red);
          }
        EXPECT_EQ(green, 0.0f);
        EXPECT_GT(red, 0.3f);  // the stamp is there
      }
    }
  }
}

}  // namespace
}  // namespace ostra
