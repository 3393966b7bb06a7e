// PNG files and their conversion to and from worlds.
#include <gtest/gtest.h>

#include "fxhost/base/render_pool.h"
#include "fxhost/images/alpha.h"
#include "fxhost/images/image_files.h"
#include "fxhost/images/world_image.h"
#ifdef FXHOST_HAVE_PNG_STRIPES
#include "fxhost/images/png_stripes.h"
#endif
#include "tests/fxhost/util.h"
#include "tests/support/shared_fixtures.h"

namespace fxhost::test {
namespace {

// Every image of the PngSuite (from the shared fixtures) loads, as RGBA of
// its size; every x* file (the suite's corrupt ones) is refused with a reason.
TEST(Png, PngSuiteLoadsValidImagesAndRefusesCorruptOnes) {
  OSTRA_SHARED_FIXTURE(suite, "pngsuite");
  int valid = 0, corrupt = 0;
  for (const auto& e : fs::directory_iterator(suite)) {
    if (e.path().extension() != ".png") continue;
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    Image img;
    std::string error;
    const bool ok = ReadPng(e.path().string(), &img, &error);
    if (name[0] == 'x') {
      ++corrupt;
      EXPECT_FALSE(ok);
      EXPECT_FALSE(error.empty());
    } else {
      ++valid;
      ASSERT_TRUE(ok) << error;
      EXPECT_GT(img.width, 0);
      EXPECT_EQ(img.bit_depth == 16 ? img.rgba.size() : img.rgba8.size(),
                std::size_t(img.width) * img.height * 4);
      EXPECT_EQ(img.bit_depth, name.find("16") != std::string::npos ? 16 : 8);
    }
  }
  EXPECT_GT(valid, 100);
  EXPECT_EQ(corrupt, 14);
}

TEST(Png, ColourTypesBecomeStraightRgba) {
  OSTRA_SHARED_FIXTURE(suite, "pngsuite");
  Image grey, rgb_key;
  std::string error;
  // basn0g08: 8-bit grey ramp; tbrn2c08: RGB with a tRNS colour key.
  ASSERT_TRUE(ReadPng((suite / "basn0g08.png").string(), &grey, &error));
  EXPECT_EQ(grey.rgba8[4 * 5 + 0], grey.rgba8[4 * 5 + 2]);
  EXPECT_EQ(grey.rgba8[4 * 5 + 3], 255);
  ASSERT_TRUE(ReadPng((suite / "tbrn2c08.png").string(), &rgb_key, &error));
  EXPECT_EQ(rgb_key.rgba8[3], 0);  // the key colour fills the corner: transparent
}

TEST(Png, WriteThenReadGivesTheSameSamples) {
  ScratchDir dir;
  for (int depth : {8, 16}) {
    Image img;
    img.width = 5;
    img.height = 3;
    img.bit_depth = depth;
    for (int i = 0; i < 60; ++i) {
      if (depth == 8)
        img.rgba8.push_back(std::uint8_t(i * 4));
      else
        img.rgba.push_back(std::uint16_t(i * 1111));
    }
    std::string error;
    ASSERT_TRUE(WritePng(dir / "x.png", img, &error)) << error;
    Image back;
    ASSERT_TRUE(ReadPng(dir / "x.png", &back, &error)) << error;
    EXPECT_EQ(back.bit_depth, depth);
    EXPECT_EQ(back.rgba8, img.rgba8);
    EXPECT_EQ(back.rgba, img.rgba);
  }
}

#ifdef FXHOST_HAVE_PNG_STRIPES
// Worlds written in stripes (several here: 700 rows) read back as WorldToImage
// gives them, at every depth and level, and the file's bytes do not depend
// on whether the stripes ran on threads. Noise makes every filter type win
// on some row; the float world's values reach beyond 0..1.
TEST(Png, StripedWorldsReadBackAsTheirImageAtEveryDepth) {
  ScratchDir dir;
  RenderPool pool(4);
  const RenderPool::Slot slot(&pool);
  const BandRunner threads = [&](std::int32_t n, const std::function<void(std::int32_t)>& fn) {
    pool.Run(n, [&](A_long, A_long i) { return (fn(std::int32_t(i)), PF_Err_NONE); });
  };
  for (Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
    HostWorld world(333, 700, depth, true);
    std::uint32_t seed = 7;
    for (std::int32_t y = 0; y < world.height(); ++y)
      for (std::int32_t i = 0; i < world.width() * BytesPerPixel(depth); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const bool smooth = (y / 50) % 2 == 0;
        world.row(y)[i] = std::uint8_t(smooth ? (i + y) & 0xFF : seed >> 24);
      }
    if (depth == Depth::kFloat) reinterpret_cast<float*>(world.row(3))[0] = 2.5f;
    const Image expected = WorldToImage(world);
    for (int level : {0, 1, 6}) {
      SCOPED_TRACE(std::to_string(BitsPerChannel(depth)) + " bits, level " + std::to_string(level));
      std::string error;
      ASSERT_TRUE(WritePngStripes(dir / "one.png", world, level, {}, &error)) << error;
      ASSERT_TRUE(WritePngStripes(dir / "many.png", world, level, threads, &error)) << error;
      EXPECT_EQ(ReadBytes(dir / "one.png"), ReadBytes(dir / "many.png"));
      Image back;
      ASSERT_TRUE(ReadPng(dir / "many.png", &back, &error)) << error;
      EXPECT_EQ(back.bit_depth, expected.bit_depth);
      EXPECT_EQ(back.rgba8, expected.rgba8);
      EXPECT_EQ(back.rgba, expected.rgba);
    }
  }
}
#endif

TEST(Png, SixteenBitChannelsMapOntoHostRangeWithRounding) {
  EXPECT_EQ(Range65535To32768(0), 0);
  EXPECT_EQ(Range65535To32768(1), 1);  // 0.50001 rounds up
  EXPECT_EQ(Range65535To32768(65535), 32768);
  EXPECT_EQ(Range255To32768(255), 32768);
  EXPECT_EQ(Range255To32768(128), 16448);  // 16448.25
  EXPECT_EQ(Range65535To255(32896), 128);  // 127.99..
  // Every 16-bit world value survives a round trip through a 16-bit PNG.
  for (std::uint32_t v = 0; v <= 32768; ++v) ASSERT_EQ(Range65535To32768(Range32768To65535(v)), v);
}

TEST(Png, WorldsHoldChannelsInHostOrderAtEveryDepth) {
  Image img;
  img.width = 2;
  img.height = 1;
  img.bit_depth = 8;
  img.rgba8 = {10, 20, 30, 40, 255, 0, 128, 255};  // R, G, B, A
  HostWorld w8(2, 1, Depth::k8, false), w16(2, 1, Depth::k16, false),
      wf(2, 1, Depth::kFloat, false);
  for (HostWorld* w : {&w8, &w16, &wf}) FillWorld(w, img);
  const auto* p8 = reinterpret_cast<const PF_Pixel*>(w8.row(0));
  EXPECT_EQ(p8[0].alpha, 40);
  EXPECT_EQ(p8[0].red, 10);
  EXPECT_EQ(p8[0].blue, 30);
  const auto* p16 = reinterpret_cast<const PF_Pixel16*>(w16.row(0));
  EXPECT_EQ(p16[1].alpha, 32768);
  EXPECT_EQ(p16[1].blue, 16448);
  const auto* pf = reinterpret_cast<const PF_PixelFloat*>(wf.row(0));
  EXPECT_EQ(pf[0].green, 20.0f / 255.0f);
  EXPECT_EQ(WorldToImage(w8).rgba8, img.rgba8);
  Image back = WorldToImage(wf);  // float worlds give 16-bit images
  EXPECT_EQ(back.bit_depth, 16);
  for (std::size_t i = 0; i < img.rgba8.size(); ++i) EXPECT_EQ(back.rgba[i], img.rgba8[i] * 257u);
  // Rows are padded, and the padding is watched.
  EXPECT_GT(w8.record()->rowbytes, 2 * 4);
  EXPECT_TRUE(w8.GuardsIntact());
  w8.row(0)[8] = 0;
  EXPECT_FALSE(w8.GuardsIntact());
}

}  // namespace
}  // namespace fxhost::test

namespace fxhost::test {
namespace {

// Premultiplied to straight at 8 and 16 bits: round(c × max / a), halves up,
// clamped; zero alpha keeps its colour; opaque pixels never change. Floats
// divide, and premultiplying back leaves opaque pixels as they were.
TEST(Alpha, ConversionsRoundAsDocumentedAndKeepOpaquePixels) {
  struct Case {
    int depth;
    std::uint16_t c, a, straight;
  };
  const Case cases[] = {
      {8, 100, 128, 199},       // 199.2
      {8, 64, 128, 128},        // 127.5 rounds up
      {8, 200, 100, 255},       // colour above alpha: clamped
      {8, 37, 255, 37},         // opaque
      {8, 37, 0, 37},           // transparent: kept
      {16, 1000, 30000, 2185},  // 2184.5 rounds up
      {16, 65535, 65535, 65535},
      {16, 12345, 65535, 12345},
  };
  for (const Case& c : cases) {
    Image img;
    img.width = img.height = 1;
    img.bit_depth = c.depth;
    if (c.depth == 8)
      img.rgba8 = {std::uint8_t(c.c), std::uint8_t(c.c), std::uint8_t(c.c), std::uint8_t(c.a)};
    else
      img.rgba = {c.c, c.c, c.c, c.a};
    Unpremultiply(&img);
    EXPECT_EQ(img.Sample(0), c.straight) << c.depth << " " << c.c << "/" << c.a;
    EXPECT_EQ(img.Sample(3), c.a);
  }
  Image f;
  f.width = 3;
  f.height = 1;
  f.bit_depth = 32;
  f.rgbaf = {0.3f, 0.7f, 1.7f, 1.0f, 0.2f, 0.1f, 0.0f, 0.5f, 0.6f, 0.6f, 0.6f, 0.0f};
  const std::vector<float> before = f.rgbaf;
  Premultiply(&f);
  EXPECT_TRUE(f.premultiplied);
  EXPECT_EQ(std::vector<float>(f.rgbaf.begin(), f.rgbaf.begin() + 4),
            std::vector<float>(before.begin(), before.begin() + 4));  // opaque: unchanged
  EXPECT_EQ(f.rgbaf[4], 0.1f);
  EXPECT_EQ(f.rgbaf[8], 0.0f);
  Unpremultiply(&f);
  EXPECT_EQ(std::vector<float>(f.rgbaf.begin(), f.rgbaf.begin() + 8),
            std::vector<float>(before.begin(), before.begin() + 8));
}

}  // namespace
}  // namespace fxhost::test
