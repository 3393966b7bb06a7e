// The plug-in's bands through fxhost's render pool give the bytes of one
// thread with any number of threads and on any kernel set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fxhost/images/codecs.h"
#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

// A layer tall enough for many bands, written as a PNG.
void WriteLayer(const std::string& path) {
  // 160 x 420 pixels of 8-bit RGBA, four bytes each, so rgba8 holds 268800 bytes.
  Image img;
  img.width = 160;
  img.height = 420;
  img.rgba8.resize(std::size_t(img.width) * img.height * 4);
  // i steps over whole pixels, and pixel index i/4 gives the column and row: i = 644 is pixel 161,
  // column 1 of row 1. Red follows the column (at most 159, so it fits a byte) and green the row
  // modulo 256. Alpha is opaque left of column 120 and clear on the 40 columns right of it, so the
  // bands meet both kinds of pixel.
  for (std::size_t i = 0; i < img.rgba8.size(); i += 4) {
    const std::size_t x = (i / 4) % 160, y = (i / 4) / 160;
    img.rgba8[i] = std::uint8_t(x);
    img.rgba8[i + 1] = std::uint8_t(y % 256);
    img.rgba8[i + 2] = 60;
    img.rgba8[i + 3] = std::uint8_t(x < 120 ? 255 : 0);
  }
  std::string error;
  // An ASSERT in a void helper returns only from WriteLayer, not from the calling test.
  ASSERT_TRUE(WritePng(path, img, &error)) << error;
}

TEST(CliBands, AnyThreadCountAndKernelSetGiveTheSameBytes) {
  const ScratchDir dir;
  WriteLayer(dir / "layer.png");
  for (const char* depth : {"8", "16", "32"}) {
    SCOPED_TRACE(depth);
    // Renders with the shared arguments plus extra, expecting exit 0 and no warning. Returns the
    // raw bytes, or an empty vector when no raw file of exactly that name exists.
    auto render = [&](const std::vector<std::string>& extra, const std::string& name) {
      std::vector<std::string> args = {"render",  kPlugin,
                                       "--layer", dir / "layer.png",
                                       "--set",   "PNG Layer=" + Fix("sprite.png"),
                                       "--set",   "PNG Count=300",
                                       "--set",   "PNG Size=45",
                                       "--set",   "Max Rotation (deg)=150",
                                       "--depth", depth,
                                       "--out",   dir / (name + ".png"),
                                       "--raw",   dir / (name + ".bin")};
      args.insert(args.end(), extra.begin(), extra.end());
      const RunResult r = RunFxhost(args);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
      const std::string raw = dir / (name + ".bin");
      return fs::exists(raw) ? ReadBytes(raw) : std::vector<std::uint8_t>{};
    };
    // The one-thread render is the reference. It must not be empty, or every later comparison
    // could pass on two empty vectors.
    const auto one = render({"--frame-threads", "1"}, "one");
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(render({"--frame-threads", "4"}, "four"), one);
    // Frames at once, each in bands, on one pool.
    render({"--frame-threads=3", "--frames", "0-3", "--threads", "2"}, "seq_%d");
    for (int f = 0; f <= 3; ++f)
      EXPECT_EQ(ReadBytes(dir / ("seq_" + std::to_string(f) + ".bin")), one) << f;
    // Every render path and kernel set the plug-in knows, and a name it
    // does not (the default kept).
    for (const char* kernels : {"plain", "portable", "sse2", "avx2", "neon", "mmx"})
      EXPECT_EQ(render({"--env", std::string("OSTRAFELWINDER_RENDER_PATH=") + kernels,
                        "--frame-threads", "3"},
                       kernels),
                one)
          << kernels;
  }
}

TEST(CliBands, BadThreadCountsAndEnvironmentsAreRefused) {
  const ScratchDir dir;
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--frame-threads", "0"},
                                              {"--frame-threads", "x"},
                                              {"--env", "OSTRAFELWINDER_RENDER_PATH"},
                                              {"--env", ""}}) {
    std::vector<std::string> args = {"render",         kPlugin, "--layer",
                                     Fix("layer.png"), "--out", dir / "o.png"};
    args.insert(args.end(), bad.begin(), bad.end());
    const RunResult r = RunFxhost(args);
    // Each bad option must exit 1, name itself in stderr and leave no output file. For the empty
    // --env value, bad[1] prints as nothing.
    EXPECT_EQ(r.code, 1) << bad[0] << " " << bad[1];
    EXPECT_NE(r.err.find(bad[0]), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "o.png"));
  }
}

}  // namespace
}  // namespace fxhost::test
