// fxhost against hostile inputs and places: outputs that are devices, pipes,
// links or inputs; images whose headers claim more memory than the run may
// use; memory that runs out; write failures told in the system's words.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/fxhost/util.h"

// AddressSanitizer and ThreadSanitizer reserve more address space than any
// useful limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FXHOST_TEST_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FXHOST_TEST_SANITIZER 1
#endif
#endif

namespace fxhost::test {
namespace {

#ifndef _WIN32

std::string Hostile(const std::string& name) { return (kFixtures / "hostile" / name).string(); }

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

bool StartsWithPng(const std::string& bytes) { return bytes.rfind(kPngSignature, 0) == 0; }

// A scratch copy of the layer fixture: the input every case must leave as it
// was.
struct Scene {
  ScratchDir dir;
  std::string in = dir / "in.png";
  std::uint64_t hash = 0;
  Scene() {
    fs::copy_file(Fix("layer.png"), in);
    hash = FileHash(in);
  }
  std::vector<std::string> Render(std::vector<std::string> more) const {
    std::vector<std::string> args = {"render", kPlugin, "--layer", in};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

// Each kind of existing output: replaced through a temporary file when it is
// a regular file (through a link: the file, not the link), written in place
// when it is a device or a pipe, refused when it is something else. A
// device node made here stands for /dev/null and /dev/full, so that a fault
// cannot replace the real ones.
TEST(CliOutputTargets, EachKindIsWrittenInPlaceReplacedOrRefused) {
  struct Case {
    const char* name;
    // Makes the target in `dir`; returns false when the machine cannot.
    std::function<bool(const ScratchDir& dir)> make;
    std::vector<std::string> args;  // "@" is the target's path
    int code;
    const char* message;  // in stderr ("" for none)
    // Checks what is at the target afterwards.
    std::function<void(const ScratchDir& dir)> check;
  };
  auto type_of = [](const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  };
  auto node = [](const char* name, int minor) {
    return [=](const ScratchDir& d) {
      return mknod((d / name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
    };
  };
  const std::string long_name = std::string(251, 'n') + ".png";  // 255 bytes
  const std::vector<Case> cases = {
      {"character device (null)",
       node("null", 3),
       {"--out", "@"},
       0,
       "",
       [&](const ScratchDir& d) { EXPECT_EQ(type_of(d / "null"), unsigned(S_IFCHR)); }},
      {"full device as --raw",
       node("full", 7),
       {"--out", "@out.png", "--raw", "@"},
       6,
       "cannot write @: No space left on device",
       [&](const ScratchDir& d) { EXPECT_EQ(type_of(d / "full"), unsigned(S_IFCHR)); }},
      {"full device as a PNG --out",
       node("full", 7),
       {"--out", "@"},
       6,
       "cannot write @: No space left on device",
       [&](const ScratchDir& d) { EXPECT_EQ(type_of(d / "full"), unsigned(S_IFCHR)); }},
      {"link to a regular file",
       [](const ScratchDir& d) {
         std::ofstream(d / "real.png") << "old";
         fs::create_symlink("real.png", d / "link.png");
         return true;
       },
       {"--out", "@link.png"},
       0,
       "",
       [&](const ScratchDir& d) {
         EXPECT_EQ(type_of(d / "link.png"), unsigned(S_IFLNK));
         EXPECT_TRUE(StartsWithPng(Slurp(d / "real.png")));
       }},
      {"link to nothing",
       [](const ScratchDir& d) {
         fs::create_symlink("missing.png", d / "dangling.png");
         return true;
       },
       {"--out", "@dangling.png"},
       6,
       "cannot write @dangling.png: it is a symbolic link",
       [&](const ScratchDir& d) { EXPECT_FALSE(fs::exists(d / "missing.png")); }},
      {"directory",
       [](const ScratchDir& d) { return fs::create_directory(d / "d.png"); },
       {"--out", "@d.png"},
       6,
       "cannot write @d.png: it is a directory",
       [&](const ScratchDir& d) { EXPECT_TRUE(fs::is_directory(d / "d.png")); }},
      {"socket",
       [](const ScratchDir& d) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         const std::string p = d / "s.png";
         if (s < 0 || p.size() >= sizeof a.sun_path) return false;
         std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
         const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
         close(s);
         return ok;
       },
       {"--out", "@s.png"},
       6,
       "cannot write @s.png: it is a socket",
       [&](const ScratchDir& d) { EXPECT_EQ(type_of(d / "s.png"), unsigned(S_IFSOCK)); }},
      {"name of 255 bytes",
       [](const ScratchDir&) { return true; },
       {"--out", "@" + long_name},
       0,
       "",
       [&](const ScratchDir& d) { EXPECT_TRUE(StartsWithPng(Slurp(d / long_name))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const ScratchDir& d = scene.dir;
    if (!c.make(d)) {
      std::printf("skipped \"%s\": this machine cannot make it here\n", c.name);
      continue;
    }
    // "@" alone is the device the case made ("null", "full"); "@NAME" is
    // d/NAME.
    std::string target;
    for (const char* n : {"null", "full"})
      if (fs::exists(fs::symlink_status(d / n))) target = d / n;
    std::vector<std::string> args;
    for (const std::string& a : c.args)
      args.push_back(a == "@" ? target : a[0] == '@' ? d / a.substr(1) : a);
    const RunResult r = RunFxhost(scene.Render(args));
    EXPECT_EQ(r.code, c.code) << r.err;
    std::string message = c.message;
    if (auto at = message.find("@"); at != std::string::npos) {
      const std::string rest = message.substr(at + 1);
      const std::size_t end = rest.find(':');
      const std::string name = rest.substr(0, end);
      message = message.substr(0, at) + (name.empty() ? target : d / name) + rest.substr(end);
    }
    if (!message.empty()) {
      EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find(".tmp"), std::string::npos) << r.err;
    c.check(d);
    for (const auto& e : fs::directory_iterator(d.path()))
      EXPECT_EQ(e.path().filename().string().rfind(".fxhost-", 0), std::string::npos) << e.path();
    EXPECT_EQ(FileHash(scene.in), scene.hash);
  }
}

// A named pipe and /dev/stdout on a pipe receive the whole file, and stay
// what they are.
TEST(CliOutputTargets, PipesReceiveTheFile) {
  Scene scene;
  const std::string fifo = scene.dir / "pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  std::string received;
  std::thread reader([&] { received = Slurp(fifo); });
  const RunResult r = RunFxhost(scene.Render({"--out", fifo}));
  reader.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(StartsWithPng(received)) << received.size();
  EXPECT_TRUE(fs::is_fifo(fifo));

  std::string cmd = "'" + kFxhost + "' render '" + kPlugin + "' --layer '" + scene.in +
                    "' --out /dev/stdout --quiet | cat > '" + (scene.dir / "piped") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string piped = Slurp(scene.dir / "piped");
  EXPECT_TRUE(StartsWithPng(piped));
  EXPECT_TRUE(fs::is_symlink("/dev/stdout") || fs::is_character_file("/dev/stdout"));
}

// Every output of the run against every input of the run, whatever name
// reaches it (another spelling, a hard or symbolic link) and whatever frame
// reads or writes it, and every output against every other: refused before
// anything renders, every file as it was. "@X" is scratch/X.
TEST(CliSameFile, OutputsThatAreAnyInputOrAnotherOutputAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"--out and --raw over the layer",
       {"--layer", "@in.png", "--out", "@in.png", "--raw", "@in.png"},
       "--out @in.png is the input file"},
      {"--raw over the layer",
       {"--layer", "@in.png", "--out", "@o.png", "--raw", "@in.png"},
       "--raw @in.png is the input file"},
      {"another spelling", {"--layer", "@in.png", "--out", "@sub/../in.png"}, "is the input file"},
      {"a hard link",
       {"--layer", "@in.png", "--out", "@hard.png"},
       "--out @hard.png is the input file"},
      {"a symbolic link",
       {"--layer", "@in.png", "--out", "@soft.png"},
       "--out @soft.png is the input file"},
      {"a layer control's file",
       {"--layer", "@in.png", "--set", "PNG Layer=@s.png", "--out", "@s.png"},
       "--out @s.png is the input file @s.png"},
      {"--out and --raw one new name",
       {"--layer", "@in.png", "--out", "@new.png", "--raw", "@new.png"},
       "--out @new.png and --raw @new.png are the same file"},
      {"frame 0's output is frame 10's layer",
       {"--layer", "@a%d.png", "--out", "@a1%d.png", "--frames", "0-10"},
       "frame 0: --out @a10.png is the input file @a10.png of frame 10; an output must not "
       "overwrite an input"},
      {"frame 10's output is frame 1's layer (a hard link)",
       {"--layer", "@a%d.png", "--out", "@b%d.png", "--frames", "1-10"},
       "frame 10: --out @b10.png is the input file @a1.png of frame 1"},
      {"--raw over a later frame's layer",
       {"--layer", "@a%d.png", "--out", "@o%d.png", "--raw", "@a1%d.png", "--frames", "0-10"},
       "frame 0: --raw @a10.png is the input file @a10.png of frame 10"},
      {"a later frame's matte",
       {"--layer", "@a0.png", "--set", "Matte Layer=@a%d.png", "--out", "@a1%d.png", "--frames",
        "0-10"},
       "frame 0: --out @a10.png is the input file @a10.png of frame 10"},
      {"the file every frame reads",
       {"--layer", "@a%d.png", "--set", "PNG Layer=@s.png", "--out", "@o%d.png", "--frames",
        "0-10"},
       "frame 3: --out @o3.png is the input file @s.png; an output must not overwrite an input"},
      {"one frame's --raw is another's --out",
       {"--layer", "@a%d.png", "--out", "@o%d.png", "--raw", "@o1%d.png", "--frames", "0-10"},
       "frame 10: --out @o10.png is also --raw @o10.png of frame 0; every output must be a file "
       "of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    fs::copy_file(Fix("layer.png"), d / "in.png");
    fs::create_directory(d.path() / "sub");
    fs::create_hard_link(d / "in.png", d / "hard.png");
    fs::create_symlink("in.png", d / "soft.png");
    for (int f = 0; f <= 10; ++f)
      fs::copy_file(Fix("layer.png"), d / ("a" + std::to_string(f) + ".png"));
    fs::copy_file(Fix("sprite.png"), d / "s.png");
    fs::create_hard_link(d / "a1.png", d / "b10.png");
    fs::create_hard_link(d / "s.png", d / "o3.png");
    std::map<std::string, std::uint64_t> inputs;
    for (const char* in : {"in.png", "a1.png", "a10.png", "s.png"}) inputs[in] = FileHash(d / in);
    std::vector<std::string> args = {"render", kPlugin};
    for (const std::string& a : Expand(d, c.args)) args.push_back(a);
    const RunResult r = RunFxhost(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(Expand(d, c.message)), std::string::npos) << r.err;
    for (const auto& [in, hash] : inputs) EXPECT_EQ(FileHash(d / in), hash) << in;
    for (const char* out : {"o.png", "new.png", "o0.png", "o10.png", "b1.png", "a11.png"})
      EXPECT_FALSE(fs::exists(d / out)) << out;
  }
}

// Images whose headers claim more than the run may use are refused before
// their pixels are allocated; a run whose frames in flight need more than
// --max-memory is refused before rendering, saying how much it needs.
TEST(CliMemory, ImagesAndRunsBeyondTheLimitAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after --layer
    int code;
    const char* message;
  };
  const std::string sixteen = Hostile("bomb_valid_16384x16384_gray1_32KB.png");
  const std::vector<Case> cases = {
      {"header of 8 GiB in 68 bytes",
       {Hostile("bomb_header_only_32768x32768_rgba16_68B.png"), "--max-memory", "1T"},
       2,
       "not a valid PNG: its header declares 32768 x 32768 pixels, more than its 68 bytes can "
       "hold"},
      {"valid image of 1 G pixels",
       {Hostile("bomb_valid_32768x32768_gray1_130KB.png"), "--max-memory", "2G"},
       2,
       "its 32768 x 32768 pixels need 4.0 GiB to read, more than the 2.0 GiB fxhost may use "
       "(--max-memory)"},
      {"valid image as a layer control",
       {Fix("layer.png"), "--set", "PNG Layer=" + sixteen, "--max-memory", "512M"},
       2,
       "pixels need 1.0 GiB to read, more than the 512.0 MiB"},
      {"one frame fits", {Fix("layer.png"), "--max-memory", "1M"}, 0, ""},
      {"frames in flight do not",
       {Fix("layer.png"), "--max-memory", "1M", "--frames", "0-99", "--threads", "64", "--out",
        "@f_%02d.png"},
       1,
       "(64 frames at once), more than the 1.0 MiB fxhost may use; use fewer --threads or a "
       "larger --max-memory"},
      {"--max-memory of nothing",
       {Fix("layer.png"), "--max-memory", "0"},
       1,
       "--max-memory must be a size like 4G"},
      {"--max-memory not a size",
       {Fix("layer.png"), "--max-memory", "lots"},
       1,
       "--max-memory must be a size like 4G"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    std::vector<std::string> args = {"render", kPlugin, "--layer"};
    bool has_out = false;
    for (const std::string& a : c.args) {
      has_out = has_out || a == "--out";
      args.push_back(a[0] == '@' ? d / a.substr(1) : a);
    }
    if (!has_out) args.insert(args.end(), {"--out", d / "o.png"});
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = RunFxhost(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.code != 0) {
      EXPECT_TRUE(fs::is_empty(d.path()));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

// Memory that runs out although the estimate allowed it (here: an address
// space limit) is the failing file's exit code and one line, never an abort.
// AddressSanitizer reserves more address space than any such limit allows.
TEST(CliMemory, AllocationFailureIsAnExitCodeNotAnAbort) {
#ifdef FXHOST_TEST_SANITIZER
  GTEST_SKIP() << "an address space limit cannot be combined with a sanitizer";
#else
  ScratchDir d;
  const RunResult r =
      RunFxhost({"render", kPlugin, "--layer", Hostile("bomb_valid_16384x16384_gray1_32KB.png"),
                 "--max-memory", "1T", "--out", d / "o.png"},
                "ulimit -v 1000000 &&");  // below the image's 1 GiB of samples
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("out of memory while reading it"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(d.path()));
#endif
}

// The plug-in takes the depth from the render record: a failed world suite
// query is the host's error (exit 4), a host without the suite still gets
// the right picture at every depth, float included.
TEST(CliWorldSuite, FailuresAreErrorsOrTheRecordsDepthServes) {
  for (const char* depth : {"8", "16", "32"}) {
    ScratchDir d;
    auto render = [&](const std::string& fail, const std::string& raw) {
      std::vector<std::string> args = {
          "render",           kPlugin, "--layer",
          Fix("layer.png"),   "--set", "PNG Layer=" + Fix("sprite.png"),
          "--depth",          depth,   "--out",
          d / (raw + ".png"), "--raw", d / raw};
      if (!fail.empty()) args.insert(args.end(), {"--fail", fail});
      return RunFxhost(args);
    };
    SCOPED_TRACE(depth);
    ASSERT_EQ(render("", "plain").code, 0);
    const RunResult no_suite = render("AcquireSuite:1", "no_suite");
    EXPECT_EQ(no_suite.code, 0) << no_suite.err;
    EXPECT_EQ(FileHash(d / "no_suite"), FileHash(d / "plain"));
    const RunResult failed = render("PF_GetPixelFormat:1", "failed");
    EXPECT_EQ(failed.code, 4) << failed.err;
    EXPECT_NE(failed.err.find("SMART_RENDER returned error 516"), std::string::npos) << failed.err;
    EXPECT_FALSE(fs::exists(d / "failed"));
  }
}

// A file system that refuses new files (a read-only tmpfs): the line names
// the target and the directory, not a temporary.
TEST(CliOutputTargets, ReadOnlyDirectoryNamesTheTarget) {
  Scene scene;
  const std::string ro = scene.dir / "ro";
  const ScratchDisk disk(ro, "64k", true);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
  const RunResult r = RunFxhost(scene.Render({"--out", ro + "/o.png"}));
  EXPECT_EQ(r.code, 6) << r.err;
  EXPECT_NE(r.err.find("cannot write " + ro + "/o.png: cannot create a file in " + ro +
                       ": Read-only file system"),
            std::string::npos)
      << r.err;
}

#endif

}  // namespace
}  // namespace fxhost::test
