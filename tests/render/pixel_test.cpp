/*
 * Checks the straight-colour over operator at 8-bit, 16-bit and float depths against one
 * double-precision reference, WideOver. Each test feeds the same pixels to both and compares them:
 * after rounding at the integer depths, within a tolerance or exactly in float. The shared
 * kOverCases list is written in 8 bits and converted with PixelConvert, so one list covers every
 * depth. Further tests pin PixelInMask's bounds and alpha rules and the channel depth conversions
 * at their ends.
 */
#include "render/pixel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>

#include "tests/support/test_world.h"

namespace ostra {

// Found by argument-dependent lookup on Pixel8.
static bool operator==(Pixel8 a, Pixel8 b) {
  // Compares all four channels in order; being static, it stays private to this test's translation
  // unit.
  return std::tie(a.alpha, a.red, a.green, a.blue) == std::tie(b.alpha, b.red, b.green, b.blue);
}
// Lets gtest print a failing Pixel8; unary + promotes each uint8_t so it prints as a number, not a
// character.
[[maybe_unused]] static void PrintTo(Pixel8 p, std::ostream* os) {
  *os << "(" << +p.alpha << ", " << +p.red << ", " << +p.green << ", " << +p.blue << ")";
}

namespace {

// The over operator on straight colour as a formula in double precision,
// on a scale of max: a = 0 keeps dst, a >= max gives src, dst alpha above
// max counts as max; otherwise out.alpha = a + b (max - a) / max and
// out.c = (s.c a max + d.c b (max - a)) / (out.alpha max). Integer depths
// round each channel to nearest, ties up.
struct Wide {
  double alpha, red, green, blue;
};
Wide WideOver(double max, Wide d, Wide s) {
  // One test catches zero, negative and NaN alpha together, since every comparison with NaN is
  // false.
  if (!(s.alpha > 0)) return d;
  // Out-of-range source alpha, such as 40000 on the 16-bit scale, returns the source unchanged
  // rather than blending.
  if (s.alpha >= max) return s;
  // Destination alpha is clamped to 0..max. With b = 0, oa_max is a * max and each colour reduces
  // to the source's exactly, which gives the "over transparent" cases.
  const double a = s.alpha, b = std::min(std::max(d.alpha, 0.0), max);
  // out.alpha * max, exact for integer inputs (a tie stays a tie).
  const double oa_max = a * max + b * (max - a);
  // Example at max 255, a 128, b 255: oa_max = 32640 + 32385 = 65025, so alpha 255; green = (64 *
  // 128 * 255 + 100 * 255 * 127) / 65025 = 81.93, which rounds to 82.
  auto c = [&](double sc, double dc) { return (sc * a * max + dc * b * (max - a)) / oa_max; };
  return Wide{oa_max / max, c(s.red, d.red), c(s.green, d.green), c(s.blue, d.blue)};
}
// floor(v + 0.5) sends ties upward: 0.5 gives 1 and 1.5 gives 2, matching the integer depths'
// rule.
long Round(double v) { return static_cast<long>(std::floor(v + 0.5)); }

template <typename Pixel>
Wide ToWide(Pixel p) {
  return Wide{static_cast<double>(p.alpha), static_cast<double>(p.red),
              static_cast<double>(p.green), static_cast<double>(p.blue)};
}
template <typename Pixel>
std::array<long, 4> Rounded(Pixel p) {
  return {Round(p.alpha), Round(p.red), Round(p.green), Round(p.blue)};
}
std::array<long, 4> Rounded(Wide w) {
  return {Round(w.alpha), Round(w.red), Round(w.green), Round(w.blue)};
}

struct OverCase {
  const char* what;
  // Only this 8-bit pair is stored; the 16-bit and float tests convert it before use.
  Pixel8 dst, src;  // 8-bit; the deeper depths take them converted
};

// Cases at every depth: (alpha, red, green, blue).
const OverCase kOverCases[] = {
    {"anti-aliased edge, alpha 1, over opaque", {255, 30, 30, 80}, {1, 255, 255, 255}},
    {"anti-aliased edge, alpha 14, over opaque", {255, 30, 30, 80}, {14, 255, 255, 255}},
    {"anti-aliased edge, alpha 239, over opaque", {255, 30, 30, 80}, {239, 255, 255, 255}},
    {"half alpha over opaque", {255, 200, 100, 0}, {128, 64, 64, 64}},
    {"bright half alpha over bright", {255, 255, 0, 0}, {128, 255, 0, 0}},
    {"over transparent: the source's colour", {0, 9, 9, 9}, {77, 50, 60, 70}},
    {"over half-transparent", {128, 200, 0, 100}, {128, 0, 200, 50}},
    {"faint over faint", {1, 255, 0, 0}, {1, 0, 255, 0}},
    {"soft over almost opaque", {254, 10, 250, 128}, {100, 250, 10, 128}},
    {"a = 0 keeps dst, hidden colour included", {0, 10, 20, 30}, {0, 255, 255, 255}},
    {"a = max replaces dst", {128, 1, 2, 3}, {255, 9, 8, 7}},
};

// Runs every shared case through the 8-bit operator, then spells out a few results as literal
// pixels.
TEST(CompOver8, CasesMatchTheWideFormula) {
  for (const auto& c : kOverCases) {
    const Pixel8 o = CompOver8(c.dst, c.src);
    EXPECT_EQ(Rounded(o), Rounded(WideOver(255, ToWide(c.dst), ToWide(c.src)))) << c.what;
  }
  // Spelled out: the edge over (30, 30, 80) blends instead of turning white,
  // and half over opaque (128 * 64 + 127 * 200) / 255 = 131.8 and so on.
  EXPECT_EQ(CompOver8({255, 30, 30, 80}, {1, 255, 255, 255}), (Pixel8{255, 31, 31, 81}));
  EXPECT_EQ(CompOver8({255, 200, 100, 0}, {128, 64, 64, 64}), (Pixel8{255, 132, 82, 32}));
  EXPECT_EQ(CompOver8({0, 9, 9, 9}, {77, 50, 60, 70}), (Pixel8{77, 50, 60, 70}));
  EXPECT_EQ(CompOver8({0, 10, 20, 30}, {0, 255, 255, 255}), (Pixel8{0, 10, 20, 30}));
  EXPECT_EQ(CompOver8({128, 1, 2, 3}, {255, 9, 8, 7}), (Pixel8{255, 9, 8, 7}));
}

// 256 * 256 * 16 * 16 combinations, about 16.8 million; ASSERT_EQ stops at the first mismatch so a
// failure prints one line.
TEST(CompOver8, DenseSweepMatchesTheWideFormula) {
  // Every source and destination alpha, colours in steps of 17 (0 and 255
  // included).
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned sc = 0; sc < 256; sc += 17)
        for (unsigned dc = 0; dc < 256; dc += 17) {
          // Red and green swap sc and dc between d and s, and blue is 0 in d but 255 in s. Each
          // iteration thus checks both orderings of the two colours and both channel ends.
          const Pixel8 d{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(dc),
                         static_cast<std::uint8_t>(sc), 0};
          const Pixel8 s{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(sc),
                         static_cast<std::uint8_t>(dc), 255};
          const auto want = Rounded(WideOver(255, ToWide(d), ToWide(s)));
          ASSERT_EQ(Rounded(CompOver8(d, s)), want) << a << " " << b << " " << sc << " " << dc;
        }
}

// 32768 is the 16-bit maximum, the value Chan8To16 gives for 255.
TEST(CompOver16, CasesMatchTheWideFormula) {
  auto same = [](Pixel16 p, Pixel16 q) { return Rounded(p) == Rounded(q); };
  for (const auto& c : kOverCases) {
    const Pixel16 d = PixelConvert<Pixel16>::From(c.dst);
    const Pixel16 s = PixelConvert<Pixel16>::From(c.src);
    EXPECT_EQ(Rounded(CompOver16(d, s)), Rounded(WideOver(32768, ToWide(d), ToWide(s)))) << c.what;
  }
  // Hand-made 16-bit cases with out-of-range words. Each want is checked against the operator and,
  // separately, against WideOver.
  struct Case {
    const char* what;
    Pixel16 dst, src, want;
  } cases[] = {
      {"alpha above the maximum: still opaque", {1, 2, 3, 4}, {40000, 5, 6, 7}, {40000, 5, 6, 7}},
      {"a = 0 keeps an out-of-range dst", {40000, 2, 3, 4}, {0, 5, 6, 7}, {40000, 2, 3, 4}},
      // (1 * 16384) / 32768 = 0.5 and 1.5: ties round up.
      {"ties round up", {32768, 0, 1, 0}, {16384, 1, 2, 0}, {32768, 1, 2, 0}},
      {"dst alpha above the maximum counts as opaque",
       {40000, 0, 0, 0},
       {16384, 100, 0, 0},
       {32768, 50, 0, 0}},
      {"colour words above the maximum blend as they are",
       {32768, 65535, 0, 0},
       {16384, 65535, 0, 0},
       {32768, 65535, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same(CompOver16(c.dst, c.src), c.want)) << c.what;
    EXPECT_EQ(Rounded(c.want), Rounded(WideOver(32768, ToWide(c.dst), ToWide(c.src)))) << c.what;
  }
}

// The fixed seed makes any failing index reproducible.
TEST(CompOver16, RandomInputsMatchTheWideFormula) {
  std::mt19937 g(16);
  auto alpha = [&g] {
    // One draw in eight gives alpha 0 and one gives 32768, so both early-return branches are hit
    // often; the rest fall uniformly in 0..32768.
    const unsigned r = g() % 8;
    return static_cast<std::uint16_t>(r == 0 ? 0 : r == 1 ? 32768 : g() % 32769);
  };
  for (int i = 0; i < 200000; ++i) {
    // d's green and s's blue take the full uint16 range, above 32768, so out-of-range colour words
    // also get blended.
    const Pixel16 d{alpha(), static_cast<std::uint16_t>(g() % 32769),
                    static_cast<std::uint16_t>(g()), 0};
    const Pixel16 s{alpha(), static_cast<std::uint16_t>(g() % 32769), 32768,
                    static_cast<std::uint16_t>(g())};
    ASSERT_EQ(Rounded(CompOver16(d, s)), Rounded(WideOver(32768, ToWide(d), ToWide(s)))) << i;
  }
}

// Float output is compared with the double reference within 1e-6, since single precision cannot
// match it exactly.
TEST(CompOverFloat, CasesMatchTheWideFormula) {
  for (const auto& c : kOverCases) {
    const PixelFloat d = PixelConvert<PixelFloat>::From(c.dst);
    const PixelFloat s = PixelConvert<PixelFloat>::From(c.src);
    const PixelFloat o = CompOverFloat(d, s);
    const Wide w = WideOver(1.0, ToWide(d), ToWide(s));
    EXPECT_NEAR(o.alpha, w.alpha, 1e-6) << c.what;
    EXPECT_NEAR(o.red, w.red, 1e-6) << c.what;
    EXPECT_NEAR(o.green, w.green, 1e-6) << c.what;
    EXPECT_NEAR(o.blue, w.blue, 1e-6) << c.what;
  }
  // NaN and negative alphas must both act as transparent, like WideOver's first test.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    PixelFloat dst, src, want;
  } cases[] = {
      {"transparent: dst kept", {1, .5f, .5f, .5f}, {0, 2, 2, 2}, {1, .5f, .5f, .5f}},
      {"negative alpha counts as 0", {1, .5f, .5f, .5f}, {-1, 2, 2, 2}, {1, .5f, .5f, .5f}},
      {"NaN alpha counts as 0", {1, .5f, .5f, .5f}, {nan, 2, 2, 2}, {1, .5f, .5f, .5f}},
      {"opaque: src, over-range kept", {1, .5f, .5f, .5f}, {1, 3, 0, 0}, {1, 3, 0, 0}},
      {"alpha above 1: src as it is", {1, .5f, .5f, .5f}, {2, 3, 0, 0}, {2, 3, 0, 0}},
      {"half over opaque, light unclamped", {1, 4, 2, 0}, {.5f, 1, .5f, 0}, {1, 2.5f, 1.25f, 0}},
      {"over transparent: src colour", {0, 4, 2, 0}, {.25f, 1, .5f, 0}, {.25f, 1, .5f, 0}},
      {"over negative dst alpha: as transparent",
       {-3, 4, 2, 0},
       {.5f, 1, .5f, 0},
       {.5f, 1, .5f, 0}},
      {"over half-transparent", {.5f, 0, 1, 0}, {.5f, 1, 0, 0}, {.75f, 2 / 3.f, 1 / 3.f, 0}},
      {"dst alpha above 1 counts as 1", {3, 0, 0, 0}, {.5f, 1, 0, 0}, {1, .5f, 0, 0}},
  };
  for (const auto& c : cases) {
    const PixelFloat o = CompOverFloat(c.dst, c.src);
    EXPECT_FLOAT_EQ(o.alpha, c.want.alpha) << c.what;
    EXPECT_FLOAT_EQ(o.red, c.want.red) << c.what;
    EXPECT_FLOAT_EQ(o.green, c.want.green) << c.what;
    EXPECT_FLOAT_EQ(o.blue, c.want.blue) << c.what;
  }
}

TEST(CompOverFloat, OpaqueDestinationGivesTheReducedFormulaExactly) {
  // out.alpha = a + (1 - a) is exactly 1 in single precision, so the
  // division by it changes nothing.
  std::mt19937 g(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), light(-1.0f, 4.0f);
  for (int i = 0; i < 100000; ++i) {
    // The first 100 draws use a = 2^-i, down to 2^-99, to probe tiny alphas; the rest are uniform.
    const float a = i < 100 ? std::ldexp(1.0f, -i) : unit(g);
    // Endpoints are skipped because they take the early returns, not the blend under test.
    if (a <= 0.0f || a >= 1.0f) continue;
    const PixelFloat d{1.0f, light(g), light(g), light(g)};
    const PixelFloat s{a, light(g), light(g), light(g)};
    const PixelFloat o = CompOverFloat(d, s);
    ASSERT_EQ(o.alpha, 1.0f) << a;
    ASSERT_EQ(o.red, s.red * a + d.red * (1.0f - a)) << a;
    ASSERT_EQ(o.blue, s.blue * a + d.blue * (1.0f - a)) << a;
  }
}

TEST(PixelInMask, BoundsAndAlphaOfEachDepth) {
  test::TestWorld w8(3, 2), w16(3, 2, PixelFormat::k16Bit), wf(3, 2, PixelFormat::kFloat);
  w8.px8(0, 0).alpha = 1;
  // A check of only the low byte would see zero here and wrongly reject the pixel.
  w16.px16(0, 0).alpha = 0x0100;  // first byte (little-endian low byte) is zero
  w16.px16(2, 1).red = 0xFFFF;    // colour alone never counts
  wf.pxf(0, 0).alpha = 1e-30f;
  // Negative float alpha does not count as inside; the tiny positive 1e-30 does.
  wf.pxf(1, 0).alpha = -1.0f;
  for (const World& w : {w8.world(), w16.world(), wf.world()}) {
    EXPECT_TRUE(PixelInMask(w, 0, 0));
    EXPECT_FALSE(PixelInMask(w, 1, 0));
    EXPECT_FALSE(PixelInMask(w, 2, 1));
    EXPECT_FALSE(PixelInMask(w, 3, 0));  // x = width
    EXPECT_FALSE(PixelInMask(w, 0, 2));  // y = height
    EXPECT_FALSE(PixelInMask(w, -1, 0));
    EXPECT_FALSE(PixelInMask(w, 0, INT32_MIN));
  }
  // A world with no pixel memory reports nothing inside, even with a nonzero width and height.
  const World none{nullptr, 0, 3, 2, PixelFormat::k8Bit};
  EXPECT_FALSE(PixelInMask(none, 0, 0));
}

TEST(DepthConversion, RoundTripsAndEnds) {
  // Every 8-bit value must survive the trip to 16 bits and back unchanged.
  for (unsigned v = 0; v <= 255; ++v) EXPECT_EQ(Chan16To8(Chan8To16(v)), v);
  EXPECT_EQ(Chan8To16(255), 32768);
  EXPECT_EQ(Chan8To16(128), 16448);  // 128 * 32768 / 255 = 16448.25
  EXPECT_EQ(Chan16To8(65535), 255);  // out-of-range words clamp
  EXPECT_EQ(ChanFToInt(2.0f, 255.0f), 255u);
  EXPECT_EQ(ChanFToInt(-1.0f, 255.0f), 0u);
  // 0.0f / 0.0f yields NaN, which must convert to 0 rather than an arbitrary word.
  EXPECT_EQ(ChanFToInt(0.0f / 0.0f, 255.0f), 0u);
}

}  // namespace
}  // namespace ostra
