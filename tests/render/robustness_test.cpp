// Extreme inputs must never be undefined behaviour or touch memory outside
// the worlds: this runs under AddressSanitizer and UndefinedBehaviorSanitizer
// in CI. Seeded, and bounded in time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "render/scatter.h"
#include "render/stamp.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::TestWorld;

template <typename T>
T Pick(std::mt19937& g, std::initializer_list<T> v) {
  return v.begin()[std::uniform_int_distribution<size_t>(0, v.size() - 1)(g)];
}

float AnyFloat(std::mt19937& g) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float big = std::numeric_limits<float>::max();
  if (g() % 3 == 0)
    return Pick<float>(
        g, {nan, inf, -inf, big, -big, 0.0f, -0.0f, 1e-38f, 1e30f, -1e9f, 3e9f, 0.01f, 0.0099f});
  return std::uniform_real_distribution<float>(-400.0f, 400.0f)(g);
}

std::int32_t AnyInt(std::mt19937& g) {
  if (g() % 3 == 0)
    return Pick<std::int32_t>(g, {INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, 0, -1, 1,
                                  1 << 30, -(1 << 30), 46341, 65536});
  return std::uniform_int_distribution<std::int32_t>(-3000, 3000)(g);
}

PixelFormat AnyFormat(std::mt19937& g) {
  return Pick(g, {PixelFormat::k8Bit, PixelFormat::k16Bit, PixelFormat::kFloat});
}

TEST(Robustness, ExtremeSettingsAndStampArguments) {
  std::mt19937 g(20261216);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int runs = 0;
  while (runs < 3000 && std::chrono::steady_clock::now() < deadline) {
    ++runs;
    TestWorld sprite(1 + g() % 9, 1 + g() % 9, AnyFormat(g));
    TestWorld mask(1 + g() % 40, 1 + g() % 40, AnyFormat(g));
    TestWorld out(1 + g() % 40, 1 + g() % 40, AnyFormat(g));
    sprite.Fill(Pixel8{200, 1, 2, 3});
    mask.Fill(Pixel8{255, 0, 0, 0});
    ScatterSettings st;
    st.count = static_cast<std::int32_t>(g() % 20) - 2;
    st.size = g() % 2 ? AnyInt(g) : static_cast<std::int32_t>(g() % 600);
    // Huge sides on tiny grids are cheap, but keep step-1 grids on big
    // outputs out of this loop.
    st.seed = AnyInt(g);
    st.max_rotation = AnyFloat(g);
    st.offset_x = AnyInt(g);
    st.offset_y = AnyInt(g);
    st.global_rotation = AnyFloat(g);
    st.global_scale = AnyFloat(g);
    ASSERT_EQ(RenderScatter(st, sprite, mask, out), ScatterStatus::kOk);
    ASSERT_TRUE(out.PaddingIntact());
    BlitSharp(sprite, out, AnyInt(g), AnyInt(g), g() % 2 ? AnyInt(g) : 1 + g() % 50, AnyFloat(g));
    ASSERT_TRUE(out.PaddingIntact());
  }
  EXPECT_GT(runs, 100);
}

TEST(Robustness, LargeWorldAddressesAtPointerWidth) {
  // 30000 x 30000 would need 3.6 GB; a world with the real row pitch of such
  // a world but only its last rows backed shows the same address arithmetic:
  // rows 29990.. of a 30000-wide world start past 2^32 bytes.
  const std::int32_t w = 30000, h = 30000, rowbytes = w * 4;
  const std::int64_t first_row = h - 8;
  std::vector<std::uint8_t> tail(static_cast<size_t>(rowbytes) * 8);
  World out{tail.data() - first_row * rowbytes, rowbytes, w, h, PixelFormat::k8Bit};
  TestWorld sprite(4, 4);
  sprite.Fill(Pixel8{255, 9, 9, 9});
  BlitSharp(sprite, out, w - 2, h - 2, 4, 0.0f);
  // Centre (29998, 29998), side 4: columns and rows 29996..29999.
  const std::uint8_t* last = tail.data() + 7 * static_cast<size_t>(rowbytes);
  EXPECT_EQ(last[(w - 1) * 4 + 1], 9);
  EXPECT_EQ(last[(w - 5) * 4 + 1], 0);
}

}  // namespace
}  // namespace ostra
