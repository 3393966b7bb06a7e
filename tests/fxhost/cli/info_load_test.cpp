// Loading as hosts do and refusing what is not a plug-in, through the CLI:
// the entry point the PiPL names, PluginDataEntryFunction2 optional, the
// PiPL printed before the plug-in's code runs, a crash in the plug-in's code
// reported in one line (exit code 4), suites asked for and not provided
// reported by name and version; a bare name is the file here, not one on the
// library path; devices, pipes, directories and files cut short are refused
// (exit code 3) without hanging or crashing; an entry point must be defined
// in the plug-in itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "pipl/pipl.h"
#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

using ostra::pipl::FourCC;

const fs::path kEffects = OSTRA_TEST_EFFECTS;

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Copies a built plug-in (code and .rsrc) into dir as NAME.so and NAME.rsrc.
void CopyAs(const fs::path& so, const ScratchDir& dir, const std::string& name) {
  fs::copy_file(so, dir / (name + ".so"));
  fs::copy_file(fs::path(so).replace_extension(".rsrc"), dir / (name + ".rsrc"));
}

std::string TestEffect(const std::string& name) { return (kEffects / (name + ".so")).string(); }

int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// --- Our small effects ---------------------------------------------------------------

struct EffectCase {
  const char* name;
  const char* effect;  // tests/effects target
  const char* mode;    // FXHOST_TEST_EFFECT
  int code;
  std::vector<std::string> err;  // each on its own line of stderr, in this order
};
void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }

const char* const kSuiteLine =
    "fxhost: warning: the effect asked for \"Test Missing Suite\" version 1, which this host "
    "does not provide\n";

const EffectCase kEffectCases[] = {
    {"named_entry_point_only", "entry_point_func", "", 0, {}},
    {"no_data_entry", "no_data_entry", "", 0, {}},
    {"with_data_entry", "faulty", "", 0, {}},
    {"null_write_in_global_setup",
     "faulty",
     "segv",
     4,
     {"fxhost: the plug-in crashed in PF_Cmd_GLOBAL_SETUP: access violation (address 0x0) at 0x",
      " (faulty.so+0x"}},
    {"illegal_instruction",
     "faulty",
     "ill",
     4,
     {"fxhost: the plug-in crashed in PF_Cmd_GLOBAL_SETUP: illegal instruction at 0x",
      " (faulty.so+0x"}},
    {"division_by_zero",
     "faulty",
     "fpe",
     4,
     {"fxhost: the plug-in crashed in PF_Cmd_GLOBAL_SETUP: division by zero at 0x",
      " (faulty.so+0x"}},
    {"crash_in_params_setup",
     "faulty",
     "params_segv",
     4,
     {"fxhost: the plug-in crashed in PF_Cmd_PARAMS_SETUP: access violation"}},
    {"crash_in_data_entry",
     "faulty",
     "entry_segv",
     4,
     {"fxhost: the plug-in crashed in PluginDataEntryFunction2: access violation"}},
    {"crash_while_loading",
     "faulty",
     "load_segv",
     3,
     {"fxhost: the plug-in crashed in the module's initialisers: access violation"}},
    // The process ended by the effect, or a fault on a thread of its own.
    {"exit_in_global_setup",
     "faulty",
     "exit",
     4,
     {"fxhost: the plug-in ended the process (exit) in PF_Cmd_GLOBAL_SETUP\n"}},
    {"exit_in_params_setup",
     "faulty",
     "params_exit",
     4,
     {"fxhost: the plug-in ended the process (exit) in PF_Cmd_PARAMS_SETUP\n"}},
    {"abort_in_global_setup",
     "faulty",
     "abort",
     4,
     {"fxhost: the plug-in aborted in PF_Cmd_GLOBAL_SETUP\n"}},
    {"abort_on_its_own_thread",
     "faulty",
     "thread_abort",
     4,
     {"fxhost: the plug-in aborted on a thread of its own\n"}},
    {"fault_on_its_own_thread",
     "faulty",
     "thread_segv",
     4,
     {"fxhost: the plug-in crashed on a thread of its own: access violation (address 0x0) at 0x",
      " (faulty.so+0x"}},
    // A library it imports is not where the loader looks: named.
    {"missing_library",
     "needs_absent",
     "",
     3,
     {"fxhost: cannot load ",
      "needs_absent.so: needs fxhost_absent_a.so, which this system does "
      "not have\n"}},
    {"unknown_suite", "faulty", "suite", 0, {kSuiteLine}},
    {"unknown_suite_then_crash",
     "faulty",
     "suite_crash",
     4,
     {kSuiteLine, "fxhost: the plug-in crashed in PF_Cmd_GLOBAL_SETUP: access violation"}},
};

class LoaderEffect : public ::testing::TestWithParam<EffectCase> {};

TEST_P(LoaderEffect, InfoShowsThePiplThenWhatTheCodeDid) {
  const EffectCase& c = GetParam();
  const RunResult r =
      RunFxhost({"info", TestEffect(c.effect)}, std::string("FXHOST_TEST_EFFECT=") + c.mode);
  EXPECT_EQ(r.code, c.code) << r.err;
  // What the PiPL says is printed whatever the code then does.
  EXPECT_NE(r.out.find(std::string("Name          Test ") + c.effect + "\n"), std::string::npos)
      << r.out;
  const std::string entry =
      c.effect == std::string("entry_point_func") ? "EntryPointFunc" : "EffectMain";
  EXPECT_NE(r.out.find("Entry points  " + entry + " (ma64), " + entry + " (mi64)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("  1  Amount") != std::string::npos, c.code == 0) << r.out;
  // stderr: exactly the expected lines (a crash is one line, no dump).
  std::size_t at = 0;
  for (const std::string& piece : c.err) {
    const std::size_t found = r.err.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\nin:\n" << r.err;
    at = found + piece.size();
  }
  const int crash_lines = c.code == 0 ? 0 : 1;
  const int suite_lines = c.err.empty() || c.err[0] != kSuiteLine ? 0 : 1;
  EXPECT_EQ(Lines(r.err), crash_lines + suite_lines) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Effects, LoaderEffect, ::testing::ValuesIn(kEffectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --env is the effect's environment from the moment its module loads (its
// initialisers see it), for info and render alike; a later setting of a name
// wins, and an empty value removes a variable fxhost was started with.
TEST(LoaderEnv, SetBeforeTheEffectLoads) {
  const ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* started_with;  // fxhost's own environment
    int code;
    const char* err;  // the one line on stderr ("": none)
  } cases[] = {
      {{"info", TestEffect("faulty"), "--env", "FXHOST_TEST_EFFECT=load_segv"},
       "",
       3,
       "crashed in the module's initialisers"},
      {{"info", TestEffect("faulty"), "--env", "FXHOST_TEST_EFFECT=segv",
        "--env=FXHOST_TEST_EFFECT=ill"},
       "",
       4,
       "crashed in PF_Cmd_GLOBAL_SETUP: illegal instruction"},
      {{"info", TestEffect("faulty"), "--env", "FXHOST_TEST_EFFECT="},
       "FXHOST_TEST_EFFECT=segv",
       0,
       ""},
      {{"render", TestEffect("faulty"), "--layer", (kFixtures / "fxhost" / "layer.png").string(),
        "--out", dir / "o.png", "--env", "FXHOST_TEST_EFFECT=load_segv"},
       "",
       3,
       "crashed in the module's initialisers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = RunFxhost(c.args, c.started_with);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(Lines(r.err), *c.err ? 1 : 0) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "o.png"));
}

// --- Refused before loading ------------------------------------------------------------

// The built plug-in's resource file with other entry points.
std::vector<std::uint8_t> RsrcWithEntryPoints(
    const std::vector<std::pair<std::uint32_t, std::string>>& entries) {
  const auto file = ReadBytes(fs::path(kPlugin).replace_extension(".rsrc").string());
  std::string error;
  auto body = ostra::pipl::ReadResourceFile(file, FourCC("PiPL"), 16000, &error);
  auto list = body ? ostra::pipl::Decode(*body, ostra::pipl::Layout::kMac, &error) : std::nullopt;
  auto props = list ? ostra::pipl::ReadEffectProperties(*list, ostra::pipl::Layout::kMac, &error)
                    : std::nullopt;
  EXPECT_TRUE(props) << error;
  if (!props) return {};
  props->entry_points = entries;
  return ostra::pipl::WriteResourceFile(
      FourCC("PiPL"), 16000,
      ostra::pipl::Encode(ostra::pipl::BuildPropertyList(*props, ostra::pipl::Layout::kMac),
                          ostra::pipl::Layout::kMac));
}

struct RefusedCase {
  const char* name;
  const char* message;
  bool pipl_shown;  // refused after the PiPL was read (info prints it first)
  // Prepares dir for the case; returns the PLUGIN argument.
  std::string (*prepare)(const ScratchDir& dir);
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

std::string EntryNamed(const ScratchDir& dir, const char* name) {
  CopyAs(kPlugin, dir, "p");
  fs::remove(dir / "p.rsrc");
  WriteFile(dir / "p.rsrc", RsrcWithEntryPoints({{FourCC("ma64"), name}, {FourCC("mi64"), name}}));
  return dir / "p.so";
}

const RefusedCase kRefusedCases[] = {
    {"character_device", "not a regular file (a character device)", false,
     [](const ScratchDir&) { return std::string("/dev/null"); }},
    {"named_pipe", "not a regular file (a named pipe)", false,
     [](const ScratchDir& dir) {
       CopyAs(kPlugin, dir, "q");
       mkfifo((dir / "p.so").c_str(), 0600);
       fs::copy_file(dir / "q.rsrc", dir / "p.rsrc");
       return dir / "p.so";
     }},
    {"directory_not_a_bundle", "a directory without Contents/MacOS/p", false,
     [](const ScratchDir& dir) {
       fs::create_directory(dir / "p.so");
       return dir / "p.so";
     }},
    {"rsrc_is_a_directory", "p.rsrc: not a regular file (a directory)", false,
     [](const ScratchDir& dir) {
       fs::copy_file(kPlugin, dir / "p.so");
       fs::create_directory(dir / "p.rsrc");
       return dir / "p.so";
     }},
    {"rsrc_is_a_named_pipe", "p.rsrc: not a regular file (a named pipe)", false,
     [](const ScratchDir& dir) {
       fs::copy_file(kPlugin, dir / "p.so");
       mkfifo((dir / "p.rsrc").c_str(), 0600);
       return dir / "p.so";
     }},
    {"windows_module", "a PE (Windows) module, which cannot be loaded on this platform", false,
     [](const ScratchDir& dir) {
       std::vector<std::uint8_t> mz(512, 0);
       mz[0] = 'M', mz[1] = 'Z';
       WriteFile(dir / "p.aex", mz);
       return dir / "p.aex";
     }},
    {"entry_point_in_libc_exit", "the entry point exit is not defined in the plug-in (it is in lib",
     true, [](const ScratchDir& dir) { return EntryNamed(dir, "exit"); }},
    {"entry_point_in_libc_puts", "the entry point puts is not defined in the plug-in (it is in lib",
     true, [](const ScratchDir& dir) { return EntryNamed(dir, "puts"); }},
    {"entry_point_in_libc_abort",
     "the entry point abort is not defined in the plug-in (it is in lib", true,
     [](const ScratchDir& dir) { return EntryNamed(dir, "abort"); }},
    {"no_entry_point_for_this_platform",
     "the PiPL names no entry point for this platform (code property 'mi64' or 'ma64')", false,
     [](const ScratchDir& dir) {
       CopyAs(kPlugin, dir, "p");
       fs::remove(dir / "p.rsrc");
       WriteFile(dir / "p.rsrc", RsrcWithEntryPoints({{FourCC("8664"), "EffectMain"}}));
       return dir / "p.so";
     }},
};

class LoaderRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(LoaderRefused, ExitsWithCodeThreeAndItsReason) {
  const RefusedCase& c = GetParam();
  ScratchDir dir;
  const std::string plugin = c.prepare(dir);
  const RunResult r = RunFxhost({"info", plugin}, "timeout 20");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  EXPECT_EQ(r.out.find("Name          Ostrafel\n") != std::string::npos, c.pipl_shown) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Files, LoaderRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy of the plug-in cut short anywhere is refused, never loaded: the
// system's loader would map segments past the end of the file.
TEST(LoaderTruncated, RefusedAtEverySize) {
  const auto whole = ReadBytes(kPlugin);
  ASSERT_GT(whole.size(), 100000u);
  ScratchDir dir;
  fs::copy_file(fs::path(kPlugin).replace_extension(".rsrc"), dir / "p.rsrc");
  for (std::size_t size : {std::size_t(0), std::size_t(3), std::size_t(63), std::size_t(64),
                           std::size_t(1000), std::size_t(4096), std::size_t(20000),
                           std::size_t(80000), whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(size);
    WriteFile(dir / "p.so", std::vector<std::uint8_t>(whole.begin(), whole.begin() + size));
    const RunResult r = RunFxhost({"info", dir / "p.so"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("not a loadable plug-in: "), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
  }
}

// --- Which file is loaded ---------------------------------------------------------------

// A bare name is the file in the current directory, even when the library
// path holds another module of that name (here one that would crash).
TEST(LoaderPath, BareNameIsTheFileHereNotOneOnTheLibraryPath) {
  ScratchDir here, elsewhere;
  CopyAs(kPlugin, here, "p");
  CopyAs(TestEffect("faulty"), elsewhere, "p");
  const std::string env = "cd '" + here.path().string() + "' && LD_LIBRARY_PATH='" +
                          elsewhere.path().string() + "' FXHOST_TEST_EFFECT=segv";
  RunResult r = RunFxhost({"info", "p.so"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Controls (num_params 17)"), std::string::npos) << r.out;

  // Nothing here: refused, not found elsewhere.
  fs::remove(here / "p.so");
  r = RunFxhost({"info", "p.so"}, env);
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("cannot load p.so: no such file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace fxhost::test
