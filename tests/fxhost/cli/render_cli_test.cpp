// The render command as someone rendering meets it: float files, frame
// sequences as inputs, resuming, interrupting, a full disk, the matte warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "fxhost/lib/image_formats.h"
#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

std::string Fix(const std::string& name) { return (kFixtures / "fxhost" / name).string(); }

std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The matte scene: sprites with soft edges over a layer with soft alpha.
std::vector<std::string> Scene() {
  return {"render",         kPlugin,        "--layer",
          Fix("layer.png"), "--set",        "PNG Layer=" + Fix("sprite.png"),
          "--set",          "PNG Count=40", "--set",
          "PNG Size=12",    "--set",        "Matte Layer=" + Fix("matte.png")};
}

std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t Finished(const fs::path& dir) {
  const auto names = Files(dir);
  return std::size_t(
      std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] != '.'; }));
}

// An image of the given size and alpha (-1: every alpha in turn), written
// as a PNG.
void WriteFlat(const std::string& path, int w, int h, int alpha) {
  Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    img.rgba[i] = std::uint16_t((i / 4) % 256);
    img.rgba[i + 1] = std::uint16_t((i / 16) % 256);
    img.rgba[i + 2] = 90;
    img.rgba[i + 3] = std::uint16_t(alpha < 0 ? (i / 4) % 256 : alpha);
  }
  std::string error;
  ASSERT_TRUE(WritePng(path, img, &error)) << error;
}

// An EXR written from a render and read back as a layer gives the world's
// values: with no sprite the effect copies its layer, so the second render's
// raw output must equal the first's. Soft alpha makes the premultiplied
// conversion do real work both ways.
TEST(CliExr, WrittenAndReadBackGivesTheWorldValues) {
  ScratchDir dir;
  for (const char* depth : {"8", "16", "32"}) {
    for (const char* type : {"float", "half"}) {
      if (std::string(type) == "half" && std::string(depth) != "8") continue;  // half: 11 bits
      SCOPED_TRACE(std::string(depth) + " " + type);
      const std::string exr = dir / "a.exr";
      RunResult r = RunFxhost(
          Cat(Scene(), {"--depth", depth, "--exr", type, "--out", exr, "--raw", dir / "a.bin"}));
      ASSERT_EQ(r.code, 0) << r.err;
      r = RunFxhost({"render", kPlugin, "--layer", exr, "--depth", depth, "--out", dir / "b.png",
                     "--raw", dir / "b.bin"});
      ASSERT_EQ(r.code, 0) << r.err;
      const auto a = ReadBytes(dir / "a.bin");
      const auto b = ReadBytes(dir / "b.bin");
      ASSERT_EQ(a.size(), b.size());
      if (std::string(depth) != "32") {
        EXPECT_EQ(a, b);
        continue;
      }
      // Float: c × a / a is within an ulp of c; opaque and transparent pixels exact.
      const auto* fa = reinterpret_cast<const float*>(a.data());
      const auto* fb = reinterpret_cast<const float*>(b.data());
      for (std::size_t i = 0; i < a.size() / 16; ++i) {
        const float alpha = fa[i * 4];
        EXPECT_EQ(fa[i * 4], fb[i * 4]) << i;
        for (int c = 1; c < 4; ++c) {
          if (alpha == 1.0f) {
            EXPECT_EQ(fa[i * 4 + c], fb[i * 4 + c]) << i;
          } else if (alpha > 0.0f) {
            EXPECT_NEAR(fa[i * 4 + c], fb[i * 4 + c], 1e-6f) << i;
          }
        }
      }
    }
  }
}

// A TIFF keeps straight colour (unassociated alpha) and 16 bits; a JPEG of an
// 8-bit render loads back as an opaque layer of the same size.
TEST(CliFormats, TiffAndJpegFollowTheExtension) {
  ScratchDir dir;
  for (const char* depth : {"8", "16"}) {
    RunResult r =
        RunFxhost(Cat(Scene(), {"--depth", depth, "--out", dir / "t.tif", "--raw", dir / "t.bin"}));
    ASSERT_EQ(r.code, 0) << r.err;
    r = RunFxhost({"render", kPlugin, "--layer", dir / "t.tif", "--depth", depth, "--out",
                   dir / "u.png", "--raw", dir / "u.bin"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir / "t.bin"), ReadBytes(dir / "u.bin")) << depth;
  }
  ASSERT_EQ(RunFxhost(Cat(Scene(), {"--out", dir / "j.jpg"})).code, 0);
  const RunResult r = RunFxhost({"render", kPlugin, "--layer", dir / "j.jpg", "--out",
                                 dir / "j.png", "--raw", dir / "j.bin"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = ReadBytes(dir / "j.bin");
  ASSERT_EQ(j.size(), 48u * 32 * 4);
  for (std::size_t i = 0; i < j.size(); i += 4) ASSERT_EQ(j[i], 255) << "pixel " << i / 4;
}

// --alpha premultiplied reads a straight PNG as premultiplied: only pixels
// with partial alpha change.
TEST(CliAlpha, OverrideChangesOnlyPartlyTransparentPixels) {
  ScratchDir dir;
  WriteFlat(dir / "soft.png", 32, 16, -1);
  for (const char* mode : {"straight", "premultiplied"}) {
    const RunResult r = RunFxhost({"render", kPlugin, "--layer", dir / "soft.png", "--alpha", mode,
                                   "--out", dir / "o.png", "--raw", dir / (std::string(mode))});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  const auto s = ReadBytes(dir / "straight");
  const auto p = ReadBytes(dir / "premultiplied");
  ASSERT_EQ(s.size(), p.size());
  int changed = 0;
  for (std::size_t i = 0; i < s.size(); i += 4) {
    const bool same = std::equal(&s[i], &s[i] + 4, &p[i]);
    if (s[i] == 255 || s[i] == 0) {
      EXPECT_TRUE(same) << "pixel " << i / 4;
    }
    changed += !same;
  }
  EXPECT_GT(changed, 0);
}

// --layer and layer-valued --set take frame patterns, read per frame; the
// output of each frame equals a render of that frame's files alone.
TEST(CliSequence, PatternsReadTheFileOfEachFrame) {
  ScratchDir dir;
  fs::copy_file(Fix("layer.png"), dir / "l_0.png");
  WriteFlat(dir / "l_1.png", 48, 32, 255);
  fs::copy_file(Fix("matte.png"), dir / "m_0.png");
  WriteFlat(dir / "m_1.png", 24, 16, 0);
  const std::vector<std::string> common = {
      "--set", "PNG Layer=" + Fix("sprite.png"), "--set", "PNG Count=40", "--set", "PNG Size=12"};
  RunResult r = RunFxhost(
      Cat(Cat({"render", kPlugin}, common),
          {"--layer", dir / "l_%d.png", "--set", "Matte Layer=" + dir / "m_%d.png", "--frames=0-1",
           "--threads=2", "--out=" + dir / "s%d.png", "--raw=" + dir / "s%d.bin"}));
  ASSERT_EQ(r.code, 0) << r.err;
  for (int f = 0; f < 2; ++f) {
    const std::string n = std::to_string(f);
    r = RunFxhost(Cat(
        Cat({"render", kPlugin}, common),
        {"--layer", dir / ("l_" + n + ".png"), "--set", "Matte Layer=" + dir / ("m_" + n + ".png"),
         "--frames", n + "-" + n, "--out", dir / "one.png", "--raw", dir / "one.bin"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FileHash(dir / ("s" + n + ".bin")), FileHash(dir / "one.bin")) << "frame " << f;
  }
  EXPECT_NE(FileHash(dir / "s0.bin"), FileHash(dir / "s1.bin"));
  // A keyed layer value holds a pattern from its key on; a missing file of
  // a frame that shows it is exit 2, named, before anything renders.
  fs::remove(dir / "m_1.png");
  r = RunFxhost(Cat(Cat({"render", kPlugin}, common),
                    {"--layer", Fix("layer.png"), "--set",
                     "Matte Layer=" + Fix("matte.png") + "@0," + dir / "m_%d.png" + "@1",
                     "--frames", "0-2", "--out", dir / "k%d.png"}));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "fxhost: frame 1: cannot read " + dir / "m_1.png" + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir / "k0.png"));
}

TEST(CliSequence, SkipExistingRendersOnlyMissingFrames) {
  ScratchDir dir;
  auto args = Cat(Scene(), {"--frames", "0-3", "--out", dir / "o%d.png"});
  ASSERT_EQ(RunFxhost(args).code, 0);
  const std::uint64_t two = FileHash(dir / "o2.png");
  fs::remove(dir / "o2.png");
  { std::ofstream(dir / "o1.png") << "not touched"; }
  const RunResult r = RunFxhost(Cat(args, {"--skip-existing"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("rendered 1 frame in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("skipped 3 that exist"), std::string::npos) << r.err;
  EXPECT_EQ(FileHash(dir / "o2.png"), two);
  EXPECT_EQ(ReadBytes(dir / "o1.png").size(), 11u);
}

TEST(CliOptions, EqualsFormGivesTheSameRender) {
  ScratchDir dir;
  ASSERT_EQ(
      RunFxhost(Cat(Scene(), {"--depth", "16", "--raw", dir / "a.bin", "--out", dir / "a.png"}))
          .code,
      0);
  ASSERT_EQ(
      RunFxhost(Cat(Scene(), {"--depth=16", "--raw=" + dir / "b.bin", "--out=" + dir / "b.png"}))
          .code,
      0);
  EXPECT_EQ(ReadBytes(dir / "a.bin"), ReadBytes(dir / "b.bin"));
}

// The warning when the matte in use (the Matte Layer, or the effect's own
// layer without one) has no transparent pixel; not when there is no sprite.
TEST(CliMatte, WarnsWhenEveryPixelIsInside) {
  ScratchDir dir;
  WriteFlat(dir / "opaque.png", 24, 16, 255);
  const std::string warning =
      "fxhost: warning: every pixel is inside the matte; stamps land everywhere (the matte is "
      "read from its alpha)\n";
  struct Case {
    std::vector<std::string> sets;
    bool warns;
  };
  const Case cases[] = {
      {{"PNG Layer=" + Fix("sprite.png"), "Matte Layer=" + dir / "opaque.png"}, true},
      {{"PNG Layer=" + Fix("sprite.png"), "Matte Layer=" + Fix("matte.png")}, false},
      {{"Matte Layer=" + dir / "opaque.png"}, false},  // no sprite, no stamps
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", kPlugin,       "--layer", Fix("layer.png"),
                                     "--out",  dir / "o.png", "--quiet"};
    for (const auto& s : c.sets) args = Cat(args, {"--set", s});
    const RunResult r = RunFxhost(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.warns ? warning : "") << c.sets.back();
  }
  // The effect's own layer stands in for a missing matte.
  const RunResult r =
      RunFxhost({"render", kPlugin, "--layer", dir / "opaque.png", "--set",
                 "PNG Layer=" + Fix("sprite.png"), "--out", dir / "o.png", "--quiet"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, warning);
}

#ifndef _WIN32

// A long sequence stopped by a signal: exit 128 + signal, the finished
// frames kept whole, no temporary file left.
TEST(CliInterrupt, SignalKeepsFinishedFramesAndRemovesTemporaries) {
  ScratchDir dir;
  WriteFlat(dir / "big.png", 1200, 800, 255);
  for (const auto& [sig, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(sig);
    const fs::path out = dir.path() / ("out" + std::to_string(sig));
    fs::create_directories(out);
    const std::vector<std::string> args = {kFxhost,
                                           "render",
                                           kPlugin,
                                           "--layer",
                                           dir / "big.png",
                                           "--set",
                                           "PNG Layer=" + Fix("sprite.png"),
                                           "--set",
                                           "PNG Count=1000",
                                           "--set",
                                           "PNG Size=60",
                                           "--frames",
                                           "0-2000",
                                           "--threads",
                                           "2",
                                           "--out",
                                           (out / "f%04d.png").string()};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      freopen("/dev/null", "w", stderr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // Wait for a few finished frames, then signal.
    for (int i = 0; i < 600 && Finished(out) < 4; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), code);
    const auto names = Files(out);
    EXPECT_GE(names.size(), 3u);
    EXPECT_LT(names.size(), 2001u);
    for (const auto& n : names) {
      EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
      Image img;
      std::string error;
      EXPECT_TRUE(ReadPng((out / n).string(), &img, &error)) << n << ": " << error;
    }
  }
}

// A disk that fills up in the middle of a sequence (a small tmpfs; needs
// root and a mount namespace we may use): exit 6 naming the frame, whole
// files only, no temporary left.
TEST(CliDiskFull, StopsWithExit6AndLeavesOnlyWholeFiles) {
  ScratchDir dir;
  const fs::path mnt = dir.path() / "small";
  fs::create_directories(mnt);
  if (geteuid() != 0 || mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=40k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteFlat(dir / "noisy.png", 96, 64, 255);
  const RunResult r = RunFxhost({"render", kPlugin, "--layer", dir / "noisy.png", "--frames",
                                 "0-99", "--out", (mnt / "f%02d.png").string()});
  const auto names = Files(mnt);
  for (const auto& n : names) {
    Image img;
    std::string error;
    EXPECT_TRUE(ReadPng((mnt / n).string(), &img, &error)) << n << ": " << error;
  }
  umount(mnt.c_str());
  EXPECT_EQ(r.code, 6) << r.err;
  EXPECT_NE(r.err.find(": No space left on device"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("finished frames kept, no temporary file left"), std::string::npos) << r.err;
  EXPECT_GT(names.size(), 0u);
  EXPECT_LT(names.size(), 100u);
}

#endif

}  // namespace
}  // namespace fxhost::test
