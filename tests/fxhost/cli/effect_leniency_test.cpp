// What third-party effects do that a host lets pass, through the command
// line with the faulty test effect (FXHOST_FAKE): a null handle's size, the
// 8-bit premultiply_color on deep worlds, worlds left for the host to free.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

struct LenientCase {
  const char* name;
  const char* mode;  // FXHOST_FAKE
  bool info;         // `info` instead of a render
  const char* warning;
};
void PrintTo(const LenientCase& c, std::ostream* os) { *os << c.name; }

const LenientCase kLenientCases[] = {
    // The size of the still-null sequence data, asked for in PARAMS_SETUP.
    {"null_handle_size_info", "null_handle_size", true, nullptr},
    {"null_handle_size_render", "null_handle_size", false, nullptr},
    // A world made with new_world and never disposed: freed at set-down
    // with a warning; the picture stays written.
    {"world_left", "leak_world", false,
     "fxhost: warning: 1 world(s) the effect made were never disposed; the host freed them\n"},
};

class CliLenient : public ::testing::TestWithParam<LenientCase> {};

TEST_P(CliLenient, RunsAsAHostWould) {
  const LenientCase& c = GetParam();
  ScratchDir dir;
  const fs::path fake = InstallFakeEffect(dir);
  const std::vector<std::string> args =
      c.info
          ? std::vector<std::string>{"info", fake}
          : std::vector<std::string>{
                "render", fake, "--layer", Fix("layer.png"), "--out", dir / "out.png", "--quiet"};
  const RunResult r = RunFxhost(args, std::string("FXHOST_FAKE=") + c.mode);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, c.warning ? c.warning : "");
  if (!c.info) {
    EXPECT_TRUE(fs::exists(dir / "out.png"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliLenient, ::testing::ValuesIn(kLenientCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The raw output's samples (alpha, red, green, blue per pixel) on 0..255.
std::vector<double> Samples255(const std::string& path, int depth) {
  const std::vector<std::uint8_t> b = ReadBytes(path);
  std::vector<double> v;
  const std::size_t size = depth == 8 ? 1 : depth == 16 ? 2 : 4;
  for (std::size_t i = 0; i + size <= b.size(); i += size) {
    if (depth == 8) {
      v.push_back(b[i]);
    } else if (depth == 16) {
      std::uint16_t s;
      std::memcpy(&s, &b[i], 2);
      v.push_back(s * 255.0 / 32768.0);
    } else {
      float f;
      std::memcpy(&f, &b[i], 4);
      v.push_back(f * 255.0);
    }
  }
  return v;
}

// premultiply_color with its 8-bit colour on a 16-bit or float world takes
// the colour converted as layers are: the picture matches the 8-bit one.
TEST(CliLenient, PremultiplyColorOfAn8BitColourAtEveryDepth) {
  ScratchDir dir;
  const fs::path fake = InstallFakeEffect(dir);
  std::vector<double> at8;
  for (int depth : {8, 16, 32}) {
    SCOPED_TRACE(depth);
    const std::string raw = dir / ("out" + std::to_string(depth) + ".bin");
    const RunResult r =
        RunFxhost({"render", fake, "--layer", Fix("layer.png"), "--depth", std::to_string(depth),
                   "--out", dir / "out.png", "--raw", raw, "--quiet"},
                  "FXHOST_FAKE=premultiply_color");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<double> v = Samples255(raw, depth);
    if (depth == 8) {
      at8 = v;
      continue;
    }
    ASSERT_EQ(v.size(), at8.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      ASSERT_LE(std::abs(v[i] - at8[i]), 1.0) << "sample " << i;
  }
  // The matte's colour shows where the layer is transparent: its right
  // third (the last pixel of the first row here).
  ASSERT_EQ(at8.size(), 48u * 32 * 4);
  const std::vector<double> last(at8.begin() + 47 * 4, at8.begin() + 48 * 4);
  EXPECT_EQ(last, (std::vector<double>{0, 40, 128, 220}));
}

}  // namespace
}  // namespace fxhost::test
