// Frame rates, file patterns and what a run settles before its first frame,
// through the command line: the effect's time for --fps as people write it,
// "####" beside "%04d", --dry-run, identical files from identical renders,
// and outputs the build cannot write without its OpenImageIO module.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

const std::string kAllParams = std::string(OSTRA_TEST_EFFECTS) + "/all_params.so";

std::set<std::string> Files(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Frame 7 at each rate: the effect's time is exactly 7 frames of it, and a
// keyed value is read at exactly frame 7 (Scale goes 0 to 8 over frames 0
// to 8).
TEST(CliFrameRates, TheEffectsTimeIsExact) {
  struct Case {
    const char* fps;
    const char* time;  // current_time time_step time_scale total_time
  } cases[] = {
      {"24", "7 1 24 8\n"},
      {"29.97", "7007 1001 30000 8008\n"},
      {"30000/1001", "7007 1001 30000 8008\n"},
      {"23.976", "7007 1001 24000 8008\n"},
      {"59.94", "7007 1001 60000 8008\n"},
      {"12.5", "14 2 25 16\n"},
  };
  ScratchDir dir;
  for (const auto& c : cases)
    for (const char* protocol : {"smart", "legacy"}) {
      SCOPED_TRACE(std::string(c.fps) + " " + protocol);
      const RunResult r = RunFxhost(
          {"render", kAllParams, "--layer", Fix("layer.png"), "--out", dir / "o.png", "--frames",
           "7", "--fps", c.fps, "--protocol", protocol, "--set", "Scale=0@0,8@8", "--quiet"},
          "FXHOST_ALL_PARAMS_TIME=" + dir / "time.txt" +
              " FXHOST_ALL_PARAMS_OUT=" + dir / "values.txt");
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(Slurp(dir / "time.txt"), c.time);
      EXPECT_NE(Slurp(dir / "values.txt").find("\n4 10 7.0000\n"), std::string::npos);
    }
}

// Times the effect has formatted (PF AE Adv Time Suite) are frame numbers of
// the render's rate.
TEST(CliFrameRates, TimesAreFormattedAsFramesOfTheRate) {
  ScratchDir dir;
  const fs::path fake = InstallFakeEffect(dir);
  for (const char* fps : {"24", "29.97", "12.5"}) {
    SCOPED_TRACE(fps);
    const RunResult r = RunFxhost({"render", fake, "--layer", Fix("layer.png"), "--out",
                                   dir / "o.png", "--frames", "7", "--fps", fps, "--quiet"},
                                  "FXHOST_FAKE=format_time");
    EXPECT_EQ(r.code, 0) << r.err;
  }
}

// "####" and "%04d" name the same files, for inputs and outputs.
TEST(CliPatterns, HashesAndPrintfNameTheSameFiles) {
  ScratchDir dir;
  for (int f : {3, 4})
    fs::copy_file(Fix("layer.png"), dir / ("bg_000" + std::to_string(f) + ".png"));
  for (const auto& [layer, out] :
       {std::pair{"bg_####.png", "hash_####.png"}, std::pair{"bg_%04d.png", "printf_%04d.png"}}) {
    const RunResult r = RunFxhost({"render", kPlugin, "--layer", dir / layer, "--out", dir / out,
                                   "--frames", "3-4", "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  for (const char* f : {"0003", "0004"})
    EXPECT_EQ(ReadBytes(dir / ("hash_" + std::string(f) + ".png")),
              ReadBytes(dir / ("printf_" + std::string(f) + ".png")));
}

// --dry-run lists each frame, its time and its files, after the checks a
// render makes first, and renders and writes nothing.
TEST(CliDryRun, ListsTheFramesAndTouchesNothing) {
  ScratchDir dir;
  for (int f : {2, 3, 4})
    fs::copy_file(Fix("layer.png"), dir / ("bg_000" + std::to_string(f) + ".png"));
  // Frame 2 is skipped: its outputs exist.
  fs::copy_file(Fix("layer.png"), dir / "o_0002.png");
  fs::copy_file(Fix("layer.png"), dir / "r_2.bin");
  fs::copy_file(Fix("matte.png"), dir / "m_03.png");
  const std::string d = dir.path().string() + "/";
  const std::set<std::string> before = Files(dir.path());

  // The sequence: frame 4's matte is missing, so the run would stop there
  // (exit 2); the list says so first.
  RunResult r = RunFxhost(
      {"render", kPlugin, "--layer", d + "bg_####.png", "--out", d + "o_####.png", "--set",
       "PNG Layer=" + Fix("sprite.png"), "--frames", "2-4", "--fps", "29.97", "--skip-existing",
       "--set", "Matte Layer=" + d + "m_%02d.png", "--raw", d + "r_%d.bin", "--dry-run"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "frame 2, time 2002/30000: skipped, " + d + "o_0002.png, " + d +
                       "r_2.bin exist\n" + "frame 3, time 3003/30000: reads " + d +
                       "bg_0003.png, " + Fix("sprite.png") + ", " + d + "m_03.png; writes " + d +
                       "o_0003.png, " + d + "r_3.bin\n" + "frame 4, time 4004/30000: reads " + d +
                       "bg_0004.png, " + Fix("sprite.png") + ", " + d +
                       "m_04.png (missing); writes " + d + "o_0004.png, " + d + "r_4.bin\n");
  EXPECT_EQ(r.err, "fxhost: frame 4: cannot read " + d + "m_04.png: No such file or directory\n");
  EXPECT_EQ(Files(dir.path()), before);

  // Without the missing matte: the run would start; nothing is written.
  r = RunFxhost({"render", kPlugin, "--layer", d + "bg_####.png", "--out", d + "o_####.png",
                 "--frames", "2-4", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "frame 2, time 2/24: reads " + d + "bg_0002.png; writes " + d + "o_0002.png\n" +
                       "frame 3, time 3/24: reads " + d + "bg_0003.png; writes " + d +
                       "o_0003.png\n" + "frame 4, time 4/24: reads " + d + "bg_0004.png; writes " +
                       d + "o_0004.png\n");
  EXPECT_EQ(r.err, "fxhost: dry run: 3 frames would be rendered; nothing rendered or written\n");
  EXPECT_EQ(Files(dir.path()), before);
}

// Identical renders give identical files: no date or other run-dependent
// attribute in the header.
TEST(CliOutputs, IdenticalRendersGiveIdenticalFiles) {
  ScratchDir dir;
#ifdef FXHOST_HAVE_OIIO
  const char* const kExtensions[] = {".exr", ".tif", ".jpg", ".png"};
#else
  const char* const kExtensions[] = {".png"};
#endif
  // The second run a second later: a date in the file would differ.
  for (const char* run : {"a", "b"}) {
    if (*run == 'b') std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (const std::string ext : kExtensions) {
      const RunResult r =
          RunFxhost({"render", kPlugin, "--layer", Fix("layer.png"), "--set",
                     "PNG Layer=" + Fix("sprite.png"), "--out", dir / run + ext, "--quiet"});
      ASSERT_EQ(r.code, 0) << r.err;
    }
  }
  for (const std::string ext : kExtensions) {
    SCOPED_TRACE(ext);
    const auto a = ReadBytes(dir / "a" + ext);
    EXPECT_EQ(a, ReadBytes(dir / "b" + ext));
    EXPECT_EQ(std::string(a.begin(), a.end()).find("capDate"), std::string::npos);
  }
}

#ifdef FXHOST_HAVE_OIIO
// Without a working fxhost_oiio.so beside it, fxhost refuses EXR, TIFF and
// JPEG outputs: a missing module before anything renders, one that cannot
// load (it needs a library this system lacks) as soon as that is known, the
// frames in progress dropped; nothing is written. PNG still works.
TEST(CliOutputs, WithoutTheOpenImageIoModuleOtherFormatsAreRefused) {
  ScratchDir dir;
  const std::string solo = dir / "fxhost", module = dir / "fxhost_oiio.so";
  fs::copy_file(kFxhost, solo);
  for (const std::string ext : {".exr", ".tif", ".jpg"}) {
    SCOPED_TRACE(ext);
    const std::string out = dir / "o" + ext;
    fs::remove(module);
    RunResult r =
        RunProgram(solo, {"render", kPlugin, "--layer", Fix("layer.png"), "--out", out, "--time"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "fxhost: cannot write " + ext +
                         " files: fxhost_oiio.so, which reads and writes EXR, TIFF and JPEG, is "
                         "not beside fxhost (" +
                         module + ")\n");
    // A module that needs a library of ours that is nowhere to be found.
    fs::copy_file(std::string(OSTRA_TEST_EFFECTS) + "/needs_absent.so", module);
    r = RunProgram(solo, {"render", kPlugin, "--layer", Fix("layer.png"), "--frames", "0-3",
                          "--threads", "2", "--out", dir / "o_%d" + ext});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "fxhost: cannot write " + ext + " files: " + module +
                         " needs fxhost_absent_a.so, which this system does not have\n");
    for (const auto& name : Files(dir.path()))
      EXPECT_TRUE(name == "fxhost" || name == "fxhost_oiio.so") << name;
  }
  fs::remove(module);
  const RunResult png =
      RunProgram(solo, {"render", kPlugin, "--layer", Fix("layer.png"), "--out", dir / "o.png"});
  EXPECT_EQ(png.code, 0) << png.err;
}
#endif

}  // namespace
}  // namespace fxhost::test
