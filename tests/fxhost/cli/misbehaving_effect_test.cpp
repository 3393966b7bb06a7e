// Effects that misbehave in ways a host must survive: ending the process,
// throwing or faulting off the thread fxhost called them on, and handing
// back sizes and records that would have fxhost overrun memory. Each is one
// line on stderr and its exit code, with no memory error, no output and no
// temporary file left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

#ifndef _WIN32

int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

std::vector<std::string> Temporaries(const ScratchDir& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind(".fxhost-", 0) == 0) left.push_back(e.path());
  return left;
}

struct Case {
  const char* mode;  // FXHOST_FAKE
  int code;
  std::vector<const char*> err;  // in stderr, in this order
  std::vector<std::string> options = {};
  int lines = 1;  // on stderr
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.mode; }

const char* const kOwnThread = "fxhost: the plug-in crashed on a thread of its own: ";

const Case kCases[] = {
    // The process ended by the effect, on the thread fxhost called or on one
    // of its own.
    {"exit", 4, {"fxhost: the plug-in ended the process (exit) in PF_Cmd_SMART_RENDER\n"}},
    {"thread_exit", 4, {"fxhost: the plug-in ended the process (exit) on a thread of its own\n"}},
    // Exceptions off the calling thread, and faults on the effect's own.
    {"band_throw_caller", 4, {"fxhost: frame 0: SMART_RENDER threw an exception: band boom\n"}},
    {"band_throw_helper", 4, {"fxhost: frame 0: SMART_RENDER threw an exception: helper boom\n"}},
    {"delete_throw",
     4,
     {"fxhost: frame 0: delete_pre_render_data_func threw an exception: delete boom\n"}},
    {"thread_throw",
     4,
     {"fxhost: the plug-in threw an exception nobody caught on a thread of its own: thread "
      "boom\n"}},
    {"thread_segv", 4, {kOwnThread, "access violation (address 0x10) at 0x", " (fake.so+0x"}},
    // Sizes the effect asks for: answered with an error, never allocated.
    {"world_wide", 4, {"fxhost: frame 0: SMART_RENDER returned error 4\n"}},
    {"world_huge", 4, {"fxhost: frame 0: SMART_RENDER returned error 4\n"}},
    {"handle_huge", 4, {"fxhost: frame 0: SMART_RENDER returned error 4\n"}},
    {"result_limits",
     4,
     {"fxhost: frame 0: SMART_PRE_RENDER's result_rect (-2147483648, -2147483648, 2147483647, "
      "2147483647) is 4294967295 x 4294967295 pixels, more than a world can hold\n"}},
    {"result_huge",
     4,
     {"fxhost: frame 0: SMART_PRE_RENDER's result_rect (0, 0, 30000, 30000) needs an output "
      "world of 3.4 GiB, more than the 1.0 GiB fxhost may use (--max-memory)\n"}},
    {"num_params_huge",
     4,
     {"warning: PARAMS_SETUP: num_params is 2147483647",
      "fxhost: frame 0: the 2147483647 parameters PARAMS_SETUP declared need 368.0 GiB of "
      "records, more than the 1.0 GiB fxhost may use (--max-memory)\n"},
     {"--protocol", "legacy"},
     2},
    // Records forged from a lent one: refused as a broken contract.
    {"fill_forged",
     5,
     {"host check failed: SMART_RENDER: fill was passed a world record (48 x 32000, rowbytes ",
      ") reaching beyond the world it points into\n"}},
    {"copy_forged",
     5,
     {"host check failed: SMART_RENDER: copy was passed a world record (48 x 32, rowbytes ",
      ") reaching beyond the world it points into\n"}},
    {"rowbytes_forged", 5, {"copy was passed a world record (48 x 32, rowbytes "}},
    // Samples at the ends of the coordinate range, radii too: answered at
    // once (only the source's pixels are visited).
    {"sample_limits", 0, {}, {}, 0},
    // Popup choices the effect freed after add_param: kept by the host.
    {"popup_freed", 0, {}, {"--set", "#2=Vertical"}, 0},
};

class MisbehavingEffect : public ::testing::TestWithParam<Case> {};

TEST_P(MisbehavingEffect, OneLineItsExitCodeAndNothingLeft) {
  const Case& c = GetParam();
  ScratchDir dir;
  const fs::path fake = InstallFakeEffect(dir);
  std::vector<std::string> args = {
      "render",          fake, "--layer", Fix("layer.png"), "--out", dir / "o.png",
      "--frame-threads", "4",  "--quiet", "--max-memory",   "1G"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const RunResult r = RunFxhost(args, std::string("FXHOST_FAKE=") + c.mode);
  EXPECT_EQ(r.code, c.code) << r.err;
  std::size_t at = 0;
  for (const char* piece : c.err) {
    const std::size_t found = r.err.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\nin:\n" << r.err;
    at = found + std::strlen(piece);
  }
  // Nothing else: no second report, no sanitizer's.
  EXPECT_EQ(Lines(r.err), c.lines) << r.err;
  EXPECT_EQ(fs::exists(dir / "o.png"), c.code == 0);
  EXPECT_TRUE(Temporaries(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Cli, MisbehavingEffect, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.mode); });

// Popup choices the effect overwrote and freed after add_param: info shows
// the ones it added.
TEST(MisbehavingEffectInfo, PopupChoicesAreKeptFromAddParam) {
  ScratchDir dir;
  const RunResult r = RunFxhost({"info", InstallFakeEffect(dir)}, "FXHOST_FAKE=popup_freed");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("1 (Horizontal)  -  choices Horizontal|Vertical\n"), std::string::npos)
      << r.out;
}

// A frame that ends the process while another frame's file is being
// written: the report, then the other frame's temporary file removed.
TEST(MisbehavingEffectSequence, TemporariesOfOtherFramesAreRemoved) {
  ScratchDir dir;
  const fs::path fake = InstallFakeEffect(dir);
  // Noise compresses slowly: frame 0 is still being written when frame 1
  // (which waits for its temporary file) misbehaves.
  Image noise = BlankImage(1500, 1500);
  std::mt19937 rng(7);
  for (auto& v : noise.rgba8) v = std::uint8_t(rng() & 0xFF);
  std::string error;
  ASSERT_TRUE(WritePng(dir / "noise.png", noise, &error)) << error;
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  for (const char* mode : {"segv", "thread_segv", "exit", "thread_throw"}) {
    SCOPED_TRACE(mode);
    const RunResult r = RunFxhost(
        {"render", fake, "--layer", dir / "noise.png", "--out", (out / "o_%d.png").string(),
         "--frames", "0-1", "--threads", "2", "--compression", "9", "--quiet"},
        std::string("FXHOST_FAKE=") + mode + " FXHOST_FAKE_FRAME=1 FXHOST_FAKE_AFTER_TMP='" +
            out.string() + "'");
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("fxhost: the plug-in "), std::string::npos) << r.err;
    // Frame 0 may have been renamed into place just before the report (on a
    // loaded machine it can finish first): such a file is whole. Nothing
    // else may be left, above all no temporary file.
    for (const auto& e : fs::directory_iterator(out)) {
      Image whole;
      std::string why;
      if (e.path().filename() != "o_0.png" || !ReadPng(e.path(), &whole, &why))
        ADD_FAILURE() << "left behind: " << e.path() << " " << why;
      fs::remove(e.path());
    }
  }
}

#endif

}  // namespace
}  // namespace fxhost::test
