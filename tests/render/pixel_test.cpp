#include "render/pixel.h"

#include <gtest/gtest.h>

#include <tuple>

#include "tests/support/test_world.h"

// Found by argument-dependent lookup on the host's global PF_Pixel.
static bool operator==(PF_Pixel a, PF_Pixel b) {
  return std::tie(a.alpha, a.red, a.green, a.blue) == std::tie(b.alpha, b.red, b.green, b.blue);
}
[[maybe_unused]] static void PrintTo(PF_Pixel p, std::ostream* os) {
  *os << "(" << +p.alpha << ", " << +p.red << ", " << +p.green << ", " << +p.blue << ")";
}

namespace ostra {
namespace {

struct OverCase {
  const char* what;
  PF_Pixel dst, src, want;
};

TEST(CompOver8, Table) {
  const OverCase cases[] = {
      {"transparent source keeps dst", {10, 20, 30, 40}, {0, 255, 255, 255}, {10, 20, 30, 40}},
      {"opaque source replaces dst", {255, 1, 2, 3}, {255, 9, 8, 7}, {255, 9, 8, 7}},
      {"half over opaque", {255, 200, 100, 0}, {128, 64, 64, 64}, {255, 163, 113, 64}},
      {"bright edge over bright saturates", {255, 255, 0, 0}, {128, 255, 0, 0}, {255, 255, 0, 0}},
      {"alpha uses the colour formula", {100, 0, 0, 0}, {1, 0, 0, 0}, {100, 0, 0, 0}},
      {"over transparent dst", {0, 0, 0, 0}, {77, 50, 60, 70}, {77, 50, 60, 70}},
  };
  for (const auto& c : cases) EXPECT_EQ(CompOver8(c.dst, c.src), c.want) << c.what;
}

TEST(CompOver16, Table) {
  auto eq = [](PF_Pixel16 a, PF_Pixel16 b) {
    return std::tie(a.alpha, a.red, a.green, a.blue) == std::tie(b.alpha, b.red, b.green, b.blue);
  };
  struct Case {
    PF_Pixel16 dst, src, want;
  } cases[] = {
      {{1, 2, 3, 4}, {0, 32768, 32768, 32768}, {1, 2, 3, 4}},
      {{1, 2, 3, 4}, {32768, 5, 6, 7}, {32768, 5, 6, 7}},
      {{1, 2, 3, 4}, {40000, 5, 6, 7}, {40000, 5, 6, 7}},  // above the maximum: still opaque
      // inv = 16384: 16384 + 32768 / 2 = 32768; 32768 + 32768 / 2 saturates.
      {{32768, 32768, 100, 0}, {16384, 16384, 32768, 1}, {32768, 32768, 32768, 1}},
      {{32768, 3, 0, 0}, {32767, 0, 0, 0}, {32768, 0, 0, 0}},  // 3 * 1 / 32768 truncates
  };
  for (const auto& c : cases) EXPECT_TRUE(eq(CompOver16(c.dst, c.src), c.want));
}

TEST(CompOverFloat, Table) {
  struct Case {
    PF_PixelFloat dst, src, want;
  } cases[] = {
      {{1, .5f, .5f, .5f}, {0, 2, 2, 2}, {1, .5f, .5f, .5f}},    // transparent: dst kept
      {{1, .5f, .5f, .5f}, {-1, 2, 2, 2}, {1, .5f, .5f, .5f}},   // negative alpha counts as 0
      {{1, .5f, .5f, .5f}, {1, 3, 0, 0}, {1, 3, 0, 0}},          // opaque: src, over-range kept
      {{1, 4, 2, 0}, {.5f, .5f, .25f, 0}, {1, 2.5f, 1.25f, 0}},  // 0.5 + 4 * 0.5 = 2.5: unclamped
  };
  for (const auto& c : cases) {
    const PF_PixelFloat o = CompOverFloat(c.dst, c.src);
    EXPECT_FLOAT_EQ(o.alpha, c.want.alpha);
    EXPECT_FLOAT_EQ(o.red, c.want.red);
    EXPECT_FLOAT_EQ(o.green, c.want.green);
    EXPECT_FLOAT_EQ(o.blue, c.want.blue);
  }
}

TEST(PixelInMask, BoundsAndAlphaOfEachDepth) {
  test::TestWorld w8(3, 2), w16(3, 2, PixelFormat::k16Bit), wf(3, 2, PixelFormat::kFloat);
  w8.px8(0, 0).alpha = 1;
  w16.px16(0, 0).alpha = 0x0100;  // first byte (little-endian low byte) is zero
  w16.px16(2, 1).red = 0xFFFF;    // colour alone never counts
  wf.pxf(0, 0).alpha = 1e-30f;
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
  const World none{nullptr, 0, 3, 2, PixelFormat::k8Bit};
  EXPECT_FALSE(PixelInMask(none, 0, 0));
}

TEST(DepthConversion, RoundTripsAndEnds) {
  for (unsigned v = 0; v <= 255; ++v) EXPECT_EQ(Chan16To8(Chan8To16(v)), v);
  EXPECT_EQ(Chan8To16(255), 32768);
  EXPECT_EQ(Chan8To16(128), 16448);  // 128 * 32768 / 255 = 16448.25
  EXPECT_EQ(Chan16To8(65535), 255);  // out-of-range words clamp
  EXPECT_EQ(ChanFToInt(2.0f, 255.0f), 255u);
  EXPECT_EQ(ChanFToInt(-1.0f, 255.0f), 0u);
  EXPECT_EQ(ChanFToInt(0.0f / 0.0f, 255.0f), 0u);
}

}  // namespace
}  // namespace ostra
