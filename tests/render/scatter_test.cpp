#include "render/scatter.h"

#include <gtest/gtest.h>

#include "render/pixel.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/fnv1a.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::TestWorld;

constexpr Pixel8 kMark{255, 250, 0, 7};

TestWorld OpaqueSprite(int side = 4) {
  TestWorld s(side, side);
  s.Fill(kMark);
  return s;
}

TestWorld Mask(int w, int h, std::initializer_list<std::pair<int, int>> opaque) {
  TestWorld m(w, h);
  for (auto [x, y] : opaque) m.px8(x, y).alpha = 255;
  return m;
}

// Coordinates of every stamped output pixel.
std::vector<std::pair<int, int>> Marked(const TestWorld& d) {
  return test::PixelsWithBlue(d, kMark.blue);
}

ScatterSettings Settings(int count, int size, int seed = 42) {
  ScatterSettings s;
  s.count = count;
  s.size = size;
  s.seed = seed;
  return s;
}

// The seed whose first draw comes from `state`: one step of the generator
// run backwards (the multiplier is odd, so it has an inverse modulo 2^32).
constexpr std::uint32_t StateBefore(std::uint32_t state) {
  std::uint32_t inverse = 1664525u;  // Newton's iteration doubles the correct low bits
  for (int i = 0; i < 5; ++i) inverse *= 2u - 1664525u * inverse;
  return (state - 1013904223u) * inverse;
}
static_assert(StateBefore(1u * 1664525u + 1013904223u) == 1u);

TEST(RNG, DrawsStayInTheUnitInterval) {
  // The largest state gives the largest draw, 1 - 2^-24: still below 1, and
  // below 1 when signed too. The smallest gives 0 and -1.
  RNG top(StateBefore(0xFFFFFFFFu));
  EXPECT_EQ(top.next(), 0.99999994f);
  EXPECT_EQ(top.state(), 0xFFFFFFFFu);
  RNG top_signed(StateBefore(0xFFFFFFFFu));
  EXPECT_EQ(top_signed.nextSigned(), 0.99999988f);
  RNG bottom(StateBefore(0xFFu));
  EXPECT_EQ(bottom.next(), 0.0f);
  RNG bottom_signed(StateBefore(0u));
  EXPECT_EQ(bottom_signed.nextSigned(), -1.0f);
}

TEST(Scatter, GridStepFollowsSizeNotScale) {
  // Only (6, 4) and (5, 5) are opaque; size 10 gives step 2: (6, 4) is a grid
  // point, (5, 5) is not; size 4 gives step 1 and both are.
  struct Case {
    std::pair<int, int> opaque;
    int size;
    float scale;
    bool drawn;
  } cases[] = {
      {{6, 4}, 10, 1.0f, true}, {{5, 5}, 10, 1.0f, false}, {{5, 5}, 10, 3.0f, false},
      {{5, 5}, 4, 1.0f, true},  {{5, 5}, 7, 1.0f, true},
  };
  for (const auto& c : cases) {
    TestWorld sprite = OpaqueSprite(), out(20, 20), mask = Mask(20, 20, {c.opaque});
    ScatterSettings st = Settings(3, c.size);
    st.global_scale = c.scale;
    ASSERT_EQ(RenderScatter(st, sprite, mask, out), ScatterStatus::kOk);
    EXPECT_EQ(!Marked(out).empty(), c.drawn) << c.opaque.first << "," << c.size;
  }
}

TEST(Scatter, SingleCandidateTakesEveryStampAndSideOneAtTinyScale) {
  // Scale 0 is raised to 0.01: size 100 gives side 1, and with one candidate
  // at the centre every stamp is that one pixel.
  TestWorld sprite = OpaqueSprite(), out(40, 30), mask = Mask(40, 30, {{20, 15}});
  ScatterSettings st = Settings(50, 4);
  st.global_scale = 0.0f;
  st.size = 100;  // step 25: (20, 15) is not a grid point
  RenderScatter(st, sprite, mask, out);
  EXPECT_TRUE(Marked(out).empty());
  TestWorld mask2 = Mask(40, 30, {{0, 0}});
  st.offset_x = 20;
  st.offset_y = 15;
  // (0, 0) scaled by 0.01 about (20, 15) is (19.8, 14.85): truncates to (19, 14).
  RenderScatter(st, sprite, mask2, out);
  const auto m = Marked(out);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], std::make_pair(39, 29));
}

TEST(Scatter, HalfSizeMaskIsSampledAtHalfCoordinates) {
  // Output 20 x 20, mask 10 x 10 opaque only at (3, 2): grid point (6, 4) and
  // (7, 5) map there; with step 1 the candidates are the 2 x 2 block at (6, 4).
  TestWorld sprite = OpaqueSprite(1), out(20, 20), mask = Mask(10, 10, {{3, 2}});
  RenderScatter(Settings(200, 1), sprite, mask, out);
  const auto m = Marked(out);
  const std::vector<std::pair<int, int>> want{{6, 4}, {7, 4}, {6, 5}, {7, 5}};
  EXPECT_EQ(m, want);
}

TEST(Scatter, GlobalRotationHalfTurnMirrorsAboutTheCentre) {
  TestWorld sprite = OpaqueSprite(1), out(20, 10), mask = Mask(20, 10, {{3, 2}});
  ScatterSettings st = Settings(5, 1);
  st.global_rotation = 180.0f;
  RenderScatter(st, sprite, mask, out);
  const auto m = Marked(out);
  ASSERT_EQ(m.size(), 1u);
  // (3, 2) about (10, 5) by 180 degrees: the renderer is deterministic on
  // every platform, so the landing pixel is exact.
  EXPECT_EQ(m[0], std::make_pair(17, 8));
}

TEST(Scatter, NothingDrawnWithoutCountCandidatesOrSprite) {
  TestWorld sprite = OpaqueSprite(), full(20, 20), empty(20, 20);
  full.Fill(Pixel8{255, 0, 0, 0});
  const World no_pixels{nullptr, 0, 20, 20, PixelFormat::k8Bit};
  struct Case {
    const char* what;
    World sprite, mask;
    int count;
  } cases[] = {
      {"count 0", sprite, full, 0},
      {"negative count", sprite, full, -5},
      {"transparent mask", sprite, empty, 10},
      {"mask without pixels", sprite, no_pixels, 10},
      {"sprite without pixels", no_pixels, full, 10},
  };
  for (const auto& c : cases) {
    TestWorld out(20, 20);
    out.Fill(Pixel8{255, 1, 2, 3});
    const auto before = out.Pixels();
    EXPECT_EQ(RenderScatter(Settings(c.count, 8), c.sprite, c.mask, out), ScatterStatus::kOk);
    EXPECT_EQ(out.Pixels(), before) << c.what;
  }
}

// The same inputs give the same bytes in every run and build: the output
// is pinned (a fresh process, not a second render in this one, is what a
// render farm compares).
TEST(Scatter, SameInputsGiveThePinnedBytes) {
  TestWorld sprite(9, 7), mask(50, 40);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      sprite.px8(x, y) =
          Pixel8{static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y * 40), 100,
                 static_cast<std::uint8_t>(x * y)};
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) mask.px8(x, y).alpha = (x / 3 + y / 3) % 3 ? 255 : 0;
  ScatterSettings st = Settings(60, 12, 1234);
  st.max_rotation = 180;
  st.global_rotation = -33.3f;
  st.global_scale = 1.7f;
  st.offset_x = -7;
  TestWorld out(50, 40);
  RenderScatter(st, sprite, mask, out);
  EXPECT_NE(out.Pixels(), TestWorld(50, 40).Pixels());
  EXPECT_EQ(test::Fnv1a(out.Pixels()), 0x1308edf3fb9c37e5ull);
}

TEST(Scatter, OutOfMemoryDrawsNothingAndSaysSo) {
  TestWorld sprite = OpaqueSprite(), out(64, 64), mask(64, 64);
  mask.Fill(Pixel8{255, 0, 0, 0});
  const auto before = out.Pixels();
  ScatterStatus status;
  {
    test::FailAllocations fail;
    status = RenderScatter(Settings(10, 4), sprite, mask, out);
  }
  EXPECT_EQ(status, ScatterStatus::kOutOfMemory);
  EXPECT_EQ(out.Pixels(), before);
}

}  // namespace
}  // namespace ostra
