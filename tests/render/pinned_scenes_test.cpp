// Fixed scenes whose output bytes are pinned by hash: every platform and
// instruction set (x86-64 SSE2/AVX2, arm64 NEON, the portable kernels) must
// render them to exactly these bytes on both paths, since render farms mix
// machines and one pixel of difference between frames is a flicker. The pins
// were taken on x86-64; the arm64 build checks them under qemu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "render/bands.h"
#include "render/dispatch.h"
#include "render/pixel.h"
#include "render/scatter.h"
#include "tests/support/fnv1a.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::Fnv1a;
using test::TestWorld;

std::string Hex(std::uint64_t h) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016" PRIx64, h);
  return buf;
}

// Integer hash of a pixel position and a salt: the scenes' "random" content,
// independent of any library's distributions.
std::uint32_t Mix(std::int32_t x, std::int32_t y, std::uint32_t salt) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^
                    static_cast<std::uint32_t>(y) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// A pixel given as alpha and colour on a 0..1 scale, both as ratios of
// integers (num / den), so every format gets exact, platform-independent
// values. Float channels may exceed 1 (over-range light).
void Put(TestWorld& w, std::int32_t x, std::int32_t y, std::uint32_t a, std::uint32_t den,
         std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  switch (w.world().format) {
    case PixelFormat::k8Bit: {
      auto c = [&](std::uint32_t v) { return static_cast<std::uint8_t>(v * 255u / den); };
      w.px8(x, y) = Pixel8{c(a), c(r), c(g), c(b)};
      break;
    }
    case PixelFormat::k16Bit: {
      auto c = [&](std::uint32_t v) { return static_cast<std::uint16_t>(v * 32768u / den); };
      w.px16(x, y) = Pixel16{c(a), c(r), c(g), c(b)};
      break;
    }
    case PixelFormat::kFloat: {
      auto c = [&](std::uint32_t v) { return static_cast<float>(v) / static_cast<float>(den); };
      w.pxf(x, y) = PixelFloat{c(a), c(r) * 1.25f, c(g), c(b)};
      break;
    }
  }
}

// Sprite with a soft round edge: alpha falls from opaque in the middle to
// clear at the rim, colours (straight, as every sprite) darkening with it,
// texture from Mix.
TestWorld SoftSprite(std::int32_t w, std::int32_t h, PixelFormat f) {
  TestWorld s(w, h, f, 8);
  const std::int32_t r2 = (w * w + h * h) / 4;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const std::int32_t dx = 2 * x + 1 - w, dy = 2 * y + 1 - h;
      const std::int32_t d2 = (dx * dx + dy * dy) / 4;
      const std::uint32_t a = d2 >= r2 ? 0u : static_cast<std::uint32_t>(r2 - d2);
      const std::uint32_t m = Mix(x, y, 1);
      const auto den = static_cast<std::uint32_t>(r2);
      Put(s, x, y, a, den, a * (m & 255) / 255, a * ((m >> 8) & 255) / 255,
          a * ((m >> 16) & 255) / 255);
    }
  return s;
}

// Sprite with a hard round edge: every pixel fully opaque or fully clear, so
// the over operator only copies or skips. Colours from Mix, some brighter
// than 1 in float.
TestWorld HardSprite(std::int32_t w, std::int32_t h, PixelFormat f) {
  TestWorld s(w, h, f, 8);
  const std::int32_t r2 = (w * w + h * h) / 5;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const std::int32_t dx = 2 * x + 1 - w, dy = 2 * y + 1 - h;
      const std::uint32_t m = Mix(x, y, 3);
      Put(s, x, y, (dx * dx + dy * dy) / 4 < r2 ? 255u : 0u, 255, m & 255, (m >> 8) & 255,
          (m >> 16) & 255);
    }
  return s;
}

enum class MaskPattern { kOpaque, kStripes, kChecker, kDisc };

// Stripes: three columns in, two out. Checker: 4x4 cells alternately clear
// and of faint or full alpha. Disc: opaque within a hard-edged disc a little
// off the centre, clear around it.
TestWorld Mask(std::int32_t w, std::int32_t h, PixelFormat f, MaskPattern p) {
  TestWorld m(w, h, f, 4);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint32_t a = 255;
      if (p == MaskPattern::kStripes) a = x % 5 < 3 ? 255 : 0;
      if (p == MaskPattern::kChecker) a = (x / 4 + y / 4) % 2 ? 0 : (x / 8) % 2 ? 1 : 255;
      if (p == MaskPattern::kDisc) {
        const std::int32_t dx = 5 * x - 2 * w, dy = 5 * y - 3 * h, r = 2 * std::min(w, h);
        a = dx * dx + dy * dy < r * r ? 255 : 0;
      }
      Put(m, x, y, a, 255, 0, 0, 0);
    }
  return m;
}

// Opaque background: a gradient with some noise.
TestWorld Background(std::int32_t w, std::int32_t h, PixelFormat f) {
  TestWorld b(w, h, f, 12);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      Put(b, x, y, 1024, 1024, static_cast<std::uint32_t>(x * 1024 / w),
          static_cast<std::uint32_t>(y * 1024 / h), Mix(x, y, 2) % 1025);
  return b;
}

struct PinnedScene {
  const char* name;
  PixelFormat out, sprite, mask;
  std::int32_t width, height;  // output
  std::int32_t sprite_width, sprite_height;
  std::int32_t mask_width, mask_height;  // stretched over the output
  MaskPattern pattern;
  bool hard;                 // HardSprite instead of SoftSprite
  ScatterSettings settings;  // count, size, seed, max rotation, offsets, rotation, scale
  std::uint64_t pin;         // FNV-1a 64 of the output's pixels, rows packed
};

constexpr PixelFormat k8 = PixelFormat::k8Bit, k16 = PixelFormat::k16Bit, kF = PixelFormat::kFloat;
constexpr Sampling Sharp = Sampling::kSharp, Smooth = Sampling::kSmooth;
constexpr Layout kOrganic = Layout::kOrganic;

// One scene per entry.
// clang-format off
const PinnedScene kScenes[] = {
    {"8bit_tilted", k8, k8, k8, 160, 120, 21, 17, 40, 30, MaskPattern::kChecker, false,
     {300, 20, 7, 180.0f, 0, 0, 0.0f, 1.0f},
     0x8ac77de03dd03f22u},
    {"8bit_turned", k8, k8, k8, 150, 110, 33, 29, 150, 110, MaskPattern::kOpaque, false,
     {40, 70, 4711, 37.5f, -57, 31, -123.4f, 1.35f},
     0x3698245722d16b9eu},
    {"8bit_axis_aligned", k8, k8, k8, 128, 96, 10, 6, 64, 48, MaskPattern::kStripes, false,
     {60, 33, 99, 0.0f, 5, -3, 90.0f, 0.5f},
     0x4f247b795bfa4570u},
    {"8bit_covering", k8, k8, k8, 90, 70, 16, 16, 90, 70, MaskPattern::kOpaque, false,
     {5, 150, 12345, 1e-3f, 0, 0, 0.0f, 1.0f},
     0xc9962ee493d1d50bu},
    {"16bit_scaled", k16, k16, k16, 140, 100, 19, 23, 35, 25, MaskPattern::kChecker, false,
     {120, 10, 31337, 360.0f, 3, -12, 30.0f, 2.5f},
     0xcb44d6383537b9a6u},
    {"16bit_8bit_sprite", k16, k8, kF, 120, 120, 25, 25, 120, 120, MaskPattern::kStripes, false,
     {80, 28, -5, 45.0f, 0, 0, 45.0f, 1.0f},
     0xad0e1f8e35f79ab9u},
    {"float_soft", kF, kF, k8, 150, 100, 27, 27, 150, 100, MaskPattern::kOpaque, false,
     {200, 26, 2024, 90.0f, 10, -7, 200.5f, 0.8f},
     0x08658165e019d3ddu},
    {"float_16bit_sprite", kF, k16, k16, 100, 140, 14, 30, 13, 9, MaskPattern::kChecker, false,
     {150, 18, 8, 270.0f, -20, 40, -33.3f, 1.1f},
     0xbfc8341c173a8968u},
    {"8bit_unrotated", k8, k8, k8, 130, 90, 5, 5, 130, 90, MaskPattern::kOpaque, false,
     {70, 25, 77, 0.0f, 1, 2, 0.0f, 1.0f},
     0xf601b4a9dd9b15cdu},
    {"float_unrotated", kF, k16, k8, 110, 100, 11, 3, 55, 50, MaskPattern::kStripes, false,
     {90, 37, 404, 0.0f, -3, 0, 180.0f, 0.9f},
     0xbce1d325bedd8a3eu},
    {"8bit_hard_edged", k8, k8, k8, 140, 100, 23, 19, 140, 100, MaskPattern::kOpaque, true,
     {90, 30, 61, 120.0f, 4, -2, 15.0f, 1.2f},
     0xd6aa64fa28552913u},
    {"16bit_hard_8bit_sprite", k16, k8, k8, 120, 90, 17, 17, 60, 45, MaskPattern::kStripes, true,
     {70, 24, 7, 90.0f, 0, 0, -40.0f, 1.0f},
     0x6e55b73d2f75e488u},
    {"float_hard", kF, kF, k16, 100, 100, 15, 21, 100, 100, MaskPattern::kChecker, true,
     {80, 27, 123, 180.0f, -5, 5, 10.0f, 0.9f},
     0x3f19be225efd11d6u},
    // Smooth stamps: magnified and turned, minified (two levels), a
    // rectangle keeping the sprite's proportions, previews' sides.
    {"8bit_smooth_magnified", k8, k8, k8, 160, 120, 21, 17, 40, 30, MaskPattern::kChecker, false,
     {60, 40, 7, 180.0f, 0, 0, 12.0f, 1.0f, Sampling::kSmooth, false},
     0x329cb6d448c176cdu},
    {"8bit_smooth_minified_hard", k8, k8, k8, 140, 100, 64, 48, 140, 100, MaskPattern::kOpaque, true,
     {90, 18, 61, 120.0f, 4, -2, 15.0f, 1.2f, Sampling::kSmooth, false},
     0x6370e8583892a283u},
    {"16bit_smooth_keep_aspect", k16, k16, k16, 140, 100, 40, 13, 35, 25, MaskPattern::kStripes, false,
     {70, 30, 31337, 360.0f, 3, -12, 30.0f, 1.5f, Sampling::kSmooth, true},
     0x107501c627ab84fbu},
    {"float_smooth_8bit_sprite", kF, k8, k8, 150, 100, 27, 27, 150, 100, MaskPattern::kOpaque, false,
     {120, 26, 2024, 90.0f, 10, -7, 200.5f, 0.8f, Sampling::kSmooth, false},
     0x6371cbb557ec8362u},
    {"float_smooth_minified", kF, kF, k16, 100, 100, 45, 45, 100, 100, MaskPattern::kChecker, false,
     {80, 14, 123, 180.0f, -5, 5, 10.0f, 0.9f, Sampling::kSmooth, true},
     0x11aecd3a1e8e7884u},
    {"8bit_sharp_keep_aspect", k8, k8, k8, 140, 100, 11, 23, 140, 100, MaskPattern::kOpaque, true,
     {90, 30, 61, 120.0f, 4, -2, 15.0f, 1.2f, Sampling::kSharp, true},
     0xc40a0d2630c4b1b3u},
    // Varied stamps: each its own size and opacity, turning with the
    // scatter; sharp and smooth, squares and rectangles, every depth.
    {"8bit_varied", k8, k8, k8, 160, 120, 21, 17, 40, 30, MaskPattern::kChecker, false,
     {150, 30, 7, 180.0f, 0, 0, 35.0f, 1.0f, Sampling::kSharp, false, Layout::kGrid, 60.0f, 50.0f, true},
     0xcb7fc778428a9baeu},
    {"16bit_varied_keep_aspect", k16, k16, k16, 140, 100, 40, 13, 35, 25, MaskPattern::kStripes, false,
     {90, 36, 31337, 360.0f, 3, -12, 30.0f, 1.5f, Sampling::kSharp, true, Layout::kGrid, 80.0f, 100.0f, false},
     0xad501a8c520b2e6bu},
    {"float_varied_16bit_sprite", kF, k16, k16, 150, 100, 27, 27, 150, 100, MaskPattern::kOpaque, true,
     {120, 30, 2024, 90.0f, 10, -7, 200.5f, 0.8f, Sampling::kSharp, false, Layout::kGrid, 100.0f, 30.0f, true},
     0x45429b98c5c75935u},
    {"8bit_smooth_varied", k8, k8, k8, 140, 100, 64, 48, 140, 100, MaskPattern::kOpaque, true,
     {90, 40, 61, 120.0f, 4, -2, 15.0f, 1.2f, Sampling::kSmooth, false, Layout::kGrid, 90.0f, 70.0f, true},
     0x897f43b5f1c060f5u},
    {"16bit_smooth_varied", k16, k16, k8, 120, 90, 33, 29, 60, 45, MaskPattern::kChecker, false,
     {70, 50, 4711, 37.5f, -7, 3, -23.4f, 1.0f, Sampling::kSmooth, false, Layout::kGrid, 75.0f, 40.0f, false},
     0xf0f86782f402993eu},
    {"float_smooth_varied_keep_aspect", kF, kF, k16, 100, 100, 45, 21, 100, 100, MaskPattern::kChecker, false,
     {80, 30, 123, 180.0f, -5, 5, 10.0f, 0.9f, Sampling::kSmooth, true, Layout::kGrid, 50.0f, 100.0f, true},
     0xe06023e3e8e7d309u},
    // The Organic layout: over a hard-edged disc, a stretched matte of
    // stripes and one of faint and clear cells, with every sampling.
    {"8bit_organic_disc", k8, k8, k8, 160, 120, 21, 17, 160, 120, MaskPattern::kDisc, false,
     {150, 18, 7, 180.0f, 3, -5, 25.0f, 1.1f, Sharp, false, kOrganic},
     0x64ebae0a3c6673bbu},
    {"16bit_organic_smooth_keep_aspect", k16, k16, k16, 140, 100, 40, 13, 35, 25,
     MaskPattern::kStripes, false,
     {120, 26, 31337, 90.0f, 0, 0, -30.0f, 1.0f, Smooth, true, kOrganic},
     0x1b054f13aef0d4deu},
    {"float_organic_checker_hard", kF, k8, k16, 100, 140, 15, 21, 100, 140, MaskPattern::kChecker,
     true,
     {200, 14, 2024, 45.0f, -7, 9, 170.0f, 0.9f, Sharp, false, kOrganic},
     0xc90b84d8d3c083afu},
    {"8bit_organic_smooth_opaque", k8, k8, k8, 150, 110, 33, 29, 150, 110, MaskPattern::kOpaque,
     false,
     {300, 12, 99, 360.0f, 0, 0, 0.0f, 1.0f, Smooth, false, kOrganic},
     0xd813d74cbb7d46c1u},
};
// clang-format on

TEST(PinnedScenes, EveryPathAndKernelSetRendersThePinnedBytes) {
  const StampKernels* kernels[4];
  const int num_kernels = AvailableStampKernels(kernels);
  for (const PinnedScene& sc : kScenes) {
    SCOPED_TRACE(sc.name);
    const TestWorld sprite = sc.hard ? HardSprite(sc.sprite_width, sc.sprite_height, sc.sprite)
                                     : SoftSprite(sc.sprite_width, sc.sprite_height, sc.sprite);
    const TestWorld mask = Mask(sc.mask_width, sc.mask_height, sc.mask, sc.pattern);
    const TestWorld background = Background(sc.width, sc.height, sc.out);
    const std::uint64_t empty = Fnv1a(background.Pixels());
    // The plain path, the process's default, and the fast path on every
    // kernel set this processor runs (in three bands).
    for (int run = -2; run < num_kernels; ++run) {
      const std::string what = run == -2   ? "plain"
                               : run == -1 ? "default"
                                           : std::string("fast, ") + kernels[run]->name;
      TestWorld out = Background(sc.width, sc.height, sc.out);
      if (run == -1) {
        ASSERT_EQ(RenderScatter(sc.settings, sprite, mask, out), ScatterStatus::kOk);
      } else {
        PreparedScatter pass;
        ASSERT_EQ(pass.Prepare(sc.settings, sprite, mask, FrameOf(out.world()), out,
                               run == -2 ? RenderPath::kPlain : RenderPath::kFast,
                               run >= 0 ? kernels[run] : nullptr),
                  ScatterStatus::kOk);
        for (std::int32_t i = 0; i < 3; ++i) {
          const RowRange r = BandRows(sc.height, 3, i);
          pass.RenderRows(r.y0, r.y1);
        }
      }
      EXPECT_TRUE(out.PaddingIntact()) << what;
      const std::uint64_t got = Fnv1a(out.Pixels());
      EXPECT_NE(got, empty) << what << ": the scene draws nothing";
      EXPECT_EQ(Hex(got), Hex(sc.pin)) << what;
    }
  }
}

// OSTRAFELWINDER_RENDER_PATH picks the path or the kernel set; names this
// process cannot run leave the default. CTest runs this program under each
// setting.
TEST(PinnedScenes, TheSettingPicksThePathAndKernels) {
  const std::string setting = RenderPathSetting();
  const StampKernels* all[4];
  AvailableStampKernels(all);
  const StampKernels* named = FindStampKernels(setting.c_str());
  EXPECT_EQ(SelectedRenderPath(), setting == "plain" ? RenderPath::kPlain : RenderPath::kFast);
  EXPECT_EQ(&SelectedStampKernels(), named != nullptr ? named : all[0]) << setting;
  if (setting == "portable") {
    EXPECT_EQ(named, &PortableKernels());
  }
}

TEST(PinnedScenes, FastPathTakesTheVectorKernelsOnX86AndArm64) {
  // The pins vouch for a platform's vector kernels only if the fast path
  // runs them there.
  if (*RenderPathSetting() != '\0') GTEST_SKIP() << "kernels chosen by the environment";
  const std::string name = SelectedStampKernels().name;
#if defined(__aarch64__) || defined(_M_ARM64)
  EXPECT_EQ(name, "neon");
#elif defined(__x86_64__) || defined(_M_X64)
  EXPECT_TRUE(name == "avx2" || name == "sse2") << name;
#else
  GTEST_SKIP() << "no vector kernels for this processor; fast path uses " << name;
#endif
}

}  // namespace
}  // namespace ostra
