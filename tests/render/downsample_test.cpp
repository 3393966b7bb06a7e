// Previews: a frame drawn at a reduced factor places every stamp where the
// full-resolution render places it, mapped by the factor, as long as the
// candidate list is the same at both resolutions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "render/bands.h"
#include "render/pass.h"
#include "render/scatter.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::TestWorld;

constexpr PixelFormat kFormats[] = {PixelFormat::k8Bit, PixelFormat::k16Bit, PixelFormat::kFloat};

// An 8-bit world converted to `f`, transparent except the blocks `in` keeps:
// blocks of `block` x `block` pixels from the top-left corner.
template <typename In>
TestWorld BlockMask(std::int32_t w, std::int32_t h, std::int32_t block, PixelFormat f, In in) {
  TestWorld m(w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      if (in(x / block, y / block)) m.px8(x, y) = Pixel8{255, 10, 20, 30};
  return test::ConvertWorld(m, f);
}

std::vector<StampPlacement> Placements(const ScatterSettings& st, const World& mask,
                                       const ScatterFrame& frame, const World& out,
                                       RenderPath path) {
  TestWorld sprite(3, 3);
  PreparedScatter pass;
  EXPECT_EQ(pass.Prepare(st, sprite, mask, frame, out, path), ScatterStatus::kOk);
  return pass.placements();
}

// floor(c / n) and the side divided by n, rounded to nearest (halves up), at
// least 1.
std::int32_t Down(std::int32_t c, std::int32_t n) {
  return static_cast<std::int32_t>(std::floor(static_cast<double>(c) / n));
}
std::int32_t DownSide(std::int32_t side, std::int32_t n) {
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::floor(side / double(n) + 0.5)));
}

// Random scenes at N = 2, 3, 4, on both paths, every mask depth and in both
// layouts, with the layer's own opaque alpha as mask (any size; the reduced
// layer is ceil(size / N)) or a matte of blocks aligned to N x grid step.
TEST(Preview, PlacementsAreTheFullResolutionOnesMapped) {
  std::mt19937 g(20);
  for (int scene = 0; scene < 60; ++scene) {
    const std::int32_t n = 2 + scene % 3;
    const bool blocks = scene % 2 == 1;
    ScatterSettings st;
    st.count = 1 + static_cast<std::int32_t>(g() % 200);
    st.size = 10 + static_cast<std::int32_t>(g() % 120);
    st.seed = static_cast<std::int32_t>(g() % 10000);
    st.max_rotation = static_cast<float>(g() % 180);
    st.offset_x = static_cast<std::int32_t>(g() % 401) - 200;
    st.offset_y = static_cast<std::int32_t>(g() % 401) - 200;
    st.global_rotation = static_cast<float>(static_cast<int>(g() % 361) - 180);
    st.global_scale = 0.1f + static_cast<float>(g() % 490) / 100.0f;
    const std::int32_t step = st.size / 4;
    // Block mattes need whole blocks of reduced pixels: a multiple of N.
    std::int32_t w = 50 + static_cast<std::int32_t>(g() % 700);
    std::int32_t h = 50 + static_cast<std::int32_t>(g() % 500);
    if (blocks) w -= w % n, h -= h % n;
    const std::int32_t rw = (w + n - 1) / n, rh = (h + n - 1) / n;
    const std::uint32_t pattern = g();
    auto in = [&](std::int32_t bx, std::int32_t by) {
      return !blocks || ((pattern >> ((bx * 7 + by * 3) % 32)) & 1u) != 0;
    };
    st.layout = scene % 4 < 2 ? Layout::kGrid : Layout::kOrganic;
    for (const PixelFormat f : kFormats) {
      const TestWorld full_mask = BlockMask(w, h, n * step, f, in);
      const TestWorld small_mask = BlockMask(rw, rh, step, f, in);
      const TestWorld full_out(w, h, f), small_out(rw, rh, f);
      const ScatterFrame preview{w, h, 0, 0, {1, n}, {1, n}};
      for (const RenderPath path : {RenderPath::kPlain, RenderPath::kFast}) {
        const auto want = Placements(st, full_mask, FrameOf(full_out), full_out, path);
        const auto got = Placements(st, small_mask, preview, small_out, path);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i].x, Down(want[i].x, n)) << "scene " << scene << " stamp " << i;
          ASSERT_EQ(got[i].y, Down(want[i].y, n)) << "scene " << scene << " stamp " << i;
          ASSERT_EQ(got[i].side, DownSide(want[i].side, n)) << "scene " << scene;
          ASSERT_EQ(got[i].angle, want[i].angle) << "scene " << scene;
        }
      }
    }
  }
}

TEST(Preview, UnequalFactorsMapCentresPerAxisAndTheSideByTheSmaller) {
  // One candidate at the centre of a 400 x 200 frame: (200, 100), side 100.
  struct Case {
    ScaleFactor fx, fy;
    std::int32_t x, y, side;
  } cases[] = {
      {{1, 1}, {1, 1}, 200, 100, 100}, {{1, 2}, {1, 4}, 100, 25, 25},
      {{1, 4}, {1, 2}, 50, 50, 25},    {{2, 3}, {1, 3}, 133, 33, 33},
      {{1, 3}, {1, 3}, 66, 33, 33},    {{0, 1}, {1, 0}, 200, 100, 100},  // unusable: 1/1
  };
  ScatterSettings st;
  st.count = 1;
  st.size = 100;
  TestWorld full_mask(400, 200);
  full_mask.px8(200, 100).alpha = 255;
  for (const Case& c : cases) {
    const ScatterFrame frame{400, 200, 0, 0, c.fx, c.fy};
    const TestWorld out(100, 100);
    const auto got = Placements(st, full_mask, frame, out, RenderPath::kPlain);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].x, c.x) << c.fx.num << "/" << c.fx.den;
    EXPECT_EQ(got[0].y, c.y) << c.fy.num << "/" << c.fy.den;
    EXPECT_EQ(got[0].side, c.side) << c.fx.num << "/" << c.fx.den;
  }
}

TEST(Preview, CoordinatesLeftOfTheFrameMapDownwardAndSidesStayAtLeastOne) {
  // Flooring, not truncation: -1 at 1/2 is -1, so a stamp just off the left
  // edge stays off it as at full resolution.
  EXPECT_EQ(MapCoordinate(-1, {1, 2}), -1);
  EXPECT_EQ(MapCoordinate(-4, {1, 4}), -1);
  EXPECT_EQ(MapCoordinate(-5, {1, 4}), -2);
  EXPECT_EQ(MapCoordinate(7, {1, 2}), 3);
  EXPECT_EQ(MapCoordinate(INT32_MIN, {1, 1}), INT32_MIN);
  EXPECT_EQ(MapCoordinate(INT32_MAX, {3, 1}), INT32_MAX);
  EXPECT_EQ(MapSide(1, {1, 16}), 1);
  EXPECT_EQ(MapSide(10, {1, 4}), 3);  // 2.5 rounds up
  EXPECT_EQ(MapSide(9, {1, 4}), 2);   // 2.25 rounds down
  EXPECT_EQ(MapSide(INT32_MAX, {1, 1}), INT32_MAX);
}

}  // namespace
}  // namespace ostra
