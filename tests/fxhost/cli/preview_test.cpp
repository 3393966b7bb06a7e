// `render --downsample` against the full render reduced with the same box
// filter; regions of previews and the per-frame protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fxhost/images/downsample.h"
#include "fxhost/images/image_files.h"
#include "tests/fxhost/util.h"
#include "tests/support/shapes.h"

namespace fxhost::test {
namespace {

void Write(const std::string& path, const Image& img) {
  std::string error;
  ASSERT_TRUE(WritePng(path, img, &error)) << error;
}

Image Read(const std::string& path) {
  Image img;
  std::string error;
  EXPECT_TRUE(ReadImage(path, AlphaMode::kAsStored, &img, &error)) << error;
  return img;
}

// An opaque layer with colour in both directions; a 64 x 64 sprite: a disc
// with a soft edge and a stripe, so turns and scale show.
void WriteScene(const ScratchDir& dir, std::int32_t w, std::int32_t h) {
  Image layer = BlankImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = SamplesAt(layer, x, y);
      p[0] = std::uint8_t(x * 255 / w);
      p[1] = std::uint8_t(y * 255 / h);
      p[2] = 60;
      p[3] = 255;
    }
  Write(dir / "layer.png", layer);
  Image sprite = BlankImage(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = SamplesAt(sprite, x, y);
      const double d = std::hypot(x - 31.5, y - 31.5);
      p[0] = std::uint8_t(y < 20 ? 250 : 30);
      p[1] = 230;
      p[2] = std::uint8_t(x < 32 ? 240 : 20);
      p[3] = std::uint8_t(std::clamp((30.0 - d) * 128.0, 0.0, 255.0));
    }
  Write(dir / "sprite.png", sprite);
}

// A matte of 40 x 40 blocks, every other one opaque in a checker with holes:
// aligned to four grid steps of "PNG Size" 40.
void WriteBlockMatte(const std::string& path, std::int32_t w, std::int32_t h) {
  Image m = BlankImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      SamplesAt(m, x, y)[3] = ((x / 40 + y / 40) % 2 == 0 || (x / 40) % 3 == 0) ? 255 : 0;
  Write(path, m);
}

struct Difference {
  double mean = 0;  // mean absolute difference over every channel, in levels
  double off = 0;   // share of pixels with a channel more than 64 levels off
};

Difference Compare(const Image& a, const Image& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  Difference d;
  const std::size_t samples = std::size_t(a.width) * std::size_t(a.height) * 4;
  EXPECT_EQ(a.bit_depth, b.bit_depth);
  EXPECT_GT(samples, 0u);
  if (a.width != b.width || a.height != b.height || a.bit_depth != b.bit_depth || samples == 0)
    return d;
  std::uint64_t sum = 0, off = 0;
  for (std::size_t i = 0; i < samples; i += 4) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) {
      const int diff = std::abs(int(a.Sample(i + c)) - int(b.Sample(i + c)));
      sum += std::uint64_t(diff);
      worst = std::max(worst, diff);
    }
    off += worst > 64 ? 1 : 0;
  }
  d.mean = double(sum) / double(samples);
  d.off = double(off) / double(samples / 4);
  return d;
}

std::vector<std::string> SceneArgs(const ScratchDir& dir, const std::string& seed, bool matte) {
  std::vector<std::string> a = {"render",  kPlugin,
                                "--layer", dir / "layer.png",
                                "--set",   "PNG Layer=" + (dir / "sprite.png"),
                                "--set",   "PNG Count=60",
                                "--set",   "PNG Size=40",
                                "--set",   "Random Seed=" + seed,
                                "--set",   "Max Rotation (deg)=180",
                                "--set",   "Global Rotation (deg)=20",
                                "--set",   "Global Scale=1.2",
                                "--set",   "X Offset=13"};
  if (matte) a.insert(a.end(), {"--set", "Matte Layer=" + (dir / "matte.png")});
  return a;
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Scenes whose candidates cannot change with the factor (the layer's own
// opaque alpha, or a matte of blocks aligned to four grid steps), at odd and
// even sizes: the preview is the full render box-filtered, up to stamp edges
// drawn at the preview's resolution.
TEST(CliPreview, IsTheFullRenderReducedUpToStampEdges) {
  struct Case {
    std::int32_t w, h;
    bool matte;
    const char* seed;
  } cases[] = {{480, 270, false, "1"}, {481, 271, false, "2"}, {480, 280, true, "3"}};
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteScene(dir, c.w, c.h);
    if (c.matte) WriteBlockMatte(dir / "matte.png", c.w, c.h);
    const auto args = SceneArgs(dir, c.seed, c.matte);
    RunResult r = RunFxhost(With(args, {"--out", dir / "full.png"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const Image full = Read(dir / "full.png");
    for (const auto& [n, mean, share] : {std::tuple{2, 4.0, 0.06}, {4, 8.0, 0.12}}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " matte " << c.matte << " 1/" << n);
      const std::string out = dir / ("preview" + std::to_string(n) + ".png");
      r = RunFxhost(With(args, {"--downsample", std::to_string(n), "--out", out}));
      ASSERT_EQ(r.code, 0) << r.err;
      const Difference d = Compare(Read(out), BoxDownsample(full, n));
      EXPECT_LE(d.mean, mean);
      EXPECT_LE(d.off, share);
      RecordProperty("mean" + std::to_string(n), std::to_string(d.mean));
    }
  }
}

// A matte whose alpha is `shape` (full inside, zero outside).
void WriteShapeMatte(const std::string& path, std::int32_t w, std::int32_t h,
                     const ostra::test::Shape& shape) {
  Image m = BlankImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SamplesAt(m, x, y)[3] = shape.Inside(x, y) ? 255 : 0;
  Write(path, m);
}

// The Organic layout over hard-edged mattes (rectangles at odd offsets, a
// disc, a word in block letters), whose edges the reduced matte blurs: the
// preview is still the full render reduced, up to stamp edges, by the bar
// the layer's own alpha meets above.
TEST(CliPreview, OrganicOverHardEdgedMattesIsTheFullRenderReduced) {
  using ostra::test::Shape;
  using ostra::test::ShapeKind;
  struct Case {
    const char* name;
    std::int32_t w, h;
    Shape shape;
    const char* seed;
  } cases[] = {
      {"rectangle", 480, 270, {ShapeKind::kRect, 37, 23, 331, 197}, "1"},
      {"rectangle, odd size", 481, 271, {ShapeKind::kRect, 101, 51, 467, 263}, "2"},
      {"disc", 480, 270, {ShapeKind::kDisc, 241, 133, 101, 0}, "3"},
      {"text", 480, 270, {ShapeKind::kText, 9, 97, 11, 0}, "4"},
      {"text, odd size", 481, 271, {ShapeKind::kText, 27, 61, 9, 0}, "5"},
  };
  double worst[2][2] = {};
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteScene(dir, c.w, c.h);
    WriteShapeMatte(dir / "matte.png", c.w, c.h, c.shape);
    const auto args = With(SceneArgs(dir, c.seed, true), {"--set", "Layout=Organic"});
    RunResult r = RunFxhost(With(args, {"--out", dir / "full.png"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const Image full = Read(dir / "full.png");
    int i = 0;
    for (const auto& [n, mean, share] : {std::tuple{2, 4.0, 0.06}, {4, 8.0, 0.12}}) {
      SCOPED_TRACE(testing::Message() << c.name << " 1/" << n);
      const std::string out = dir / ("preview" + std::to_string(n) + ".png");
      r = RunFxhost(With(args, {"--downsample", std::to_string(n), "--out", out}));
      ASSERT_EQ(r.code, 0) << r.err;
      const Difference d = Compare(Read(out), BoxDownsample(full, n));
      EXPECT_LE(d.mean, mean);
      EXPECT_LE(d.off, share);
      std::printf("  %-20s 1/%d  mean %.2f levels, %.1f %% of pixels off by more than 64\n", c.name,
                  n, d.mean, 100 * d.off);
      worst[i][0] = std::max(worst[i][0], d.mean);
      worst[i][1] = std::max(worst[i][1], d.off);
      ++i;
    }
  }
  for (int i = 0; i < 2; ++i) {
    RecordProperty("worst_mean" + std::to_string(2 << i), std::to_string(worst[i][0]));
    RecordProperty("worst_off" + std::to_string(2 << i), std::to_string(worst[i][1]));
  }
}

// A region of a preview is the crop of the whole preview (the region in
// reduced pixels); the legacy protocol gives the smart one's bytes.
TEST(CliPreview, RegionsAndTheLegacyProtocolGiveTheWholeSmartPreview) {
  ScratchDir dir;
  WriteScene(dir, 301, 203);
  WriteBlockMatte(dir / "matte.png", 301, 203);
  for (const bool matte : {false, true}) {
    const auto args = With(SceneArgs(dir, "9", matte), {"--downsample", "third"});
    RunResult r = RunFxhost(With(args, {"--out", dir / "whole.png", "--raw", dir / "whole.bin"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const Image whole = Read(dir / "whole.png");
    ASSERT_EQ(whole.width, 101);
    ASSERT_EQ(whole.height, 68);
    r = RunFxhost(With(
        args, {"--protocol", "legacy", "--out", dir / "legacy.png", "--raw", dir / "legacy.bin"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir / "legacy.bin"), ReadBytes(dir / "whole.bin"));
    r = RunFxhost(With(args, {"--region", "30,11,90,68", "--out", dir / "part.png"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const Image part = Read(dir / "part.png");
    ASSERT_EQ(part.width, 60);
    ASSERT_EQ(part.height, 57);
    for (int y = 0; y < part.height; ++y)
      for (int x = 0; x < part.width; ++x)
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(part.Sample((std::size_t(y) * 60 + x) * 4 + c),
                    whole.Sample((std::size_t(y + 11) * 101 + x + 30) * 4 + c))
              << "matte " << matte << " at " << x << "," << y;
  }
}

// What any effect is told and lent: the factor, the layer's full size in
// in_data, and every layer it is lent (its own and a layer control's)
// reduced to ceil(size / N), through both protocols.
TEST(CliPreview, EveryEffectIsLentReducedLayersAndToldTheFactor) {
  ScratchDir dir;
  WriteScene(dir, 301, 203);
  const std::string effect = std::string(OSTRA_TEST_EFFECTS) + "/all_params.so";
  struct Case {
    const char* protocol;
    const char* factor;
    const char* want;
  } cases[] = {
      {"legacy", "third", "301 203 1/3 1/3 101 68 22 22\n"},
      {"smart", "third", "301 203 1/3 1/3 101 68 22 22\n"},
      {"legacy", "16", "301 203 1/16 1/16 19 13 4 4\n"},
      {"smart", "2", "301 203 1/2 1/2 151 102 32 32\n"},
      {"legacy", "1", "301 203 1/1 1/1 301 203 64 64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.protocol << " at " << c.factor);
    const std::string report = dir / "frame.txt";
    const RunResult r = RunFxhost({"render", effect, "--layer", dir / "layer.png", "--set",
                                   "Other Layer=" + (dir / "sprite.png"), "--downsample", c.factor,
                                   "--protocol", c.protocol, "--out", dir / "out.png", "--quiet"},
                                  "FXHOST_ALL_PARAMS_FRAME=" + report);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto bytes = ReadBytes(report);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.want);
  }
}

TEST(CliPreview, FactorOneIsTheFullRenderAndBadFactorsAreRefused) {
  ScratchDir dir;
  WriteScene(dir, 64, 48);
  const auto args = SceneArgs(dir, "4", false);
  RunResult r = RunFxhost(With(args, {"--out", dir / "a.png", "--raw", dir / "a.bin"}));
  ASSERT_EQ(r.code, 0) << r.err;
  r = RunFxhost(With(args, {"--downsample", "1", "--out", dir / "b.png", "--raw", dir / "b.bin"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir / "a.bin"), ReadBytes(dir / "b.bin"));
  r = RunFxhost(With(args, {"--downsample", "17", "--out", dir / "c.png"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--downsample must be"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "c.png"));
}

}  // namespace
}  // namespace fxhost::test
