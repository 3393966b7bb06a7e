// The render command as someone rendering meets it: float files, frame
// sequences as inputs, resuming, interrupting, a full disk, the matte warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "fxhost/images/image_files.h"
#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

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
  img.rgba8.resize(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < img.rgba8.size(); i += 4) {
    img.rgba8[i] = std::uint8_t((i / 4) % 256);
    img.rgba8[i + 1] = std::uint8_t((i / 16) % 256);
    img.rgba8[i + 2] = 90;
    img.rgba8[i + 3] = std::uint8_t(alpha < 0 ? (i / 4) % 256 : alpha);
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

// A float image of 48 x 32 opaque pixels whose red runs from 0 to `peak`.
Image FloatRamp(float peak) {
  Image img = BlankImage(48, 32, 32);
  for (std::size_t p = 0; p < img.rgbaf.size() / 4; ++p) {
    img.rgbaf[p * 4] = peak * float(p % 48) / 47.0f;
    img.rgbaf[p * 4 + 1] = 0.25f;
    img.rgbaf[p * 4 + 3] = 1.0f;
  }
  return img;
}

// Without --depth the inputs and the output choose the render's depth, the
// summary says which, and a render at 8 or 16 bits that clips a float
// input's values says so once per file or pattern.
TEST(CliDepth, DefaultFollowsInputsAndOutputAndClippingIsTold) {
  ScratchDir dir;
  if (!WriteTestExr(dir / "hdr.exr", FloatRamp(3.0f))) GTEST_SKIP() << "no EXR support";
  WriteTestExr(dir / "sdr.exr", FloatRamp(1.0f));
  for (int f = 0; f < 3; ++f)
    fs::copy_file(dir / "hdr.exr", dir / ("hdr_" + std::to_string(f) + ".exr"));
  const std::string clips = " holds values outside 0..1, which this ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* depth;   // as the summary says it
    std::string warned;  // the file named, empty: no warning
  } cases[] = {
      {"png", {"--layer", Fix("layer.png"), "--out", dir / "o.png"}, "8 bits", ""},
      {"png16", {"--layer", Fix("layer16.png"), "--out", dir / "o.png"}, "16 bits", ""},
      {"float_layer", {"--layer", dir / "hdr.exr", "--out", dir / "o.png"}, "32 bits (float)", ""},
      {"float_control",
       {"--layer", Fix("layer.png"), "--set", "PNG Layer=" + dir / "hdr.exr", "--out",
        dir / "o.png"},
       "32 bits (float)",
       ""},
      {"exr_out", {"--layer", Fix("layer.png"), "--out", dir / "o.exr"}, "32 bits (float)", ""},
      {"given_wins",
       {"--layer", dir / "hdr.exr", "--depth", "16", "--out", dir / "o.exr"},
       "16 bits",
       dir / "hdr.exr"},
      {"control_clipped",
       {"--layer", Fix("layer.png"), "--set", "PNG Layer=" + dir / "hdr.exr", "--depth", "8",
        "--out", dir / "o.png"},
       "8 bits",
       dir / "hdr.exr"},
      {"within_range",
       {"--layer", dir / "sdr.exr", "--depth", "8", "--out", dir / "o.png"},
       "8 bits",
       ""},
      {"jpeg_holds_8",
       {"--layer", dir / "hdr.exr", "--out", dir / "o.jpg"},
       "8 bits",
       dir / "hdr.exr"},
      {"pattern_once",
       {"--layer", dir / "hdr_%d.exr", "--frames", "0-2", "--threads", "2", "--depth", "16",
        "--out", dir / "p%d.png"},
       "16 bits",
       dir / "hdr_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunFxhost(Cat({"render", kPlugin}, c.args));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(" at ") + c.depth), std::string::npos) << r.err;
    const std::size_t warnings = std::size_t(std::count(r.err.begin(), r.err.end(), '\n')) - 1;
    EXPECT_EQ(warnings, c.warned.empty() ? 0u : 1u) << r.err;
    if (!c.warned.empty()) {
      EXPECT_EQ(r.err.rfind("fxhost: warning: " + c.warned, 0), 0u) << r.err;
      EXPECT_NE(r.err.find(clips), std::string::npos) << r.err;
    }
  }
  // The float render keeps the values above 1: with no sprite the effect
  // copies its layer, and the EXR written holds the layer's 3.0.
  const RunResult r = RunFxhost({"render", kPlugin, "--layer", dir / "hdr.exr", "--out",
                                 dir / "o.exr", "--raw", dir / "o.bin"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto raw = ReadBytes(dir / "o.bin");
  ASSERT_EQ(raw.size(), 48u * 32 * 16);
  const auto* px = reinterpret_cast<const float*>(raw.data());
  EXPECT_EQ(px[47 * 4 + 1], 3.0f);  // pixel (47, 0): alpha, red, ...
}

// The chunk types of a PNG file, in order.
std::vector<std::string> PngChunks(const std::string& path) {
  const auto d = ReadBytes(path);
  std::vector<std::string> types;
  for (std::size_t i = 8; i + 8 <= d.size();) {
    const std::size_t n = std::size_t(d[i]) << 24 | std::size_t(d[i + 1]) << 16 |
                          std::size_t(d[i + 2]) << 8 | d[i + 3];
    types.emplace_back(reinterpret_cast<const char*>(&d[i + 4]), 4);
    i += 12 + n;
  }
  return types;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// --linear: 8- and 16-bit files decoded from sRGB into linear light (the
// render then in float), encoded again on writing and labelled; EXR written
// linear with its chromaticities, float files read as they are. With no
// sprite the effect copies its layer, so what comes out is what went in.
TEST(CliLinear, FilesDecodedToLinearLightAndEncodedBack) {
  ScratchDir dir;
  // The world holds sRGB's decoding of each 8-bit sample (IEC 61966-2-1).
  RunResult r = RunFxhost({"render", kPlugin, "--layer", Fix("layer.png"), "--linear", "--out",
                           dir / "l.png", "--raw", dir / "l.bin"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(" at 32 bits (float)"), std::string::npos) << r.err;
  const Image layer = Fixture("layer.png");
  const auto raw = ReadBytes(dir / "l.bin");
  ASSERT_EQ(raw.size(), layer.rgba8.size() * 4);
  const auto* world = reinterpret_cast<const float*>(raw.data());
  for (std::size_t p = 0; p < layer.rgba8.size() / 4; ++p) {
    const std::uint8_t* px = &layer.rgba8[p * 4];
    ASSERT_FLOAT_EQ(world[p * 4], px[3] / 255.0f) << p;  // alpha: only scaled
    for (int c = 0; c < 3; ++c) {
      const double v = px[c] / 255.0;
      const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      ASSERT_NEAR(world[p * 4 + 1 + c], linear, 1e-6) << p;
    }
  }
  // Encoded back, every depth and codec gives the file's samples, labelled
  // sRGB (PNG: sRGB and gAMA chunks); without --linear nothing is said.
  struct Case {
    const char* input;
    std::string via;  // an intermediate file, read back with --linear
  } cases[] = {
      {"layer.png", ""},
      {"layer16.png", ""},
      {"layer.png", dir / "v.tif"},
      {"layer16.png", dir / "v.tif"},
      {"layer16.png", dir / "v.exr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.via);
    std::string layer_path = Fix(c.input);
    if (!c.via.empty()) {
      r = RunFxhost({"render", kPlugin, "--layer", layer_path, "--linear", "--out", c.via});
      ASSERT_EQ(r.code, 0) << r.err;
      layer_path = c.via;
    }
    r = RunFxhost({"render", kPlugin, "--layer", layer_path, "--linear", "--out", dir / "o.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    Image in = Fixture(c.input), out;
    std::string error;
    ASSERT_TRUE(ReadPng(dir / "o.png", &out, &error)) << error;
    ASSERT_EQ(out.bit_depth, 16);  // from a float render
    if (in.bit_depth == 8)
      for (std::uint8_t v : in.rgba8) in.rgba.push_back(std::uint16_t(v * 257));
    ASSERT_FALSE(in.rgba.empty());
    EXPECT_EQ(in.rgba, out.rgba);
    const auto chunks = PngChunks(dir / "o.png");
    EXPECT_TRUE(Has(chunks, "sRGB") && Has(chunks, "gAMA"));
  }
  ASSERT_EQ(
      RunFxhost({"render", kPlugin, "--layer", Fix("layer.png"), "--out", dir / "p.png"}).code, 0);
  const auto plain = PngChunks(dir / "p.png");
  EXPECT_FALSE(Has(plain, "sRGB") || Has(plain, "gAMA"));
  // The EXR says what it holds: linear light with sRGB's primaries; JPEG
  // carries EXIF's ColorSpace tag (0xA001, a short) saying sRGB (1), which
  // renders without --linear do not.
  const auto exr = ReadBytes(dir / "v.exr");
  EXPECT_NE(std::string(exr.begin(), exr.end()).find("chromaticities"), std::string::npos);
  const std::string srgb_tag("\x01\xa0\x03\x00\x01\x00\x00\x00\x01\x00", 10);
  for (const char* ext : {".jpg"}) {
    for (const bool linear : {true, false}) {
      const std::string out = dir / (std::string(linear ? "lin" : "raw") + ext);
      r = RunFxhost(
          Cat({"render", kPlugin, "--layer", Fix("layer.png"), "--out", out},
              linear ? std::vector<std::string>{"--linear"} : std::vector<std::string>{}));
      ASSERT_EQ(r.code, 0) << r.err;
      const auto bytes = ReadBytes(out);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(srgb_tag) != std::string::npos, linear)
          << out;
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

// A long sequence (a slow scene, on two threads) started as a child process
// with its stderr in `err`.
pid_t StartLongRender(const ScratchDir& dir, const fs::path& out, const std::string& err) {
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
                                         "Matte Layer=" + Fix("matte.png"),
                                         "--set",
                                         "PNG Size=60",
                                         "--frames",
                                         "0-2000",
                                         "--threads",
                                         "2",
                                         "--out",
                                         (out / "f%04d.png").string()};
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!freopen(err.c_str(), "w", stderr)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits (at most a generous minute) for the child to end; its exit code, or
// -1 when it did not end by itself (it is then killed).
int WaitForExit(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::string ReadText(const std::string& path) {
  const auto bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The files left by a stopped run: finished frames only, each a whole PNG.
void ExpectOnlyWholeFrames(const fs::path& out) {
  for (const auto& n : Files(out)) {
    EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    Image img;
    std::string error;
    EXPECT_TRUE(ReadPng((out / n).string(), &img, &error)) << n << ": " << error;
  }
}

// A signal stops a long sequence: a line says so at once, frames being
// written may finish, the rest is dropped; exit 128 + signal, the finished
// frames kept whole and counted, no temporary file left.
TEST(CliInterrupt, SignalKeepsFinishedFramesAndRemovesTemporaries) {
  ScratchDir dir;
  WriteFlat(dir / "big.png", 1200, 800, 255);
  for (const auto& [sig, code, word] :
       {std::tuple{SIGINT, 130, "interrupted"}, std::tuple{SIGTERM, 143, "terminated"}}) {
    SCOPED_TRACE(sig);
    const fs::path out = dir.path() / ("out" + std::to_string(sig));
    fs::create_directories(out);
    const std::string err = dir / ("err" + std::to_string(sig));
    const pid_t pid = StartLongRender(dir, out, err);
    ASSERT_GT(pid, 0);
    // Wait for a few finished frames, then signal.
    for (int i = 0; i < 600 && Finished(out) < 4; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, sig);
    EXPECT_EQ(WaitForExit(pid), code);
    const std::string text = ReadText(err);
    EXPECT_EQ(text.find(std::string("fxhost: ") + word +
                        ", stopping: frames being written are kept if they finish within a "
                        "second, the others are dropped ("),
              0u)
        << text;
    const std::size_t kept = Finished(out);
    EXPECT_GE(kept, 4u);
    EXPECT_LT(kept, 2001u);
    EXPECT_NE(text.find(std::string("fxhost: ") + word + "; " + std::to_string(kept) +
                        " finished frames kept, no temporary file left\n"),
              std::string::npos)
        << text;
    ExpectOnlyWholeFrames(out);
  }
}

// A second signal while stopping ends the run at once with one line (two
// different signals, so that they cannot merge into one).
TEST(CliInterrupt, SecondSignalStopsAtOnce) {
  ScratchDir dir;
  WriteFlat(dir / "big.png", 1200, 800, 255);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  const pid_t pid = StartLongRender(dir, out, dir / "err");
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 600 && Finished(out) < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGINT);
  kill(pid, SIGTERM);
  // 128 + whichever of the two the process took first.
  const int code = WaitForExit(pid);
  EXPECT_TRUE(code == 130 || code == 143) << code;
  const std::string text = ReadText(dir / "err");
  EXPECT_NE(text.find("fxhost: stopped at once: frames in progress dropped, no temporary file "
                      "left\n"),
            std::string::npos)
      << text;
  EXPECT_GE(Finished(out), 2u);
  ExpectOnlyWholeFrames(out);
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
