// The fxhost command line end to end, through the built plug-in: `info`,
// reference scenes whose output bytes are pinned, sequences and threads,
// and every way a command line or an image can be bad.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

TEST(CliInfo, ListsThePiplAndTheControls) {
  const RunResult r = RunFxhost({"info", kPlugin});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const char* expected[] = {
      "Name          Ostrafel\n",
      "Category      Sample Plug-ins\n",
      "Match name    ADBE Ostrafelw\n",
      "Version       5.6.0 develop build 1 (0x002B0001)\n",
      "PiPL version  2.0\n",
      "API version   13.28\n",
      "Flags         0x02000404 (NON_PARAM_VARY PIX_INDEPENDENT DEEP_COLOR_AWARE)\n",
      "Flags 2       0x08001400 (SUPPORTS_SMART_RENDER FLOAT_COLOR_AWARE "
      "SUPPORTS_THREADED_RENDERING)\n",
      "Controls (num_params 17)\n",
      "  1  PNG Layer               layer           -                -                none      "
      "-\n",
      "  2  Matte Layer             layer           -                -                none      "
      "-\n",
      "  3  PNG Count               integer slider  1 .. 1000        1 .. 1000        10        "
      "-\n",
      "  4  PNG Size                float slider    10 .. 500        10 .. 500        100       "
      "1\n",
      "  5  Random Seed             integer slider  0 .. 9999        0 .. 9999        42        "
      "-\n",
      "  6  Max Rotation (deg)      float slider    0 .. 180         0 .. 180         0         "
      "1\n",
      "  7  X Offset                float slider    -2000 .. 2000    -2000 .. 2000    0         "
      "1\n",
      "  8  Y Offset                float slider    -2000 .. 2000    -2000 .. 2000    0         "
      "1\n",
      "  9  Global Rotation (deg)   float slider    -180 .. 180      -180 .. 180      0         "
      "1\n",
      " 10  Global Scale            float slider    0.1 .. 5         0.1 .. 5         1         "
      "2\n",
      " 11  Sampling                popup           1 .. 2           -                1 (Sharp)  "
      "-  choices Sharp|Smooth\n",
      " 12  Keep Aspect             checkbox        on/off           -                off       "
      "-\n",
      " 13  Layout                  popup           1 .. 2           -                1 (Grid)  "
      "-  choices Grid|Organic\n",
      " 14  Size Variation (%)      float slider    0 .. 100         0 .. 100         0         "
      "1\n",
      " 15  Opacity Variation (%)   float slider    0 .. 100         0 .. 100         0         "
      "1\n",
      " 16  Turn Stamps With Scatter  checkbox        on/off           -                off       "
      "-\n",
  };
  for (const char* line : expected) EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

// --- Reference scenes ------------------------------------------------------------------
//
// The output bytes (--raw) of each scene are pinned: FNV-1a 64 of the file.
// The renderer's output is meant never to change; a changed pin is a
// regression unless the picture was meant to change. Every scene is rendered
// on the reference path (the plug-in's OSTRAFELWINDER_RENDER_PATH=plain,
// through --env) and on the default path: same bytes.

// The plug-in's environment for its reference render path.
const char* const kPlainPath = "OSTRAFELWINDER_RENDER_PATH=plain";

struct Scene {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::uint64_t> pins;  // one per frame
};
void PrintTo(const Scene& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Base() {
  return {"--layer", Fix("layer.png"), "--set", "PNG Count=40",
          "--set",   "PNG Size=12",    "--set", "Max Rotation (deg)=90"};
}
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}
std::vector<std::string> Matte() {
  return With(Base(),
              {"--set", "PNG Layer=" + Fix("sprite.png"), "--set",
               "Matte Layer=" + Fix("matte.png"), "--set", "Random Seed=5", "--set",
               "Global Rotation (deg)=30", "--set", "Global Scale=1.3", "--set", "X Offset=3.7"});
}

const std::vector<Scene>& Scenes() {
  static const std::vector<Scene> scenes = {
      {"no_sprite_8bit", Base(), {0xc293ce7467849525ull}},
      {"sprite_without_matte_8bit",
       With(Base(), {"--set", "PNG Layer=" + Fix("sprite.png")}),
       {0x7ad8eae0872bd6c8ull}},
      {"matte_8bit", Matte(), {0xd029efa2bbbde5e8ull}},
      {"matte_16bit", With(Matte(), {"--depth", "16"}), {0x5bb2e2e5c9392549ull}},
      {"matte_float", With(Matte(), {"--depth", "32"}), {0xa9c531855128b02bull}},
      {"png16_layer_16bit",
       {"--layer", Fix("layer16.png"), "--set", "PNG Layer=" + Fix("sprite.png"), "--depth", "16"},
       {0xb2fcf4c26a4bb045ull}},
      // A hold key: seed 3 on frames 0-1, 9 on frames 2-3, so the picture
      // changes at frame 2 only.
      {"animated_seed",
       With(Base(), {"--set", "PNG Layer=" + Fix("sprite.png"), "--set", "Random Seed=3@0:hold,9@2",
                     "--frames", "0-3"}),
       {0x61af049a492921c6ull, 0x61af049a492921c6ull, 0xf202bc802f4230e8ull,
        0xf202bc802f4230e8ull}},
      // The two later controls, by name and choice, at every depth (the
      // layer itself, 48 x 32, as a sprite that is not square); the default
      // choices give the first scenes' bytes (matte_8bit).
      {"smooth_8bit", With(Matte(), {"--set", "Sampling=Smooth"}), {0x9087bfee08524ad0ull}},
      {"smooth_keep_aspect_16bit",
       With(Matte(), {"--set", "PNG Layer=" + Fix("layer.png"), "--set", "Sampling=smooth", "--set",
                      "Keep Aspect=on", "--depth", "16"}),
       {0x90e67ef4df65411full}},
      {"sharp_keep_aspect_float",
       With(Matte(), {"--set", "PNG Layer=" + Fix("layer.png"), "--set", "Keep Aspect=true",
                      "--depth", "32"}),
       {0x823fd611b207a37eull}},
      {"defaults_named_8bit",
       With(Matte(), {"--set", "Sampling=Sharp", "--set", "Keep Aspect=off"}),
       {0xd029efa2bbbde5e8ull}},
      // Per-stamp variation and stamps turning with the scatter, sharp and
      // smooth, squares and rectangles, at every depth; all three set to
      // their defaults give matte_8bit's bytes.
      {"varied_8bit",
       With(Matte(), {"--set", "Size Variation (%)=60", "--set", "Opacity Variation (%)=45",
                      "--set", "Turn Stamps With Scatter=on"}),
       {0xc879b7a24b5e7e95ull}},
      {"varied_smooth_keep_aspect_16bit",
       With(Matte(), {"--set", "PNG Layer=" + Fix("layer.png"), "--set", "Sampling=Smooth", "--set",
                      "Keep Aspect=on", "--set", "Size Variation (%)=80", "--set",
                      "Opacity Variation (%)=100", "--depth", "16"}),
       {0x35258e261061b37full}},
      {"varied_turned_float",
       With(Matte(), {"--set", "Size Variation (%)=35.5", "--set", "Turn Stamps With Scatter=on",
                      "--depth", "32"}),
       {0x3d441b241aacbef5ull}},
      {"variation_defaults_named_8bit",
       With(Matte(), {"--set", "Size Variation (%)=0", "--set", "Opacity Variation (%)=0", "--set",
                      "Turn Stamps With Scatter=off"}),
       {0xd029efa2bbbde5e8ull}},
      // The Organic layout at every depth, smooth, as a preview, and
      // without a matte (the layer's own alpha); "Layout=Grid" gives the
      // first scenes' bytes.
      {"organic_8bit", With(Matte(), {"--set", "Layout=Organic"}), {0x61ba25ba0fa1d90cull}},
      {"organic_smooth_16bit",
       With(Matte(), {"--set", "Layout=organic", "--set", "Sampling=Smooth", "--depth", "16"}),
       {0xe7a5b974cf2ca13aull}},
      {"organic_float",
       With(Matte(), {"--set", "Layout=Organic", "--depth", "32"}),
       {0xd99d04f7a258fed3ull}},
      {"organic_preview_8bit",
       With(Matte(), {"--set", "Layout=Organic", "--set", "PNG Count=200", "--downsample", "2"}),
       {0x510b11fc8edd1909ull}},
      {"organic_without_matte_8bit",
       With(Base(), {"--set", "PNG Layer=" + Fix("sprite.png"), "--set", "Layout=Organic"}),
       {0x06b0875347295adcull}},
      {"grid_named_8bit", With(Matte(), {"--set", "Layout=Grid"}), {0xd029efa2bbbde5e8ull}},
      // Organic stamps varied: each point keeps its own size and opacity.
      {"organic_varied_smooth_8bit",
       With(Matte(), {"--set", "Layout=Organic", "--set", "Sampling=Smooth", "--set",
                      "Size Variation (%)=70", "--set", "Opacity Variation (%)=60", "--set",
                      "Turn Stamps With Scatter=on", "--set", "Global Rotation (deg)=40"}),
       {0x151db9ea190ca3f2ull}},
  };
  return scenes;
}

class CliScene : public ::testing::TestWithParam<std::tuple<Scene, bool>> {};

TEST_P(CliScene, OutputMatchesItsPin) {
  const auto& [scene, plain] = GetParam();
  ScratchDir dir;
  auto args = With({"render", kPlugin}, scene.args);
  args = With(args, {"--out", dir / "out_%02d.png", "--raw", dir / "out_%02d.bin"});
  if (plain) args = With(args, {"--env", kPlainPath});
  const RunResult r = RunFxhost(args);
  ASSERT_EQ(r.code, 0) << r.err;
  // No progress when not on a terminal: only the summary line.
  EXPECT_EQ(r.err.rfind("fxhost: rendered ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  for (std::size_t i = 0; i < scene.pins.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "out_%02zu", i);
    EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".png")));
    const std::uint64_t h = FileHash(dir / (std::string(name) + ".bin"));
    EXPECT_EQ(h, scene.pins[i]) << "frame " << i << std::hex << ": 0x" << h << "ull";
  }
}

INSTANTIATE_TEST_SUITE_P(Pinned, CliScene,
                         ::testing::Combine(::testing::ValuesIn(Scenes()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_plain" : "_default");
                         });

// The most ordinary sprite: a white disc with anti-aliased edges in straight
// colour, stamped once over an opaque dark-blue layer. Every pixel must be
// the straight-colour composite of white at one alpha over the blue, the
// same alpha for every channel; the edge pixels lie strictly between the
// two colours, and the middle is white.
TEST(CliRender, AntiAliasedWhiteDiscBlendsIntoTheLayer) {
  const unsigned bg[3] = {20, 30, 90};  // navy.png
  for (bool plain : {false, true}) {
    ScratchDir dir;
    std::vector<std::string> args = {"render",  kPlugin,
                                     "--layer", Fix("navy.png"),
                                     "--set",   "PNG Layer=" + Fix("white_disc.png"),
                                     "--set",   "Matte Layer=" + Fix("centre_matte.png"),
                                     "--set",   "PNG Count=1",
                                     "--set",   "PNG Size=24",
                                     "--out",   dir / "o.png",
                                     "--raw",   dir / "o.bin"};
    if (plain) args = With(args, {"--env", kPlainPath});
    const RunResult r = RunFxhost(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::uint8_t> px = ReadBytes(dir / "o.bin");
    ASSERT_EQ(px.size(), 64u * 64 * 4);
    int edge = 0, white = 0;
    for (std::size_t i = 0; i < px.size(); i += 4) {
      SCOPED_TRACE("pixel " + std::to_string(i / 4) + (plain ? " plain" : ""));
      ASSERT_EQ(px[i], 255);  // over an opaque layer, alpha stays 255
      // The sprite alpha a that gives this red; green and blue must agree.
      int a = -1;
      for (unsigned t = 0; t < 256 && a < 0; ++t) {
        bool all = true;
        for (int c = 0; c < 3; ++c)
          all = all && px[i + 1 + c] == (255 * t + bg[c] * (255 - t) + 127) / 255;
        if (all) a = static_cast<int>(t);
      }
      ASSERT_GE(a, 0) << "(" << +px[i + 1] << ", " << +px[i + 2] << ", " << +px[i + 3]
                      << ") is no blend of white over the layer";
      edge += a > 0 && a < 255;
      white += a == 255;
    }
    EXPECT_GE(edge, 30);  // the rim of a disc of radius 9.75
    EXPECT_GE(white, 200);
  }
}

// The per-frame protocol gives every pinned scene's bytes (float has no
// per-frame render).
TEST(CliRender, LegacyProtocolGivesThePinnedBytes) {
  for (const Scene& scene : Scenes()) {
    if (std::string(scene.name).find("float") != std::string::npos) continue;
    SCOPED_TRACE(scene.name);
    ScratchDir dir;
    auto args = With({"render", kPlugin, "--protocol", "legacy"}, scene.args);
    args = With(args, {"--out", dir / "out_%02d.png", "--raw", dir / "out_%02d.bin"});
    const RunResult r = RunFxhost(args);
    ASSERT_EQ(r.code, 0) << r.err;
    for (std::size_t i = 0; i < scene.pins.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "out_%02zu.bin", i);
      EXPECT_EQ(FileHash(dir / name), scene.pins[i]) << "frame " << i;
    }
  }
}

// A region renders that rectangle (within the layer) of the whole picture.
TEST(CliRender, RegionIsTheRectangleOfTheWholeRender) {
  ScratchDir dir;
  const auto base = With({"render", kPlugin}, Matte());
  ASSERT_EQ(RunFxhost(With(base, {"--out", dir / "whole.png", "--raw", dir / "whole.bin"})).code,
            0);
  const RunResult r = RunFxhost(
      With(base, {"--region", "40,-4,60,9", "--out", dir / "part.png", "--raw", dir / "part.bin"}));
  ASSERT_EQ(r.code, 0) << r.err;
  // 48 x 32 layer: the part is columns 40..47 of rows 0..8, 4 bytes a pixel.
  const auto whole = ReadBytes(dir / "whole.bin");
  std::vector<std::uint8_t> want;
  for (int y = 0; y < 9; ++y)
    want.insert(want.end(), whole.begin() + (y * 48 + 40) * 4, whole.begin() + (y * 48 + 48) * 4);
  EXPECT_EQ(ReadBytes(dir / "part.bin"), want);
  EXPECT_TRUE(fs::exists(dir / "part.png"));
}

TEST(CliRender, RawOutputIsTheWorldPacked) {
  ScratchDir dir;
  for (const char* depth : {"8", "16", "32"}) {
    const RunResult r = RunFxhost(
        With({"render", kPlugin},
             With(Base(), {"--depth", depth, "--out", dir / "o.png", "--raw", dir / "o.bin"})));
    ASSERT_EQ(r.code, 0) << r.err;
    // 48 x 32 pixels, four channels, 1, 2 or 4 bytes each.
    EXPECT_EQ(ReadBytes(dir / "o.bin").size(), 48u * 32 * 4 * (std::stoi(depth) / 8));
  }
}

// An animated scene's frames rendered four at once have the bytes of the
// frames rendered one after another (bands on threads: bands_test.cpp).
TEST(CliRender, AnimatedSceneGivesTheSameBytesWithFramesAtOnce) {
  ScratchDir dir;
  auto args = With({"render", kPlugin}, With(Matte(), {"--set", "Random Seed=1@0,7@3", "--set",
                                                       "Y Offset=-5@0,5@5", "--frames", "0-9"}));
  std::vector<std::uint64_t> hashes[2];
  for (int run = 0; run < 2; ++run) {
    const std::string name = dir / (std::to_string(run) + "_");
    const RunResult r = RunFxhost(With(args, {"--threads", run == 0 ? "1" : "4", "--out",
                                              name + "%d.png", "--raw", name + "%d.bin"}));
    ASSERT_EQ(r.code, 0) << r.err;
    for (int f = 0; f <= 9; ++f) hashes[run].push_back(FileHash(name + std::to_string(f) + ".bin"));
  }
  EXPECT_EQ(hashes[1], hashes[0]);
}

// Keys reach the effect as a host plays them (the arithmetic is
// base/keyframes_test's): an integer slider's interpolated value rounded, a
// float slider's as it is, a VALUE@FRAME:hold key held. Each keyed frame
// renders as the constant it stands for.
TEST(CliKeys, KeyedFramesRenderAsTheirValues) {
  ScratchDir dir;
  const struct {
    const char* keyed;
    int frame;
    const char* constant;
  } cases[] = {
      {"PNG Count=20@0,10@4", 1, "PNG Count=18"},
      {"PNG Count=10@0:hold,20@4", 3, "PNG Count=10"},
      {"Global Scale=1@0,2@4", 1, "Global Scale=1.25"},
  };
  const auto args =
      With({"render", kPlugin}, With(Base(), {"--set", "PNG Layer=" + Fix("sprite.png")}));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keyed) + " at " + std::to_string(c.frame));
    const std::string f = std::to_string(c.frame);
    RunResult r = RunFxhost(With(
        args, {"--set", c.keyed, "--frames", f, "--out", dir / "k%d.png", "--raw", dir / "k.bin"}));
    ASSERT_EQ(r.code, 0) << r.err;
    r = RunFxhost(
        With(args, {"--set", c.constant, "--out", dir / "c.png", "--raw", dir / "c.bin"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FileHash(dir / "k.bin"), FileHash(dir / "c.bin"));
  }
}

TEST(CliRender, TimePrintsOneLinePerFrame) {
  ScratchDir dir;
  const RunResult r = RunFxhost(
      With({"render", kPlugin, "--time", "--frames", "0-2", "--out", dir / "t%d.png"}, Base()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4);  // and the summary
  EXPECT_NE(r.err.find("frame 2 rendered in"), std::string::npos);
  const RunResult q = RunFxhost(
      With({"render", kPlugin, "--quiet", "--frames", "0-2", "--out", dir / "q%d.png"}, Base()));
  ASSERT_EQ(q.code, 0) << q.err;
  EXPECT_EQ(q.err, "");
}

// --compression and --quality per output format: what a format takes is
// written (a stored PNG is larger than the default one; the pixels are the
// same), anything else is refused before rendering with what it takes.
TEST(CliRender, CompressionIsCheckedPerFormat) {
  ScratchDir dir;
  struct Case {
    std::string out;
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  std::vector<Case> cases = {
#ifdef FXHOST_HAVE_PNG_STRIPES
      {"level0.png", {"--compression", "0"}, 0, ""},
      {"level9.png", {"--compression", "9"}, 0, ""},
      {"bad.png", {"--compression", "10"}, 1, "a zlib level from 0 to 9"},
      {"bad.png", {"--compression", "zip"}, 1, "a zlib level from 0 to 9"},
#else
      {"level0.png", {"--compression", "0"}, 1, "needs the Linux build"},
#endif
      {"q.png", {"--quality", "80"}, 1, "--quality applies to JPEG outputs only"},
      {"q.jpg", {"--quality", "101"}, 1, "--quality must be a whole number from 1 to 100"},
      {"c.jpg", {"--compression", "zip"}, 1, "JPEG outputs take --quality"},
  };
#ifdef FXHOST_HAVE_OIIO
  cases.push_back({"piz.exr", {"--compression", "piz"}, 0, ""});
  cases.push_back({"lzw.exr", {"--compression", "lzw"}, 1, "none, zip, zips, piz, dwaa, dwab"});
  cases.push_back({"lzw.tif", {"--compression", "lzw"}, 0, ""});
  cases.push_back({"q.jpg", {"--quality", "60"}, 0, ""});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out + " " + c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"render", kPlugin, "--out", dir / c.out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunFxhost(With(args, Base()));
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(dir / c.out), c.code == 0);
  }
#ifdef FXHOST_HAVE_PNG_STRIPES
  ASSERT_EQ(RunFxhost(With({"render", kPlugin, "--out", dir / "default.png"}, Base())).code, 0);
  EXPECT_GT(fs::file_size(dir / "level0.png"), fs::file_size(dir / "default.png"));
  Image stored, packed;
  std::string error;
  ASSERT_TRUE(ReadPng(dir / "level0.png", &stored, &error)) << error;
  ASSERT_TRUE(ReadPng(dir / "level9.png", &packed, &error)) << error;
  ASSERT_FALSE(stored.rgba8.empty());
  EXPECT_EQ(stored.rgba8, packed.rgba8);
#endif
}

// On a terminal a sequence shows its progress (a pseudo-terminal from
// util-linux's `script` stands in for one); elsewhere it stays quiet, as the
// pinned scenes above check.
TEST(CliRender, ProgressShowsOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no `script`";
  ScratchDir dir;
  std::string cmd = "'" + kFxhost + "' render '" + kPlugin + "' --layer '" + Fix("layer.png") +
                    "' --frames 0-3 --out '" + (dir / "p%d.png") + "'";
  const std::string full = "script -qec \"" + cmd + "\" /dev/null > '" + (dir / "tty.txt") + "'";
  ASSERT_EQ(std::system(full.c_str()), 0);
  const auto text = ReadBytes(dir / "tty.txt");
  const std::string shown(text.begin(), text.end());
  EXPECT_NE(shown.find("rendered 4/4 frames, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" frames/s, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
}

// --- Failures ------------------------------------------------------------------------

struct BadCase {
  BadCase(const char* n, std::vector<std::string> a, int c, std::string m,
          std::vector<std::string> k = {})
      : name(n), args(std::move(a)), code(c), message(std::move(m)), kept(std::move(k)) {}
  const char* name;
  std::vector<std::string> args;  // "@P" is the plug-in, "@D/" the scratch directory
  int code;
  std::string message;            // expected in stderr
  std::vector<std::string> kept;  // files left in the scratch directory
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Render(std::vector<std::string> more) {
  return With(With({"render", "@P"}, Base()), With(more, {"--out", "@D/out.png"}));
}

const std::vector<BadCase>& BadCases() {
  static const std::vector<BadCase> cases = {
      {"no_arguments", {}, 1, "usage:"},
      {"unknown_command", {"frobnicate"}, 1, "unknown command \"frobnicate\""},
      {"unknown_option", Render({"--bogus"}), 1, "unknown option \"--bogus\""},
      {"missing_value", {"render", "@P", "--layer"}, 1, "--layer needs a value"},
      {"no_layer", {"render", "@P", "--out", "@D/out.png"}, 1, "render needs --layer"},
      {"no_out", {"render", "@P", "--layer", Fix("layer.png")}, 1, "render needs --out"},
      {"info_without_plugin", {"info"}, 1, "takes exactly one PLUGIN"},
      {"unknown_control", Render({"--set", "Nope=1"}), 1,
       "unknown control \"Nope\"; the controls are \"PNG Layer\", \"Matte Layer\", \"PNG Count\""},
      {"set_without_value", Render({"--set", "PNG Count"}), 1, "expected \"NAME=VALUE\""},
      {"integer_out_of_range", Render({"--set", "PNG Count=5000"}), 1,
       "\"PNG Count\" must be between 1 and 1000 (got 5000)"},
      {"float_out_of_range", Render({"--set", "Global Scale=0.05"}), 1,
       "\"Global Scale\" must be between 0.1 and 5 (got 0.05)"},
      {"animated_value_out_of_range", Render({"--set", "Random Seed=1@0,10000@5"}), 1,
       "\"Random Seed\" must be between 0 and 9999 (got 10000)"},
      {"integer_not_whole", Render({"--set", "PNG Count=2.5"}), 1, "takes a whole number"},
      {"float_not_a_number", Render({"--set", "PNG Size=big"}), 1, "takes a number"},
      {"two_keys_at_one_frame", Render({"--set", "PNG Size=20@3,30@3"}), 1, "two keys at frame 3"},
      {"bad_depth", Render({"--depth", "12"}), 1, "--depth must be 8, 16 or 32"},
      {"bad_frames", Render({"--frames", "3-1"}), 1, "--frames must be A-B"},
      {"bad_threads", Render({"--threads", "0"}), 1, "--threads must be between 1 and 256"},
      {"sequence_without_pattern", Render({"--frames", "0-2"}), 1,
       "needs output names with a frame number"},
      {"bad_pattern", With(Render({}), {"--out", "@D/o_%s.png"}), 1, "only %d, %Nd or %0Nd"},
      {"bad_fault", Render({"--fail", "nothing:1"}), 1, "expected CALLBACK:N[:ERROR]"},
      {"missing_plugin", {"info", "@D/none.so"}, 3, "cannot load @D/none.so: no such file"},
      {"plugin_is_an_image", {"info", Fix("layer.png")}, 3, "not a loadable plug-in"},
      {"layer_missing", With({"render", "@P", "--layer", "@D/none.png"}, {"--out", "@D/out.png"}),
       2, "cannot read @D/none.png: No such file or directory"},
      {"layer_not_png", With({"render", "@P", "--layer", Fix("broken.png")}, {"--out", "@D/o.png"}),
       2, "broken.png: not a valid PNG"},
      {"layer_truncated",
       With({"render", "@P", "--layer", Fix("truncated.png")}, {"--out", "@D/o.png"}), 2,
       "truncated.png: not a valid PNG"},
      {"layer_corrupt_crc",
       With({"render", "@P", "--layer", Fix("bad_crc.png")}, {"--out", "@D/o.png"}), 2,
       "bad_crc.png: not a valid PNG: invalid chunk checksum"},
      {"sprite_not_png", Render({"--set", "PNG Layer=" + Fix("broken.png")}), 2,
       "cannot read " + Fix("broken.png") + ": not a valid PNG"},
      {"plugin_error_in_render", Render({"--fail", "checkout_output:1:77"}), 4,
       "frame 0: SMART_RENDER returned error 77"},
      {"plugin_error_in_setup",
       {"info", "@P", "--fail", "add_param:4:77"},
       4,
       "set-up failed: PARAMS_SETUP returned error 77 (after 3 parameter(s) were added)"},
      // A failure stops the run and keeps the frames finished before it.
      {"plugin_error_in_sequence",
       With(Render({"--frames", "0-3", "--fail", "checkout_param:33:77"}), {"--out", "@D/o%d.png"}),
       4,
       "frame 2: SMART_RENDER returned error 77",
       {"o0.png", "o1.png"}},
      {"plugin_error_late_in_long_sequence",
       With(Render({"--frames", "0-9", "--fail", "checkout_param:149:77"}),
            {"--out", "@D/o%d.png"}),
       4,
       "frame 9: SMART_RENDER returned error 77",
       {"o0.png", "o1.png", "o2.png", "o3.png", "o4.png", "o5.png", "o6.png", "o7.png", "o8.png"}},
      {"write_fails_in_sequence",
       With(Render({"--frames", "0-3", "--fail", "write:3"}), {"--out", "@D/o%d.png"}),
       6,
       "frame 2: cannot write @D/o2.png: No space left on device",
       {"o0.png", "o1.png"}},
      {"unwritable_extension", With(Render({}), {"--out", "@D/out.bmp"}), 1,
       "cannot write .bmp files; fxhost writes .png, .exr, .tif, .tiff, .jpg, .jpeg"},
      {"no_extension", With(Render({}), {"--out", "@D/out"}), 1, "it has no extension"},
      {"jpeg_deep", With(Render({"--depth", "16"}), {"--out", "@D/out.jpg"}), 1,
       "JPEG holds 8 bits per channel"},
      {"bad_key_frame", Render({"--set", "Random Seed=1@0,50@x"}), 1,
       "key \"50@x\": frame \"x\" is not a whole frame number (FRAME or FRAME:hold)"},
      {"bad_hold_key", Render({"--set", "Random Seed=1@0:hld,50@4"}), 1,
       "key \"1@0:hld\": frame \"0:hld\" is not a whole frame number"},
      {"key_without_frame", Render({"--set", "PNG Size=20@0,30"}), 1, "key \"30\" has no frame"},
      {"flag_with_value", Render({"--reopen=yes"}), 1, "--reopen takes no value"},
      {"bad_alpha", Render({"--alpha", "both"}), 1, "--alpha must be straight or premultiplied"},
      {"bad_fps", Render({"--fps", "0"}), 1, "--fps must be a rate above 0 and at most 1000"},
      {"bad_exr", Render({"--exr", "double"}), 1, "--exr must be half or float"},
      {"layer_sequence_missing_frame",
       With({"render", "@P", "--layer", "@D/none_%02d.png", "--frames", "0-2"},
            {"--out", "@D/o%d.png"}),
       2, "frame 0: cannot read @D/none_00.png: No such file or directory"},
      {"bad_region", Render({"--region", "0,0,4"}), 1, "--region must be L,T,R,B"},
      {"empty_region", Render({"--region", "4,0,4,9"}), 1, "is empty"},
      {"region_beside_the_layer", Render({"--region", "48,0,60,10"}), 1,
       "the region does not overlap the layer's 48x32 pixels"},
      {"region_with_legacy", Render({"--region", "0,0,4,4", "--protocol", "legacy"}), 1,
       "--region needs the smart protocol"},
      {"float_with_legacy", Render({"--depth", "32", "--protocol", "legacy"}), 1,
       "--depth 32 needs the smart protocol"},
      {"bad_protocol", Render({"--protocol", "premiere"}), 1, "--protocol must be smart or legacy"},
      {"unwritable_output", With(Render({}), {"--out", "@D/no/such/dir/out.png"}), 6,
       "cannot write @D/no/such/dir/out.png"},
  };
  return cases;
}

std::string Expand(std::string s, const ScratchDir& dir) {
  for (std::size_t p; (p = s.find("@P")) != std::string::npos;) s.replace(p, 2, kPlugin);
  for (std::size_t p; (p = s.find("@D/")) != std::string::npos;)
    s.replace(p, 3, dir.path().string() + "/");
  return s;
}

class CliBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(CliBad, ExitsWithItsCodeAndMessageAndLeavesNoOutput) {
  const BadCase& c = GetParam();
  ScratchDir dir;
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(Expand(a, dir));
  const RunResult r = RunFxhost(args);
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_NE(r.err.find(Expand(c.message, dir)), std::string::npos) << r.err;
  if (c.code == 2) {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path()))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, c.kept) << "files left behind";
}

INSTANTIATE_TEST_SUITE_P(Cli, CliBad, ::testing::ValuesIn(BadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A faulty effect (FXHOST_FAKE names the fault) through the command line.
struct FakeCase {
  const char* mode;
  int code;
  const char* message;
  bool at_end = false;      // found after the frames: the output is kept
  const char* option = "";  // an extra option of the render
};
void PrintTo(const FakeCase& c, std::ostream* os) { *os << c.mode; }

const FakeCase kFakeCases[] = {
    {"leak_param", 5,
     "host check failed: after SMART_RENDER: 1 layer parameter(s) left checked out"},
    {"bad_ref", 5, "checkout_param was passed an effect_ref that is not the one handed in"},
    {"throw_code", 4, "frame 0: SMART_RENDER threw error 7"},
    {"throw", 4, "frame 0: SMART_RENDER threw an exception: boom"},
    {"wrong_version", 0, "warning: GLOBAL_SETUP: my_version 0x00000001 disagrees"},
    // Found at the effect's end, after its frames are written (and kept, as
    // the finished frames of a failed sequence are).
    {"leak_handle", 5,
     "host check failed: after GLOBAL_SETDOWN: 1 handle(s) the effect made were never disposed",
     true},
    {"setdown_error", 4, "set-down failed: GLOBAL_SETDOWN returned error 4", true},
    // A saved and reopened instance: flattened data opens again, a pointer
    // kept unflattened is refused by the effect before any frame.
    {"sequence_flat", 0, "", false, "--reopen"},
    {"sequence_pointer", 4, "reopening the effect failed: SEQUENCE_RESETUP returned error 512",
     false, "--reopen"},
};

class CliFake : public ::testing::TestWithParam<FakeCase> {};

TEST_P(CliFake, ReportedWithItsExitCode) {
  const FakeCase& c = GetParam();
  ScratchDir dir;
  const fs::path fake = InstallFakeEffect(dir);
  std::vector<std::string> args = {"render",         fake,    "--layer",
                                   Fix("layer.png"), "--out", dir / "out.png"};
  if (*c.option) args.push_back(c.option);
  const RunResult r = RunFxhost(args, std::string("FXHOST_FAKE=") + c.mode);
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(fs::exists(dir / "out.png"), c.code == 0 || c.at_end);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliFake, ::testing::ValuesIn(kFakeCases),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(CliHelp, ListsTheExitCodes) {
  const RunResult r = RunFxhost({"--help"});
  EXPECT_EQ(r.code, 0);
  for (const char* s : {"exit codes:", "  2  an input image", "  6  an output file", "  130, 143"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

TEST(CliHelp, VersionAndHelpOfEachCommand) {
  const RunResult v = RunFxhost({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "fxhost 5.6.0\n");
  const RunResult render = RunFxhost({"render", "--help"});
  EXPECT_EQ(render.code, 0);
  for (const char* s : {"fxhost render PLUGIN", "--skip-existing", "--alpha", "exit codes:"})
    EXPECT_NE(render.out.find(s), std::string::npos) << s;
  const RunResult info = RunFxhost({"info", "--help"});
  EXPECT_EQ(info.code, 0);
  EXPECT_NE(info.out.find("fxhost info PLUGIN"), std::string::npos);
  EXPECT_EQ(info.out.find("--skip-existing"), std::string::npos);
}

}  // namespace
}  // namespace fxhost::test
