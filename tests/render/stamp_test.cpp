/*
 * Tests the sharp stamp by blitting a sprite whose pixels encode their own coordinates, then
 * reading back which sprite pixel landed at each destination pixel. The cases cover one-to-one
 * placement for even and odd sides, a clockwise quarter turn, squeezing a wide sprite into the
 * square, and inputs that must leave the destination untouched. They also check clipping at every
 * edge with the padding intact, and that the fast stamp's per-row span search marks exactly the
 * pixels the plain stamp composites.
 */
#include "render/stamp.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "render/pixel.h"
#include "render/stamp_fast.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::TestWorld;

// A sprite whose every pixel is opaque and tells its own coordinates.
TestWorld CoordSprite(int w, int h) {
  // Red is x + 1 and green is y + 1, so no written channel is 0 and coordinates must stay below
  // 255 to fit a byte; blue 7 is the mark that Written looks for.
  TestWorld s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      s.px8(x, y) =
          Pixel8{255, static_cast<std::uint8_t>(x + 1), static_cast<std::uint8_t>(y + 1), 7};
  return s;
}

// Coordinates of every written destination pixel (those whose blue is 7).
std::vector<std::pair<int, int>> Written(const TestWorld& d) { return test::PixelsWithBlue(d, 7); }

TEST(BlitSharp, SizeOneWritesExactlyTheCentre) {
  TestWorld sprite = CoordSprite(3, 3), dst(11, 11);
  BlitSharp(sprite, dst, 5, 5, 1, 0.0f);
  const auto w = Written(dst);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], std::make_pair(5, 5));
  EXPECT_EQ(dst.px8(5, 5).red, 1);  // sprite pixel (0, 0)
  EXPECT_EQ(dst.px8(5, 5).green, 1);
  EXPECT_TRUE(dst.PaddingIntact());
}

TEST(BlitSharp, EvenAndOddSidesCoverTheirSquareOneToOne) {
  struct Case {
    int size, first, last;
  } cases[] = {{4, 8, 11}, {5, 8, 12}};
  for (const auto& c : cases) {
    TestWorld sprite = CoordSprite(c.size, c.size), dst(20, 20);
    BlitSharp(sprite, dst, 10, 10, c.size, 0.0f);
    EXPECT_EQ(Written(dst).size(), static_cast<size_t>(c.size * c.size)) << c.size;
    for (int y = c.first; y <= c.last; ++y)
      for (int x = c.first; x <= c.last; ++x) {
        // Sprite side equals stamp side, so output column x shows sprite column x - first, with no
        // scaling.
        EXPECT_EQ(dst.px8(x, y).red, x - c.first + 1);
        EXPECT_EQ(dst.px8(x, y).green, y - c.first + 1);
      }
  }
}

TEST(BlitSharp, QuarterTurnIsClockwise) {
  TestWorld sprite = CoordSprite(4, 4), dst(20, 20);
  BlitSharp(sprite, dst, 10, 10, 4, 90.0f);
  // The sprite's top-left pixel lands in the top-right corner of the square.
  EXPECT_EQ(dst.px8(12, 8).red, 1);
  EXPECT_EQ(dst.px8(12, 8).green, 1);
  // Sixteen marked pixels means the turned 4 x 4 stamp still covers exactly size squared pixels.
  EXPECT_EQ(Written(dst).size(), 16u);
}

TEST(BlitSharp, WideSpriteIsSqueezedIntoTheSquare) {
  TestWorld sprite = CoordSprite(8, 2), dst(20, 20);
  BlitSharp(sprite, dst, 10, 10, 4, 0.0f);
  for (int y = 8; y <= 11; ++y)
    for (int x = 8; x <= 11; ++x) {
      EXPECT_EQ(dst.px8(x, y).red, 2 * (x - 8) + 1);    // columns subsampled by 2
      EXPECT_EQ(dst.px8(x, y).green, (y - 8) / 2 + 1);  // rows repeated twice
    }
}

TEST(BlitSharp, DrawsNothingWhenNothingCanShow) {
  TestWorld sprite = CoordSprite(4, 4);
  TestWorld clear(4, 4);  // fully transparent sprite
  const World no_pixels{nullptr, 0, 4, 4, PixelFormat::k8Bit};
  // Shares the opaque sprite's bytes but declares width zero, so only the size check can keep it
  // from drawing.
  const World zero_wide{sprite.bytes(), 16, 0, 4, PixelFormat::k8Bit};
  struct Case {
    const char* what;
    World sprite;
    int cx, cy, size;
  } cases[] = {
      {"centre far outside", sprite, -1000, 5, 40},
      {"centre at INT_MIN", sprite, INT32_MIN, INT32_MIN, 40},
      {"centre at INT_MAX, huge side", sprite, INT32_MAX, INT32_MAX, INT32_MAX},
      {"transparent sprite", clear, 5, 5, 8},
      {"sprite without pixels", no_pixels, 5, 5, 8},
      {"sprite zero wide", zero_wide, 5, 5, 8},
      {"side zero", sprite, 5, 5, 0},
      {"negative side", sprite, 5, 5, -7},
  };
  for (const auto& c : cases) {
    TestWorld dst(12, 12);
    dst.Fill(Pixel8{255, 9, 9, 9});
    const auto before = dst.Pixels();
    // A 30 degree angle sends every case through the turned path as well.
    BlitSharp(c.sprite, dst, c.cx, c.cy, c.size, 30.0f);
    EXPECT_EQ(dst.Pixels(), before) << c.what;
    EXPECT_TRUE(dst.PaddingIntact()) << c.what;
  }
}

TEST(BlitSharp, ClipsAtEveryEdgeWithoutTouchingPadding) {
  TestWorld sprite = CoordSprite(16, 16);
  // With side 9 on a 12 x 12 layer, these centres put the stamp over each edge and corner and
  // partly outside it.
  for (int cx : {-3, 0, 6, 11, 14})
    for (int cy : {-3, 0, 6, 11, 14})
      for (float a : {0.0f, 33.0f, -71.5f}) {
        TestWorld dst(12, 12);
        BlitSharp(sprite, dst, cx, cy, 9, a);
        ASSERT_TRUE(dst.PaddingIntact()) << cx << "," << cy << "," << a;
      }
}

// The fast stamp's run search on its own: for every row, the run it finds is
// exactly the pixels the plain stamp composites (an opaque sprite marks them).
TEST(StampRuns, EachRowsRunIsWhatThePlainStampComposites) {
  TestWorld sprite(5, 3);
  sprite.Fill(Pixel8{255, 1, 1, 1});
  std::mt19937 g(7);
  const float angles[] = {0.0f, 90.0f, -90.0f, 180.0f, 45.0f, 30.0f, -0.001f, 89.999f};
  for (int i = 0; i < 400; ++i) {
    const std::int32_t cx = static_cast<std::int32_t>(g() % 90) - 20;
    const std::int32_t cy = static_cast<std::int32_t>(g() % 70) - 15;
    const std::int32_t size = 1 + static_cast<std::int32_t>(g() % 70);
    // Odd rounds take quarter turns or angles just off them; even rounds take any hundredth of a
    // degree in [-360, 360).
    const float angle = i % 2 ? angles[g() % 8] : static_cast<float>(g() % 72000) / 100.0f - 360.0f;
    SCOPED_TRACE(testing::Message()
                 << "stamp " << cx << "," << cy << " size " << size << " angle " << angle);
    TestWorld plain(50, 40);
    BlitSharp(sprite, plain, cx, cy, size, angle);
    std::vector<char> runs(50 * 40, 0);
    ForEachStampSpan(
        sprite, plain, cx, cy, size, angle,
        [](void* ctx, std::int32_t y, std::int32_t first, std::int32_t last) {
          // Each span is inclusive at both ends; runs is row-major with row length 50, matching
          // plain.
          for (std::int32_t x = first; x <= last; ++x) static_cast<char*>(ctx)[y * 50 + x] = 1;
        },
        runs.data());
    for (std::int32_t y = 0; y < 40; ++y)
      for (std::int32_t x = 0; x < 50; ++x)
        ASSERT_EQ(runs[y * 50 + x] != 0, plain.px8(x, y).alpha == 255) << x << "," << y;
  }
}

}  // namespace
}  // namespace ostra
