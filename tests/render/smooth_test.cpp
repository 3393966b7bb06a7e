// Smooth sampling and Keep Aspect: the stamp's shape, colour under zero
// alpha, and the picture's quality against a reference computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "render/dispatch.h"
#include "render/pixel.h"
#include "render/scatter.h"
#include "render/stamp.h"
#include "render/stamp_smooth.h"
#include "render/stamp_smooth_kernels.h"
#include "render/stamp_smooth_pixel.h"
#include "render/trig.h"
#include "tests/render/util.h"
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
PixelFloat Read(const TestWorld& w, std::int32_t x, std::int32_t y) {
  TestWorld& m = const_cast<TestWorld&>(w);
  switch (w.world().format) {
    case PixelFormat::k8Bit:
      return PixelConvert<PixelFloat>::From(m.px8(x, y));
    case PixelFormat::k16Bit:
      return PixelConvert<PixelFloat>::From(m.px16(x, y));
    case PixelFormat::kFloat:
      break;
  }
  return m.pxf(x, y);
}

void StampDirect(const TestWorld& sprite, TestWorld& out, std::int32_t cx, std::int32_t cy,
                 std::int32_t size, float angle, Sampling sampling, bool keep_aspect);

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
    mask.Fill(Pixel8{0, 0, 0, 0});
    mask.px8(cx, cy).alpha = 255;
    ScatterSettings st;
    st.count = 1;
    st.size = size;
    st.sampling = sampling;
    st.keep_aspect = keep_aspect;
    ASSERT_EQ(RenderScatter(st, sprite, mask, out), ScatterStatus::kOk);
    return;
  }
  StampDirect(sprite, out, cx, cy, size, angle, sampling, keep_aspect);
}

// One stamp centred on (cx, cy), straight through the stamp.
void StampDirect(const TestWorld& sprite, TestWorld& out, std::int32_t cx, std::int32_t cy,
                 std::int32_t size, float angle, Sampling sampling, bool keep_aspect) {
  const StampDims dims = StampDimsOf(size, sprite.width(), sprite.height(), keep_aspect);
  if (sampling == Sampling::kSmooth) {
    SmoothSource src;
    src.Build(sprite, dims);
    BlitSmooth(src, out, cx, cy, dims, angle);
  } else {
    BlitSharpRect(sprite, out, cx, cy, dims, angle);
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
        sprite.Fill(Pixel8{255, 255, 0, 0});
        TestWorld out(256, 256, f);
        out.Fill(Pixel8{255, 0, 0, 0});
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
    tall.Fill(Pixel8{255, 255, 0, 0});
    TestWorld out(200, 200);
    out.Fill(Pixel8{255, 0, 0, 0});
    StampOnce(tall, out, 100, 100, 80, 0.0f, sampling, true);
    const Box b = Covered(out);
    EXPECT_EQ(b.w, 20);
    EXPECT_EQ(b.h, 80);
    TestWorld square(16, 16);
    square.Fill(Pixel8{200, 255, 9, 0});
    TestWorld keep(200, 200), plain(200, 200);
    keep.Fill(Pixel8{255, 0, 0, 0});
    plain.Fill(Pixel8{255, 0, 0, 0});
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
        s8.px8(x, y) = in ? Pixel8{static_cast<std::uint8_t>(128 + (x * 5) % 128), 255, 0,
                                   static_cast<std::uint8_t>(y * 10)}
                          : Pixel8{0, 0, 255, 0};
      }
    const TestWorld sprite = test::ConvertWorld(s8, f);
    for (const std::int32_t size : {7, 17, 24, 90}) {
      for (const float angle : {0.0f, 33.0f}) {
        SCOPED_TRACE(std::string(Name(f)) + " size " + std::to_string(size) + " angle " +
                     std::to_string(angle));
        TestWorld out(128, 128, f);
        out.Fill(Pixel8{255, 0, 0, 0});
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

// --- Quality against the exact picture ---------------------------------------------------
//
// A sprite is the raster of a picture f(u, v) over the unit square (each
// sprite pixel the mean of f over its cell). The exact stamp of f: output
// pixel (x, y) covers [x, x + 1) x [y, y + 1); a point (X, Y) of it shows f
// at u = (cs (X - cx) + sn (Y - cy) + half_w) / w, v = (cs (Y - cy) -
// sn (X - cx) + half_h) / h, nothing outside the unit square. The reference
// averages 16 x 16 such points per pixel in double precision (premultiplied),
// composited over the background.

struct Rgba {
  double a, r, g, b;  // straight colour, 0..1
};

enum class Picture { kSoftDisc, kStripes, kGradientSquare, kSoftStar };

Rgba Eval(Picture p, double u, double v) {
  const double du = u - 0.5, dv = v - 0.5;
  switch (p) {
    case Picture::kSoftDisc: {
      // Opaque to radius 0.3, clear from 0.48; colour varying smoothly.
      const double r = std::sqrt(du * du + dv * dv);
      const double t = std::clamp((0.48 - r) / 0.18, 0.0, 1.0);
      return Rgba{t * t * (3 - 2 * t), 0.5 + 0.5 * std::sin(7 * u), v, 0.5 + 0.5 * std::cos(5 * v)};
    }
    case Picture::kStripes: {
      // One sprite pixel wide (64 of them), white and black, opaque.
      const double c = static_cast<int>(std::floor(u * 64)) % 2 ? 1.0 : 0.0;
      return Rgba{1.0, c, c, 0.2 + 0.6 * v};
    }
    case Picture::kGradientSquare:
      return Rgba{1.0, u, v, 1.0 - u};
    case Picture::kSoftStar: {
      // A five-pointed star with a soft rim, gradient colour.
      const double r = std::sqrt(du * du + dv * dv), a = std::atan2(dv, du);
      const double rim = 0.28 + 0.16 * std::cos(5 * a);
      const double t = std::clamp((rim - r) / 0.05, 0.0, 1.0);
      return Rgba{t, 1.0, 0.4 + 0.6 * u, 0.2 + 0.5 * v};
    }
  }
  return Rgba{};
}

// The raster of f: each pixel the mean of f over its cell (4 x 4 points),
// alpha-weighted colour, at the format's precision.
TestWorld Rasterise(Picture p, std::int32_t w, std::int32_t h, PixelFormat f) {
  TestWorld s(w, h, PixelFormat::kFloat);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      Rgba sum{0, 0, 0, 0};
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const Rgba c = Eval(p, (x + (i + 0.5) / 4) / w, (y + (j + 0.5) / 4) / h);
          sum.a += c.a, sum.r += c.a * c.r, sum.g += c.a * c.g, sum.b += c.a * c.b;
        }
      const double a = sum.a / 16;
      s.pxf(x, y) = sum.a > 0 ? PixelFloat{static_cast<float>(a), static_cast<float>(sum.r / sum.a),
                                           static_cast<float>(sum.g / sum.a),
                                           static_cast<float>(sum.b / sum.a)}
                              : PixelFloat{0, 0, 0, 0};
    }
  if (f == PixelFormat::kFloat) return s;
  TestWorld out(w, h, f);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      if (f == PixelFormat::k8Bit)
        out.px8(x, y) = PixelConvert<Pixel8>::From(s.pxf(x, y));
      else
        out.px16(x, y) = PixelConvert<Pixel16>::From(s.pxf(x, y));
    }
  return out;
}

constexpr Rgba kBackground{1.0, 0.25, 0.5, 0.75};
constexpr std::int32_t kOut = 128, kCentre = 64;

// The reference stamp of f, channels 0..1, row-major red, green, blue.
std::vector<double> Reference(Picture p, StampDims d, double angle_deg) {
  const double a = angle_deg * 3.14159265358979323846 / 180.0;
  const double cs = std::cos(a), sn = std::sin(a);
  std::vector<double> out;
  for (std::int32_t y = 0; y < kOut; ++y)
    for (std::int32_t x = 0; x < kOut; ++x) {
      Rgba sum{0, 0, 0, 0};
      for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
          const double dx = x + (i + 0.5) / 16 - kCentre, dy = y + (j + 0.5) / 16 - kCentre;
          const double u = (cs * dx + sn * dy + d.w / 2) / d.w;
          const double v = (cs * dy - sn * dx + d.h / 2) / d.h;
          if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) continue;
          const Rgba c = Eval(p, u, v);
          sum.a += c.a, sum.r += c.a * c.r, sum.g += c.a * c.g, sum.b += c.a * c.b;
        }
      const double sa = sum.a / 256;
      out.push_back(sum.r / 256 + kBackground.r * (1 - sa));
      out.push_back(sum.g / 256 + kBackground.g * (1 - sa));
      out.push_back(sum.b / 256 + kBackground.b * (1 - sa));
    }
  return out;
}

TestWorld Render(const TestWorld& sprite, Sampling sampling, std::int32_t size, float angle,
                 PixelFormat f) {
  TestWorld out(kOut, kOut, f);
  out.Fill(PixelConvert<Pixel8>::From(PixelFloat{1.0f, 0.25f, 0.5f, 0.75f}));
  StampDirect(sprite, out, kCentre, kCentre, size, angle, sampling, false);
  return out;
}

// RMS difference from the reference in 8-bit levels.
double Rms(const TestWorld& w, const std::vector<double>& ref) {
  double sum = 0;
  std::size_t i = 0;
  for (std::int32_t y = 0; y < kOut; ++y)
    for (std::int32_t x = 0; x < kOut; ++x) {
      const PixelFloat p = Read(w, x, y);
      for (const float c : {p.red, p.green, p.blue}) {
        const double e = (c - ref[i++]) * 255.0;
        sum += e * e;
      }
    }
  return std::sqrt(sum / static_cast<double>(ref.size()));
}

TEST(SmoothQuality, ErrorAtMostAThirdOfSharpsMagnifiedMinifiedAndTurned) {
  struct Case {
    const char* name;
    Picture picture;
    std::int32_t sprite_side, size;
    float angle;
  };
  const Case cases[] = {
      {"magnified 4x", Picture::kSoftDisc, 24, 96, 0.0f},
      {"minified 3.2x", Picture::kStripes, 64, 20, 0.0f},
      {"minified 1.4x, turned", Picture::kStripes, 64, 45, 17.0f},
      {"turned 30 deg", Picture::kGradientSquare, 48, 48, 30.0f},
      {"magnified 2.5x, turned", Picture::kSoftDisc, 40, 100, -52.0f},
  };
  for (const Case& c : cases) {
    // The raster may be drawn slightly off the stamp's own reference when
    // the stamp is not the sprite's size: the reference is the picture's.
    const std::vector<double> ref = Reference(c.picture, StampDims{c.size, c.size}, c.angle);
    for (const PixelFormat f : kFormats) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(f));
      const TestWorld sprite = Rasterise(c.picture, c.sprite_side, c.sprite_side, f);
      const double sharp = Rms(Render(sprite, Sampling::kSharp, c.size, c.angle, f), ref);
      const double smooth = Rms(Render(sprite, Sampling::kSmooth, c.size, c.angle, f), ref);
      RecordProperty(std::string(c.name) + " " + Name(f),
                     "sharp " + std::to_string(sharp) + " smooth " + std::to_string(smooth));
      std::printf("quality %-24s %-7s RMS sharp %7.3f smooth %7.3f (ratio %.3f)\n", c.name, Name(f),
                  sharp, smooth, smooth / sharp);
      EXPECT_LE(smooth, sharp / 3.0);
    }
  }
}

// A stamp turning by half a degree a frame: how many pixels change by more
// than 32 levels (of 255) from one frame to the next, per frame.
TEST(SmoothQuality, ASlowTurnChangesFewPixelsALot) {
  const TestWorld sprite = Rasterise(Picture::kSoftStar, 64, 64, PixelFormat::k8Bit);
  double jumps[2] = {0, 0};
  for (const Sampling s : {Sampling::kSharp, Sampling::kSmooth}) {
    std::vector<std::uint8_t> prev;
    std::int64_t n = 0;
    constexpr int kFrames = 40;
    for (int i = 0; i <= kFrames; ++i) {
      const TestWorld out =
          Render(sprite, s, 90, 10.0f + 0.5f * static_cast<float>(i), PixelFormat::k8Bit);
      const std::vector<std::uint8_t> px = out.Pixels();
      if (!prev.empty())
        for (std::size_t k = 0; k < px.size(); k += 4) {
          bool big = false;
          for (std::size_t c = 1; c < 4; ++c) big = big || std::abs(px[k + c] - prev[k + c]) > 32;
          n += big;
        }
      prev = px;
    }
    jumps[s == Sampling::kSmooth] = static_cast<double>(n) / kFrames;
  }
  std::printf(
      "turning 0.5 deg a frame, pixels changing by more than 32 levels per frame: sharp "
      "%.1f, smooth %.1f\n",
      jumps[0], jumps[1]);
  RecordProperty("sharp", std::to_string(jumps[0]));
  RecordProperty("smooth", std::to_string(jumps[1]));
  EXPECT_LE(jumps[1], jumps[0] / 10.0);
  EXPECT_LE(jumps[1], 20.0);
}

template <typename P>
auto SamplerOf(const SmoothKernels& sk) {
  if constexpr (std::is_same_v<P, Pixel8>) return sk.sample8;
  if constexpr (std::is_same_v<P, Pixel16>) return sk.sample16;
  if constexpr (std::is_same_v<P, PixelFloat>) return sk.samplef;
}

// The samplers of every kernel set for sprites and layers of P's depth;
// returns how many runs were checked.
template <typename P>
int CheckSamplers(PixelFormat f) {
  const StampKernels* all[4];
  const int n = AvailableStampKernels(all);
  std::mt19937 g(21);
  int checked = 0;
  for (int round = 0; round < 300; ++round) {
    const std::int32_t w = 1 + static_cast<std::int32_t>(g() % (round % 3 == 0 ? 3 : 70));
    const std::int32_t h = 1 + static_cast<std::int32_t>(g() % (round % 5 == 0 ? 2 : 70));
    TestWorld sprite(w, h, f, 4 * static_cast<std::int32_t>(g() % 3));
    test::FillRandom(g, sprite);
    const StampDims dims{1 + static_cast<std::int32_t>(g() % 150),
                         1 + static_cast<std::int32_t>(g() % 150)};
    SmoothSource src;
    src.Build(sprite, dims);
    const CosSin t = CosSinOf(DegToRad(std::uniform_real_distribution<float>(-400, 400)(g)));
    const float dy = static_cast<float>(static_cast<std::int32_t>(g() % 400) - 200) + 0.5f;
    SmoothRow r{t.cos,
                t.sin,
                t.sin * dy,
                t.cos * dy,
                static_cast<float>(dims.w / 2),
                static_cast<float>(dims.w),
                static_cast<float>(dims.h / 2),
                static_cast<float>(dims.h),
                {}};
    Smooth8PlanRow(src, &r);
    const std::int32_t dx0 = static_cast<std::int32_t>(g() % 500) - 250;
    const std::int32_t len = 1 + static_cast<std::int32_t>(g() % 70);
    // A sample of alpha 0 composites nothing, whatever its colour.
    auto normal = [](P p) { return p.alpha == 0 ? P{} : p; };
    std::vector<P> want(static_cast<std::size_t>(len));
    for (std::int32_t i = 0; i < len; ++i) {
      SmoothAcc s;
      if (SmoothSampleAt<P>(src, r, std::int64_t{dx0} + i, &s))
        want[static_cast<std::size_t>(i)] = normal(SmoothOut<P, P>::Of(s));
    }
    for (int k = 0; k < n; ++k) {
      const SmoothKernels* sk = SmoothKernelsFor(*all[k]);
      if (sk == nullptr || SamplerOf<P>(*sk) == nullptr) continue;
      std::vector<P> got(static_cast<std::size_t>(len) + 1);
      got.back().alpha = 1;
      SamplerOf<P> (*sk)(src, r, dx0, len, got.data());
      for (std::int32_t i = 0; i < len; ++i) {
        const P p = normal(got[static_cast<std::size_t>(i)]);
        EXPECT_EQ(std::memcmp(&p, &want[static_cast<std::size_t>(i)], sizeof(p)), 0)
            << sk->name << " " << Name(f) << " round " << round << " pixel " << i;
        if (::testing::Test::HasFailure()) return checked;
      }
      EXPECT_EQ(got.back().alpha, 1) << sk->name << ": wrote past the run";
      ++checked;
    }
  }
  return checked;
}

// Every sampler gives SmoothSampleAt's pixels for runs anywhere around a
// stamp (inside, across the edges, far outside) of sprites of every shape,
// one pixel wide and tall included, one level and two.
TEST(SmoothKernels, SamplersGiveThePlainSamples) {
  const int checked8 = CheckSamplers<Pixel8>(PixelFormat::k8Bit);
  const int checked16 = CheckSamplers<Pixel16>(PixelFormat::k16Bit);
  const int checkedf = CheckSamplers<PixelFloat>(PixelFormat::kFloat);
  // Where the processor has vector samplers, they were checked.
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__) || defined(_M_ARM64)
  EXPECT_GT(checked8, 0);
#endif
  RecordProperty("runs", std::to_string(checked8 + checked16 + checkedf));
}

}  // namespace
}  // namespace ostra
