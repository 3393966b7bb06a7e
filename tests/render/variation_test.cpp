// Per-stamp variation: each stamp's size and opacity factors lie between
// 1 - v and 1, each comes from a stream of its own (changing one moves no
// centre and changes no other value), opacity scales alpha before the over
// operator with the stated rounding, and a varied pass is exactly its stamps
// drawn one by one, each with its own side and levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "render/bands.h"
#include "render/pass.h"
#include "render/pixel.h"
#include "render/scatter.h"
#include "render/stamp.h"
#include "render/stamp_smooth.h"
#include "render/streams.h"
#include "tests/render/util.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::FillRandom;
using test::MakeMostlyOpaque;
using test::RenderBands;
using test::SameBytes;
using test::TestWorld;

TEST(Variation, FactorsLieBetweenOneMinusVAndOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float percent, fraction;  // as set, and as used (clamped)
  } cases[] = {{0.0f, 0.0f},   {1e-3f, 1e-5f}, {12.5f, 0.125f}, {50.0f, 0.5f}, {99.0f, 0.99f},
               {100.0f, 1.0f}, {250.0f, 1.0f}, {-5.0f, 0.0f},   {nan, 0.0f},   {37.0f, 0.37f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    const float fraction = VariationFraction(c.percent);
    EXPECT_NEAR(fraction, c.fraction, 1e-7);
    float lo = 2.0f, hi = -1.0f;
    for (const Stream s : {Stream::kSize, Stream::kOpacity}) {
      for (std::uint64_t key = 0; key < 20000; ++key) {
        const float f = VariedFactor(fraction, StreamUnit(7, s, key));
        ASSERT_GE(f, 1.0f - c.fraction) << key;
        ASSERT_LE(f, 1.0f) << key;
        // The fixed-point opacity is f rounded to 1/65536.
        const std::uint32_t q = OpacityFixed(f);
        ASSERT_LE(std::fabs(static_cast<double>(q) - f * 65536.0), 0.5) << key;
        lo = std::min(lo, f);
        hi = std::max(hi, f);
      }
    }
    if (c.fraction == 0.0f) {
      EXPECT_EQ(lo, 1.0f);  // no variation: every stamp exactly as before
      EXPECT_EQ(OpacityFixed(lo), kFullOpacity);
    } else {
      // The factors spread over the whole range.
      EXPECT_LT(lo, 1.0f - 0.99f * c.fraction);
      EXPECT_GT(hi, 1.0f - 0.01f * c.fraction);
    }
  }
}

// Placements of a Grid pass: centres, sides, angles and opacities.
std::vector<StampPlacement> Placements(const ScatterSettings& st, const ScatterFrame& frame) {
  TestWorld sprite(7, 5), mask(64, 48), out(64, 48);
  mask.Fill(Pixel8{255, 0, 0, 0});
  PreparedScatter pass;
  EXPECT_EQ(pass.Prepare(st, sprite, mask, frame, out, RenderPath::kFast), ScatterStatus::kOk);
  return pass.placements();
}

// Every pair of settings differing in one or more of the variations: what
// each changes, and that nothing else changes, at full resolution and in a
// preview.
TEST(Variation, EachVariationChangesOnlyItsOwnValue) {
  struct Vary {
    float size, opacity;
    bool turn;
  };
  const Vary vary[] = {{0, 0, false},  {40, 0, false}, {90, 0, false}, {0, 70, false},
                       {0, 20, false}, {0, 0, true},   {40, 70, true}, {100, 100, true}};
  const ScatterFrame frames[] = {{64, 48, 0, 0, {1, 1}, {1, 1}}, {128, 96, 0, 0, {1, 2}, {1, 2}}};
  for (const ScatterFrame& frame : frames) {
    for (const Vary& a : vary) {
      for (const Vary& b : vary) {
        SCOPED_TRACE(testing::Message() << "from " << a.size << "/" << a.opacity << "/" << a.turn
                                        << " to " << b.size << "/" << b.opacity << "/" << b.turn
                                        << " frame factor 1/" << frame.scale_x.den);
        ScatterSettings st;
        st.count = 300;
        st.size = 21;
        st.seed = 91;
        st.max_rotation = 150.0f;
        st.global_rotation = 33.5f;
        st.global_scale = 1.3f;
        ScatterSettings sa = st, sb = st;
        sa.size_variation = a.size, sa.opacity_variation = a.opacity, sa.turn_with_scatter = a.turn;
        sb.size_variation = b.size, sb.opacity_variation = b.opacity, sb.turn_with_scatter = b.turn;
        const std::vector<StampPlacement> pa = Placements(sa, frame), pb = Placements(sb, frame);
        ASSERT_EQ(pa.size(), 300u);
        ASSERT_EQ(pb.size(), pa.size());
        int sides_differ = 0, opacities_differ = 0;
        for (std::size_t i = 0; i < pa.size(); ++i) {
          ASSERT_EQ(pa[i].x, pb[i].x) << i;
          ASSERT_EQ(pa[i].y, pb[i].y) << i;
          ASSERT_EQ(pa[i].key, pb[i].key) << i;
          if (a.size == b.size) {
            ASSERT_EQ(pa[i].side, pb[i].side) << i;
          }
          if (a.opacity == b.opacity) {
            ASSERT_EQ(pa[i].opacity, pb[i].opacity) << i;
          }
          // The turning stamp's angle is the other's plus the rotation.
          const StampPlacement& off = a.turn ? pb[i] : pa[i];
          const StampPlacement& on = a.turn ? pa[i] : pb[i];
          ASSERT_EQ(on.angle, a.turn == b.turn ? off.angle : off.angle + st.global_rotation) << i;
          sides_differ += pa[i].side != pb[i].side;
          opacities_differ += pa[i].opacity != pb[i].opacity;
          // A stamp without variation keeps the pass's side and full opacity.
          if (b.size == 0) {
            ASSERT_EQ(pb[i].side, PassSide(sb, frame)) << i;
          }
          if (b.opacity == 0) {
            ASSERT_EQ(pb[i].opacity, kFullOpacity) << i;
          }
        }
        // A changed variation changes most stamps' values.
        if (a.size != b.size) {
          EXPECT_GT(sides_differ, 100);
        }
        if (a.opacity != b.opacity) {
          EXPECT_GT(opacities_differ, 200);
        }
      }
    }
  }
}

// The rounded product against exact rational arithmetic, for every 8-bit
// alpha and every factor, and the 16-bit alphas at every factor step of a
// prime stride; OpacityHidesAll is true exactly where every alpha becomes 0.
TEST(Variation, OpacityIsTheRoundedProductAndHidesOnlyWhatItSays) {
  for (std::uint32_t f = 0; f <= kFullOpacity; ++f) {
    bool all_clear = true;
    for (std::uint32_t a = 0; a < 256; ++a) {
      const Pixel8 p = WithOpacity(Pixel8{static_cast<std::uint8_t>(a), 1, 2, 3}, f);
      const auto want = static_cast<std::uint32_t>(std::floor(a * (f / 65536.0) + 0.5));
      ASSERT_EQ(p.alpha, want) << "alpha " << a << " factor " << f;
      ASSERT_EQ(p.red, 1);
      all_clear = all_clear && p.alpha == 0;
    }
    ASSERT_EQ(OpacityHidesAll(f, PixelFormat::k8Bit), all_clear) << f;
  }
  for (std::uint32_t f = 0; f <= kFullOpacity; f += f < 300 ? 1 : 251) {
    bool all_clear = true;
    for (std::uint32_t a = 0; a < 65536; a += a < 40000 ? 7 : 1) {
      const Pixel16 p = WithOpacity(Pixel16{static_cast<std::uint16_t>(a), 9, 8, 7}, f);
      const double clamped = a < 32768 ? a : 32768;
      const auto want = static_cast<std::uint32_t>(std::floor(clamped * (f / 65536.0) + 0.5));
      ASSERT_EQ(p.alpha, want) << "alpha " << a << " factor " << f;
      all_clear = all_clear && p.alpha == 0;
    }
    ASSERT_EQ(OpacityHidesAll(f, PixelFormat::k16Bit), all_clear) << f;
    const PixelFloat p = WithOpacity(PixelFloat{0.75f, 2.0f, -1.0f, 0.5f}, f);
    ASSERT_EQ(p.alpha, 0.75f * (static_cast<float>(f) / 65536.0f));
    ASSERT_EQ(p.red, 2.0f);
    ASSERT_EQ(OpacityHidesAll(f, PixelFormat::kFloat), f == 0) << f;
  }
  // Float alpha is clamped first: out of range and NaN as the operator reads them.
  EXPECT_EQ(WithOpacity(PixelFloat{3.0f, 0, 0, 0}, 32768).alpha, 0.5f);
  EXPECT_EQ(WithOpacity(PixelFloat{std::nanf(""), 0, 0, 0}, 32768).alpha, 0.0f);
  EXPECT_EQ(WithOpacity(PixelFloat{-1.0f, 0, 0, 0}, 65535).alpha, 0.0f);
}

// A stamp of opacity F is the stamp of a sprite whose every pixel had its
// alpha scaled first: at every depth, square and rectangle.
TEST(Variation, OpacityScalesEachSpritePixelBeforeTheOverOperator) {
  const std::uint32_t factors[] = {0, 100, 129, 20000, 32768, 65535};
  for (const PixelFormat fmt : {PixelFormat::k8Bit, PixelFormat::k16Bit, PixelFormat::kFloat}) {
    std::mt19937 g(3 + static_cast<int>(fmt));
    TestWorld sprite(13, 9, fmt), background(60, 50, fmt);
    FillRandom(g, sprite);
    FillRandom(g, background);
    for (const std::uint32_t f : factors) {
      TestWorld scaled = sprite.Clone();
      for (std::int32_t y = 0; y < 9; ++y)
        for (std::int32_t x = 0; x < 13; ++x) switch (fmt) {
            case PixelFormat::k8Bit:
              scaled.px8(x, y) = WithOpacity(scaled.px8(x, y), f);
              break;
            case PixelFormat::k16Bit:
              scaled.px16(x, y) = WithOpacity(scaled.px16(x, y), f);
              break;
            case PixelFormat::kFloat:
              scaled.pxf(x, y) = WithOpacity(scaled.pxf(x, y), f);
              break;
          }
      for (const bool rect : {false, true}) {
        TestWorld want = background.Clone(), got = background.Clone();
        if (rect) {
          BlitSharpRect(scaled, want, 30, 24, StampDims{37, 19}, 21.0f);
          BlitSharpRect(sprite, got, 30, 24, StampDims{37, 19}, 21.0f, f);
        } else {
          BlitSharp(scaled, want, 30, 24, 33, -50.0f);
          BlitSharp(sprite, got, 30, 24, 33, -50.0f, f);
        }
        EXPECT_TRUE(SameBytes(want, got))
            << "format " << int(fmt) << " factor " << f << (rect ? " rectangle" : " square");
      }
    }
  }
}

// Draws each placement of a pass alone, uncut, with levels built for its
// own dimensions.
void DrawEachStamp(const ScatterSettings& st, const TestWorld& sprite,
                   const std::vector<StampPlacement>& placements, const ScatterFrame& frame,
                   TestWorld& out) {
  for (const StampPlacement& p : placements) {
    const StampDims dims = StampDimsOf(p.side, sprite.width(), sprite.height(), st.keep_aspect);
    const std::int32_t cx = p.x - frame.out_x, cy = p.y - frame.out_y;
    if (st.sampling == Sampling::kSmooth) {
      SmoothSource own;
      own.Build(sprite, dims);
      BlitSmooth(own, out, cx, cy, dims, p.angle, p.opacity);
    } else if (dims.w != dims.h) {
      BlitSharpRect(sprite, out, cx, cy, dims, p.angle, p.opacity);
    } else {
      BlitSharp(sprite, out, cx, cy, p.side, p.angle, p.opacity);
    }
  }
}

// Random varied scenes (both samplings and shapes, every depth, previews,
// stamps reaching past the top and bottom): drawn in one-row bands, which
// skip every stamp that cannot reach a band, on both paths, they are the
// stamps drawn one by one. A skip bound too small for some stamp's side or
// levels, or a stamp given other levels than its own, shows here.
TEST(Variation, VariedPassIsItsStampsDrawnOneByOne) {
  for (std::uint32_t scene = 0; scene < 120; ++scene) {
    SCOPED_TRACE(scene);
    std::mt19937 g(500 + scene);
    const PixelFormat fmt = test::AnyFormat(g);
    const std::int32_t ow = 20 + static_cast<std::int32_t>(g() % 60);
    const std::int32_t oh = 10 + static_cast<std::int32_t>(g() % 40);
    TestWorld sprite(1 + static_cast<std::int32_t>(g() % 70),
                     1 + static_cast<std::int32_t>(g() % 50), fmt);
    TestWorld mask(ow, oh), background(ow, oh, fmt);
    FillRandom(g, sprite);
    FillRandom(g, mask);
    FillRandom(g, background);
    if (g() % 2) MakeMostlyOpaque(g, 0, background);
    ScatterSettings st;
    st.count = 1 + static_cast<std::int32_t>(g() % 25);
    st.size = 1 + static_cast<std::int32_t>(g() % 160);
    st.seed = static_cast<std::int32_t>(g());
    st.max_rotation = 180.0f;
    st.offset_y = static_cast<std::int32_t>(g() % (2 * oh + 1)) - oh;
    st.global_rotation = static_cast<float>(g() % 360);
    st.global_scale = 0.5f + static_cast<float>(g() % 8) * 0.25f;
    st.sampling = g() % 2 ? Sampling::kSmooth : Sampling::kSharp;
    st.keep_aspect = g() % 2 == 0;
    st.size_variation = static_cast<float>(g() % 101);
    st.opacity_variation = static_cast<float>(g() % 101);
    st.turn_with_scatter = g() % 2 == 0;
    // Full resolution, or a preview at half or a third of a larger frame.
    const std::int32_t den = 1 + static_cast<std::int32_t>(g() % 3);
    const ScatterFrame frame{ow * den, oh * den, 0, 0, {1, den}, {1, den}};
    PreparedScatter pass;
    ASSERT_EQ(pass.Prepare(st, sprite, mask, frame, background, RenderPath::kPlain),
              ScatterStatus::kOk);
    TestWorld want = background.Clone();
    DrawEachStamp(st, sprite, pass.placements(), frame, want);
    for (const RenderPath path : {RenderPath::kPlain, RenderPath::kFast}) {
      TestWorld got = background.Clone();
      ASSERT_EQ(RenderBands(st, sprite, mask, frame, got, path, nullptr, oh, false),
                ScatterStatus::kOk);
      ASSERT_TRUE(SameBytes(want, got)) << (path == RenderPath::kPlain ? "plain" : "fast");
    }
  }
}

}  // namespace
}  // namespace ostra
