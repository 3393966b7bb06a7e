// The render scale as the renderer's factor, and the frame of a region of
// definition at a render scale.
#include "ofx/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostra::ofx {
namespace {

// Each case pairs a render scale with the fraction expected back. Scales in (0, 1] come back as a
// fraction (0.33333333333 gives 1/3, 0.6 gives 3/5), while anything above one, zero, negative, NaN
// or infinite gives 1/1.
TEST(FactorOfScale, NearestFractionOrFullResolution) {
  const struct {
    double scale;
    int num, den;
  } cases[] = {
      {1.0, 1, 1},
      {0.5, 1, 2},
      {0.25, 1, 4},
      {1.0 / 3.0, 1, 3},
      {0.33333333333, 1, 3},
      {0.75, 3, 4},
      {1.0 / 16, 1, 16},
      {0.6, 3, 5},
      {2.0, 1, 1},
      {0.0, 1, 1},
      {-0.5, 1, 1},
      {std::nan(""), 1, 1},
      {std::numeric_limits<double>::infinity(), 1, 1},
  };
  for (const auto& c : cases) {
    const ScaleFactor f = FactorOfScale(c.scale);
    EXPECT_EQ(f.num, c.num) << c.scale;
    EXPECT_EQ(f.den, c.den) << c.scale;
  }
}

// Full size is the region's size in pixels at scale one, so a pixel aspect ratio of 2 halves the
// width (1440 / 2 = 720). The reduced pixels round outward: 1081 x 0.5 = 540.5 gives 541, and with
// scale 1/3 the corner 100, 50 becomes 33.3, 16.7, floored to 33, 16. At scale 0.25, -10 and 30
// become -2.5 and 7.5, rounded out to -3 and 8.
TEST(FrameOf, FullSizeAndReducedPixelsRoundedOutward) {
  const struct {
    OfxRectD rod;
    double scale, par;
    int w, h;
    OfxRectI pixels;
  } cases[] = {
      {{0, 0, 640, 360}, 1.0, 1.0, 640, 360, {0, 0, 640, 360}},
      {{0, 0, 1081, 721}, 0.5, 1.0, 1081, 721, {0, 0, 541, 361}},
      {{100, 50, 740, 410}, 1.0 / 3, 1.0, 640, 360, {33, 16, 247, 137}},
      {{-10, -7, 30, 20}, 0.25, 1.0, 40, 27, {-3, -2, 8, 5}},
      // Canonical x is pixels times the aspect ratio.
      {{0, 0, 1440, 576}, 1.0, 2.0, 720, 576, {0, 0, 720, 576}},
  };
  for (const auto& c : cases) {
    FrameGeometry f;
    ASSERT_TRUE(FrameOf(c.rod, c.scale, c.scale, c.par, &f));
    EXPECT_EQ(f.full_width, c.w);
    EXPECT_EQ(f.full_height, c.h);
    EXPECT_EQ(f.pixels.x1, c.pixels.x1);
    EXPECT_EQ(f.pixels.y1, c.pixels.y1);
    EXPECT_EQ(f.pixels.x2, c.pixels.x2);
    EXPECT_EQ(f.pixels.y2, c.pixels.y2);
  }
}

// The cases are refused regions: zero width, x2 below x1, a width of 1e12, a 6e9 width that int
// cannot hold, and a NaN edge.
TEST(FrameOf, RefusesEmptyAndOutOfRangeRegions) {
  FrameGeometry f;
  EXPECT_FALSE(FrameOf({0, 0, 0, 10}, 1, 1, 1, &f));
  EXPECT_FALSE(FrameOf({5, 0, 2, 10}, 1, 1, 1, &f));
  EXPECT_FALSE(FrameOf({0, 0, 1e12, 10}, 1, 1, 1, &f));
  EXPECT_FALSE(FrameOf({-3e9, 0, 3e9, 10}, 1, 1, 1, &f));
  EXPECT_FALSE(FrameOf({0, 0, std::nan(""), 10}, 1, 1, 1, &f));
}

// The scatter frame's width and height are the full-size 640 x 360, not the reduced 320 x 180,
// while the offsets and the scale are given in the reduced pixels.
TEST(ScatterFrameOf, PlacesAnAreaFromTheFramesTopLeft) {
  FrameGeometry f;
  ASSERT_TRUE(FrameOf({0, 0, 640, 360}, 0.5, 0.5, 1, &f));
  // Pixels 10..50 across, 20..60 up of a 320 x 180 frame: 120 rows below
  // the top.
  const ScatterFrame s = ScatterFrameOf(f, OfxRectI{10, 20, 50, 60});
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 360);
  EXPECT_EQ(s.out_x, 10);
  EXPECT_EQ(s.out_y, 120);
  EXPECT_EQ(s.scale_x.num, 1);
  EXPECT_EQ(s.scale_x.den, 2);
}

}  // namespace
}  // namespace ostra::ofx
