// The 16-bit and float paths draw the same scatter as the 8-bit one: same
// coverage everywhere, and colours that agree within the rounding of the
// depth conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "render/pixel.h"
#include "render/scatter.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::ConvertWorld;
using test::TestWorld;

struct Scene {
  TestWorld sprite{12, 10}, mask{64, 48}, background{64, 48};
  ScatterSettings st;
  explicit Scene(bool soft_alpha) {
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) {
        const int a = soft_alpha ? (x + y) * 12 : ((x + y) % 3 ? 255 : 0);
        sprite.px8(x, y) =
            Pixel8{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a * x / 12),
                   static_cast<std::uint8_t>(a * y / 10), static_cast<std::uint8_t>(a)};
      }
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        mask.px8(x, y).alpha = (x / 8 + y / 8) % 2 ? 255 : 0;
        background.px8(x, y) =
            Pixel8{255, static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 60};
      }
    st.count = 40;
    st.size = 14;
    st.seed = 7;
    st.max_rotation = 120;
    st.global_rotation = 20;
    st.global_scale = 1.3f;
  }
};

// Render the scene with every world converted to `fmt`, then read the result
// back as 8-bit channels.
std::vector<int> RenderAt(const Scene& s, PixelFormat fmt) {
  TestWorld sprite = ConvertWorld(s.sprite, fmt), mask = ConvertWorld(s.mask, fmt),
            out = ConvertWorld(s.background, fmt);
  EXPECT_EQ(RenderScatter(s.st, sprite, mask, out), ScatterStatus::kOk);
  std::vector<int> v;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      Pixel8 p{};
      switch (fmt) {
        case PixelFormat::k8Bit:
          p = out.px8(x, y);
          break;
        case PixelFormat::k16Bit:
          p = PixelConvert<Pixel8>::From(out.px16(x, y));
          break;
        case PixelFormat::kFloat:
          p = PixelConvert<Pixel8>::From(out.pxf(x, y));
          break;
      }
      v.insert(v.end(), {p.alpha, p.red, p.green, p.blue});
    }
  EXPECT_TRUE(out.PaddingIntact());
  return v;
}

TEST(DeepScatter, HardAlphaIsExactAtEveryDepth) {
  const Scene scene(false);
  const auto ref = RenderAt(scene, PixelFormat::k8Bit);
  EXPECT_EQ(RenderAt(scene, PixelFormat::k16Bit), ref);
  EXPECT_EQ(RenderAt(scene, PixelFormat::kFloat), ref);
}

TEST(DeepScatter, SoftAlphaAgreesWithinRounding) {
  const Scene scene(true);
  const auto ref = RenderAt(scene, PixelFormat::k8Bit);
  for (PixelFormat fmt : {PixelFormat::k16Bit, PixelFormat::kFloat}) {
    const auto got = RenderAt(scene, fmt);
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(got[i] - ref[i]));
    // Each depth rounds its own way (8-bit to a 255th, float not at all);
    // stacked stamps can add one step each.
    EXPECT_LE(worst, 3) << static_cast<int>(fmt);
  }
}

TEST(DeepScatter, MixedDepthSpriteIsConvertedToTheOutputs) {
  const Scene scene(false);
  const auto ref = RenderAt(scene, PixelFormat::k16Bit);
  for (PixelFormat sprite_fmt : {PixelFormat::k8Bit, PixelFormat::kFloat}) {
    TestWorld sprite = ConvertWorld(scene.sprite, sprite_fmt),
              mask = ConvertWorld(scene.mask, PixelFormat::kFloat),
              out = ConvertWorld(scene.background, PixelFormat::k16Bit);
    RenderScatter(scene.st, sprite, mask, out);
    std::vector<int> v;
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) {
        const Pixel8 p = PixelConvert<Pixel8>::From(out.px16(x, y));
        v.insert(v.end(), {p.alpha, p.red, p.green, p.blue});
      }
    EXPECT_EQ(v, ref) << static_cast<int>(sprite_fmt);
  }
}

}  // namespace
}  // namespace ostra
