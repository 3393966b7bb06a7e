// fxhost's files and its own faults: float layers cut to a region, encoders
// on full disks and pipes, image files whose headers lie or that are cut
// short, inputs that are not files, and faults in fxhost's own code told
// apart from the plug-in's. The crafted files are made here, small.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "fxhost/images/codecs.h"
#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

#ifndef _WIN32

// No temporary file of fxhost's is left in `dir`.
void ExpectNoTemporary(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().rfind(".fxhost-", 0), std::string::npos) << e.path();
}

// Whether fxhost reads `path` as a layer (this test program does not load
// OpenImageIO's module).
bool Readable(const std::string& path, std::int32_t* width = nullptr) {
  ScratchDir d;
  const RunResult r =
      RunFxhost({"render", kPlugin, "--layer", path, "--out", d / "check.png", "--quiet"});
  Image img;
  std::string error;
  if (r.code != 0 || !ReadPng(d / "check.png", &img, &error)) return false;
  if (width) *width = img.width;
  return true;
}

// --- Crafted files -----------------------------------------------------------

void Put16(std::string* b, unsigned v) {
  b->push_back(char(v & 0xFF));
  b->push_back(char(v >> 8 & 0xFF));
}
void Put32(std::string* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(char(v >> (8 * i) & 0xFF));
}
void PutFloat(std::string* b, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(b, v);
}

// A little-endian RGBA TIFF with its directory first (as many writers put
// it, so that a file cut short keeps its header): 8-bit or 32-bit float
// samples, one strip or square tiles, `data` as the strip's or each tile's
// bytes (its declared byte count is `declared` when not 0).
struct Tiff {
  Tiff(std::uint32_t w, std::uint32_t h) : width(w), height(h) {}
  Tiff(std::uint32_t w, std::uint32_t h, bool f, unsigned c, std::string d)
      : width(w), height(h), is_float(f), compression(c), data(std::move(d)) {}
  std::uint32_t width = 16, height = 16;
  bool is_float = false;
  unsigned compression = 1;  // 1 none, 5 LZW, 8 deflate
  std::uint32_t tile = 0;    // tile side; 0: one strip
  std::string data;
  std::uint32_t declared = 0;

  std::string Bytes() const {
    const unsigned bits = is_float ? 32 : 8;
    struct Entry {
      unsigned tag, type;
      std::uint32_t count, value;
    };
    const std::uint32_t tiles =
        tile ? ((width + tile - 1) / tile) * ((height + tile - 1) / tile) : 1;
    const std::uint32_t count = declared ? declared : std::uint32_t(data.size());
    std::vector<Entry> e = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 4, 0}, {259, 3, 1, compression},
        {262, 3, 1, 2},     {277, 3, 1, 4},      {284, 3, 1, 1}};
    if (tile) {
      e.push_back({322, 4, 1, tile});
      e.push_back({323, 4, 1, tile});
      e.push_back({324, 4, tiles, 0});
      e.push_back({325, 4, tiles, 0});
    } else {
      e.push_back({273, 4, 1, 0});
      e.push_back({278, 4, 1, height});
      e.push_back({279, 4, 1, count});
    }
    e.push_back({338, 3, 1, 2});  // unassociated alpha
    e.push_back({339, 3, 4, 0});
    std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    // Layout: header, directory, the arrays that do not fit an entry, data.
    const std::uint32_t dir_size = 2 + 12 * std::uint32_t(e.size()) + 4;
    std::uint32_t at = 8 + dir_size;
    const std::uint32_t bits_at = at;
    at += 8;
    const std::uint32_t format_at = at;
    at += 8;
    const std::uint32_t offsets_at = at;
    at += tiles > 1 ? 4 * tiles : 0;
    const std::uint32_t counts_at = at;
    at += tiles > 1 ? 4 * tiles : 0;
    const std::uint32_t data_at = at;
    std::string b = "II";
    Put16(&b, 42);
    Put32(&b, 8);
    Put16(&b, unsigned(e.size()));
    for (Entry x : e) {
      if (x.tag == 258) x.value = bits_at;
      if (x.tag == 339) x.value = format_at;
      if (x.tag == 273) x.value = data_at;
      if (x.tag == 324) x.value = tiles > 1 ? offsets_at : data_at;
      if (x.tag == 325) x.value = tiles > 1 ? counts_at : count;
      Put16(&b, x.tag);
      Put16(&b, x.type);
      Put32(&b, x.count);
      if (x.type == 3 && x.count == 1) {
        Put16(&b, x.value);
        Put16(&b, 0);
      } else {
        Put32(&b, x.value);
      }
    }
    Put32(&b, 0);
    for (int i = 0; i < 4; ++i) Put16(&b, bits);
    for (int i = 0; i < 4; ++i) Put16(&b, is_float ? 3 : 1);
    if (tiles > 1) {
      for (std::uint32_t i = 0; i < tiles; ++i) Put32(&b, data_at + i * std::uint32_t(data.size()));
      for (std::uint32_t i = 0; i < tiles; ++i) Put32(&b, count);
    }
    for (std::uint32_t i = 0; i < tiles; ++i) b += data;
    return b;
  }
};

// Deflated bytes (zlib stream), as TIFF's deflate compression stores them.
std::string Deflated(const std::string& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 9);
  out.resize(n);
  return out;
}

// A scanline EXR of float RGBA, uncompressed, or only its header (no
// offsets, no pixels). `data` is the data window, `display` the display
// window (both inclusive boxes: x0, y0, x1, y1); every pixel is `rgba`.
struct Exr {
  std::int32_t data[4] = {0, 0, 15, 15};
  std::int32_t display[4] = {0, 0, 15, 15};
  unsigned compression = 0;  // 0 none, 3 zip, 4 piz
  bool header_only = false;
  float rgba[4] = {1, 0, 0, 1};

  std::string Bytes() const {
    std::string b;
    Put32(&b, 20000630);
    Put32(&b, 2);
    auto attr = [&](const char* name, const char* type, const std::string& value) {
      b += name;
      b.push_back('\0');
      b += type;
      b.push_back('\0');
      Put32(&b, std::uint32_t(value.size()));
      b += value;
    };
    std::string ch;
    for (const char* n : {"A", "B", "G", "R"}) {
      ch += n;
      ch.push_back('\0');
      Put32(&ch, 2);  // float
      Put32(&ch, 0);
      Put32(&ch, 1);
      Put32(&ch, 1);
    }
    ch.push_back('\0');
    attr("channels", "chlist", ch);
    attr("compression", "compression", std::string(1, char(compression)));
    auto box = [](const std::int32_t* v) {
      std::string s;
      for (int i = 0; i < 4; ++i) Put32(&s, std::uint32_t(v[i]));
      return s;
    };
    attr("dataWindow", "box2i", box(data));
    attr("displayWindow", "box2i", box(display));
    attr("lineOrder", "lineOrder", std::string(1, '\0'));
    std::string one;
    PutFloat(&one, 1.0f);
    attr("pixelAspectRatio", "float", one);
    attr("screenWindowCenter", "v2f", std::string(8, '\0'));
    attr("screenWindowWidth", "float", one);
    b.push_back('\0');
    if (header_only) return b;
    const std::int32_t w = data[2] - data[0] + 1, h = data[3] - data[1] + 1;
    const std::uint64_t line = 4 + 4 + std::uint64_t(w) * 16;
    const std::uint64_t first = b.size() + 8 * std::uint64_t(h);
    for (std::int32_t y = 0; y < h; ++y) {
      const std::uint64_t off = first + std::uint64_t(y) * line;
      Put32(&b, std::uint32_t(off));
      Put32(&b, std::uint32_t(off >> 32));
    }
    for (std::int32_t y = 0; y < h; ++y) {
      Put32(&b, std::uint32_t(data[1] + y));
      Put32(&b, std::uint32_t(w * 16));
      for (int c : {3, 2, 1, 0})  // A, B, G, R
        for (std::int32_t x = 0; x < w; ++x) PutFloat(&b, rgba[c]);
    }
    return b;
  }
};

// The header of a baseline JPEG (tables, frame, scan) with no image data:
// about 150 bytes that may declare any size.
std::string JpegHeader(unsigned width, unsigned height) {
  std::string b;
  b.push_back(char(0xFF));
  b.push_back(char(0xD8));
  auto seg = [&](unsigned marker, const std::string& body) {
    b.push_back(char(0xFF));
    b.push_back(char(marker));
    b.push_back(char((body.size() + 2) >> 8));
    b.push_back(char((body.size() + 2) & 0xFF));
    b += body;
  };
  seg(0xDB, std::string(1, '\0') + std::string(64, '\x01'));  // quantisation table 0
  std::string sof;
  for (unsigned v : {8u, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 3u})
    sof.push_back(char(v));
  for (unsigned id : {1u, 2u, 3u})
    for (unsigned v : {id, 0x11u, 0u}) sof.push_back(char(v));
  seg(0xC0, sof);
  // One code of length 1 in each table: symbol 0 (DC) and end of block (AC).
  std::string dht;
  for (unsigned cls : {0x00u, 0x10u}) {
    dht.push_back(char(cls));
    dht.push_back(1);
    dht.append(15, '\0');
    dht.push_back(0);
  }
  seg(0xC4, dht);
  std::string sos;
  for (unsigned v : {3u, 1u, 0u, 2u, 0u, 3u, 0u, 0u, 63u, 0u}) sos.push_back(char(v));
  seg(0xDA, sos);
  b.push_back(char(0xFF));
  b.push_back(char(0xD9));
  return b;
}

// --- Class tables --------------------------------------------------------------

// A float layer (EXR, float TIFF, or any layer at --depth 32) with a Matte
// Layer renders a region: the matte's world is cut from its float pixels.
TEST(CliFiles, FloatLayersWithAMatteRenderARegion) {
  ScratchDir d;
  std::string pixels;  // 16 x 16 float RGBA, a gradient with alpha
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (float v : {x / 15.0f, y / 15.0f, 0.5f, (x + y) % 3 == 0 ? 0.0f : 1.0f})
        PutFloat(&pixels, v);
  Spit(d / "float.tif", Tiff(16, 16, true, 1, pixels).Bytes());
  Exr exr;
  Spit(d / "layer.exr", exr.Bytes());
  Exr matte;
  matte.data[2] = matte.data[3] = matte.display[2] = matte.display[3] = 7;  // 8 x 8
  matte.rgba[3] = 0.5f;
  Spit(d / "matte.exr", matte.Bytes());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::int32_t width, height;  // of the output
  };
  const std::vector<Case> cases = {
      {"EXR layer, PNG matte",
       {"--layer", "@layer.exr", "--set", "Matte Layer=" + Fix("matte.png")},
       10,
       9},
      {"EXR layer and matte", {"--layer", "@layer.exr", "--set", "Matte Layer=@matte.exr"}, 10, 9},
      {"float TIFF layer, EXR matte",
       {"--layer", "@float.tif", "--set", "Matte Layer=@matte.exr"},
       10,
       9},
      {"PNG layer at --depth 32",
       {"--layer", Fix("layer.png"), "--depth", "32", "--set", "Matte Layer=" + Fix("matte.png")},
       10,
       9},
      {"EXR matte at --depth 16",
       {"--layer", Fix("layer.png"), "--depth", "16", "--set", "Matte Layer=@matte.exr"},
       10,
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {
        "render",      kPlugin,        "--region",
        "3,4,13,13",   "--set",        "PNG Layer=" + Fix("sprite.png"),
        "--set",       "PNG Count=30", "--out",
        d / "out.png", "--quiet"};
    for (const std::string& a : Expand(d, c.args)) args.push_back(a);
    const RunResult r = RunFxhost(args);
    ASSERT_EQ(r.code, 0) << r.err;
    Image out;
    std::string error;
    ASSERT_TRUE(ReadPng(d / "out.png", &out, &error)) << error;
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
  }
}

// A fault in fxhost's own code, in whatever the plug-in was doing, is told as
// fxhost's (exit 70), never as the plug-in's.
TEST(CliFiles, FaultsInFxhostItselfAreNotThePluginS) {
  struct Case {
    const char* fail;
    const char* command;  // "info" or "render"
    const char* during;
  };
  const std::vector<Case> cases = {
      {"copy:1:crash", "render", "PF_Cmd_SMART_RENDER"},
      {"checkout_layer:1:crash", "render", "PF_Cmd_SMART_PRE_RENDER"},
      {"checkout_output:1:crash", "render", "PF_Cmd_SMART_RENDER"},
      {"add_param:2:crash", "info", "PF_Cmd_PARAMS_SETUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    ScratchDir d;
    std::vector<std::string> args = {c.command, kPlugin, "--fail", c.fail};
    if (std::string(c.command) == "render")
      args.insert(args.end(), {"--layer", Fix("layer.png"), "--out", d / "out.png"});
    const RunResult r = RunFxhost(args);
    EXPECT_EQ(r.code, 70) << r.err;
    EXPECT_NE(r.err.find(std::string("fxhost: internal error: fxhost's own code crashed (not the "
                                     "plug-in) in ") +
                         c.during + ": access violation"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("the plug-in crashed"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d / "out.png"));
    ExpectNoTemporary(d.path());
  }
}

// Every encoder on a disk that fills up, or is full: the run exits 6 naming
// the file and leaves nothing (no broken file that --skip-existing would
// keep, no temporary); with room again, --skip-existing renders the frame.
TEST(CliFiles, EncodersOnAFullDiskLeaveNothing) {
  ScratchDir d;
  // A noisy 64 x 64 picture, so that no format compresses it into a page.
  const std::vector<std::string> scene = {
      "render",        kPlugin,         "--layer",
      Fix("navy.png"), "--set",         "PNG Layer=" + Fix("sprite.png"),
      "--set",         "PNG Count=400", "--set",
      "PNG Size=10",   "--quiet"};
  ScratchDisk disk(d / "disk", "256k");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
  struct Case {
    const char* out;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {{"x.png", {"--compression", "0"}},
                                   {"x.exr", {"--compression", "none"}},
                                   {"x.tif", {"--compression", "none"}},
                                   {"x.jpg", {"--quality", "100"}}};
  for (const Case& c : cases) {
    for (std::size_t left : {std::size_t{0}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.out) + " with " + std::to_string(left) + " bytes left");
      const std::string target = d / ("disk/" + std::string(c.out));
      disk.Fill(left);
      std::vector<std::string> args = scene;
      args.insert(args.end(), {"--out", target, "--skip-existing"});
      args.insert(args.end(), c.args.begin(), c.args.end());
      for (int run = 0; run < 2; ++run) {  // the second: --skip-existing finds nothing to keep
        const RunResult r = RunFxhost(args);
        EXPECT_EQ(r.code, 6) << r.err;
        EXPECT_NE(r.err.find("cannot write " + target + ": No space left on device"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(target));
        ExpectNoTemporary(d / "disk");
      }
      disk.Empty();
      const RunResult r = RunFxhost(args);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(Readable(target));
      fs::remove(target);
    }
  }
}

// Devices and pipes are written in place with the whole file: EXR, TIFF
// and JPEG are encoded in memory first, so that TIFF and EXR, whose
// encoders seek, arrive whole through a pipe; JPEG on a full device is
// exit 6, not its library's exit(1).
TEST(CliFiles, PipesAndDevicesGetWholeFilesOrExit6) {
  ScratchDir d;
  const std::vector<std::string> scene = {"render", kPlugin, "--layer", Fix("layer.png"),
                                          "--quiet"};
  for (const char* ext : {".tif", ".exr", ".jpg", ".png"}) {
    SCOPED_TRACE(ext);
    const std::string fifo = d / (std::string("pipe") + ext);
    const std::string file = d / (std::string("file") + ext);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::string received;
    std::thread reader([&] { received = Slurp(fifo); });
    std::vector<std::string> args = scene;
    args.insert(args.end(), {"--out", fifo});
    const RunResult r = RunFxhost(args);
    reader.join();
    EXPECT_EQ(r.code, 0) << r.err;
    args = scene;
    args.insert(args.end(), {"--out", file});
    ASSERT_EQ(RunFxhost(args).code, 0);
    EXPECT_EQ(received.size(), Slurp(file).size());
    Spit(file, received);  // what came through the pipe reads back
    std::int32_t width = 0;
    EXPECT_TRUE(Readable(file, &width));
    EXPECT_EQ(width, 48);
    EXPECT_TRUE(fs::is_fifo(fifo));

    const std::string full = d / (std::string("full") + ext);
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) continue;  // /dev/full
    args = scene;
    args.insert(args.end(), {"--out", full});
    const RunResult f = RunFxhost(args);
    EXPECT_EQ(f.code, 6) << f.err;
    EXPECT_NE(f.err.find("cannot write " + full + ": No space left on device"), std::string::npos)
        << f.err;
  }
  ExpectNoTemporary(d.path());
}

// Image files whose headers declare more than their bytes can hold, tiles
// or strips beyond any use, or more than --max-memory, in any format and
// any frame: refused before anything is allocated (exit 2 naming the file;
// a run whose later frames are larger, exit 1 before rendering).
TEST(CliFiles, ImageHeadersAreCheckedBeforeAllocating) {
  ScratchDir d;
  Tiff huge(32768, 32768);
  huge.declared = 0xFFFFFFFFu;
  Spit(d / "huge.tif", huge.Bytes());
  huge.compression = 8;
  Spit(d / "huge_zip.tif", huge.Bytes());
  huge.compression = 5;
  Spit(d / "huge_lzw.tif", huge.Bytes());
  Spit(d / "huge.jpg", JpegHeader(32768, 32768));
  Exr exr;
  exr.header_only = true;
  exr.data[2] = exr.data[3] = exr.display[2] = exr.display[3] = 32767;
  exr.compression = 3;
  Spit(d / "huge_zip.exr", exr.Bytes());
  exr.compression = 4;
  Spit(d / "huge_piz.exr", exr.Bytes());
  // 64 x 64 pixels in tiles of 16384 x 16384: 1 GiB for the codec's tile.
  Tiff tiled(64, 64);
  tiled.compression = 8;
  tiled.tile = 16384;
  tiled.data = std::string(64, '\0');  // never decoded
  Spit(d / "tiles.tif", tiled.Bytes());
  // A sequence whose frame 1 is 2048 x 2048 (deflated), frame 0 small.
  Tiff small(16, 16);
  small.data = std::string(16 * 16 * 4, '\x40');
  Spit(d / "seq0.tif", small.Bytes());
  Tiff big(2048, 2048);
  big.compression = 8;
  big.data = Deflated(std::string(std::size_t(2048) * 2048 * 4, '\x40'));
  Spit(d / "seq1.tif", big.Bytes());

  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--layer", "@huge.tif"},
       2,
       "cannot read @huge.tif: not a valid TIFF: its header declares 32768 x 32768 pixels, more "
       "than its"},
      {{"--layer", "@huge_zip.tif"}, 2, "not a valid TIFF: its header declares 32768 x 32768"},
      {{"--layer", "@huge_lzw.tif"}, 2, "not a valid TIFF: its header declares 32768 x 32768"},
      {{"--layer", "@huge.jpg"}, 2, "not a valid JPEG: its header declares 32768 x 32768"},
      // OpenEXR reads the offsets of the blocks before anything else.
      {{"--layer", "@huge_zip.exr"}, 2, "cannot read @huge_zip.exr: "},
      {{"--layer", "@huge_piz.exr"}, 2, "cannot read @huge_piz.exr: "},
      {{"--layer", Fix("layer.png"), "--set", "Matte Layer=@huge.jpg"},
       2,
       "cannot read @huge.jpg: not a valid JPEG"},
      {{"--layer", "@tiles.tif", "--max-memory", "64M"},
       2,
       "cannot read @tiles.tif: its 64 x 64 pixels need 1.0 GiB to read, more than the 64.0 MiB "
       "fxhost may use (--max-memory)"},
      {{"--layer", "@seq%d.tif", "--frames", "0-1", "--max-memory", "100M", "--threads", "1"},
       1,
       "this render needs about"},
      {{"--layer", Fix("layer.png"), "--set", "Matte Layer=@seq%d.tif", "--frames", "0-1",
        "--max-memory", "60M", "--threads", "1"},
       1,
       "this render needs about"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"render", kPlugin, "--out", d / "o%d.png"};
    for (const std::string& a : Expand(d, c.args)) args.push_back(a);
    if (std::find(args.begin(), args.end(), "--frames") == args.end()) args[3] = d / "o.png";
    const RunResult r = RunFxhost(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(Expand(d, c.message)), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d / "o.png"));
    EXPECT_FALSE(fs::exists(d / "o0.png"));
  }
}

// Files cut short are refused naming the file (exit 2), never rendered
// with the missing part filled in.
TEST(CliFiles, TruncatedFilesAreRefused) {
  ScratchDir d;
  std::string pixels;
  for (int i = 0; i < 64 * 64; ++i)
    for (int v : {i * 7, i * 13, i >> 4, 255}) pixels.push_back(char(v & 0xFF));
  Spit(d / "whole.tif", Tiff(64, 64, false, 1, pixels).Bytes());
  Spit(d / "whole_zip.tif", Tiff(64, 64, false, 8, Deflated(pixels)).Bytes());
  const RunResult j =
      RunFxhost({"render", kPlugin, "--layer", Fix("navy.png"), "--set",
                 "PNG Layer=" + Fix("sprite.png"), "--set", "PNG Count=400", "--set", "PNG Size=10",
                 "--quality", "100", "--out", d / "whole.jpg", "--quiet"});
  ASSERT_EQ(j.code, 0) << j.err;
  Exr exr;
  exr.data[2] = exr.data[3] = exr.display[2] = exr.display[3] = 63;
  Spit(d / "whole.exr", exr.Bytes());
  for (const char* name : {"whole.tif", "whole_zip.tif", "whole.jpg", "whole.exr"}) {
    SCOPED_TRACE(name);
    const std::string whole = Slurp(d / name);
    ASSERT_EQ(
        RunFxhost({"render", kPlugin, "--layer", d / name, "--out", d / "o.png", "--quiet"}).code,
        0);
    fs::remove(d / "o.png");
    for (double part : {0.5, 0.9}) {
      const std::string cut = d / ("cut_" + std::string(name));
      Spit(cut, whole.substr(0, std::size_t(double(whole.size()) * part)));
      const RunResult r = RunFxhost({"render", kPlugin, "--layer", cut, "--out", d / "o.png"});
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_NE(r.err.find("cannot read " + cut + ": "), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(d / "o.png"));
    }
  }
}

// The smaller faults: outputs that cannot be named (exit 6, the usual
// line), inputs that are not regular files (exit 2), an empty result_rect
// (a transparent frame), replaced files that keep their mode and owner.
TEST(CliFiles, NamesInputsAndResultsOfEveryKind) {
  struct Case {
    const char* name;
    std::function<bool(const ScratchDir& d)> make;  // false: cannot here
    std::vector<std::string> args;
    int code;
    const char* message;
    std::string env = "";
    std::function<void(const ScratchDir& d)> check = nullptr;
  };
  auto node = [](const char* name, int minor) {
    return [=](const ScratchDir& d) {
      return mknod((d / name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
    };
  };
  auto none = [](const ScratchDir&) { return true; };
  // o.png is w x h and wholly transparent.
  auto transparent = [](std::int32_t w, std::int32_t h) {
    return [=](const ScratchDir& d) {
      Image out;
      std::string error;
      ASSERT_TRUE(ReadPng(d / "o.png", &out, &error)) << error;
      EXPECT_EQ(out.width, w);
      EXPECT_EQ(out.height, h);
      ASSERT_EQ(out.rgba8.size(), static_cast<std::size_t>(w) * h * 4);
      EXPECT_TRUE(std::all_of(out.rgba8.begin(), out.rgba8.end(), [](auto v) { return v == 0; }));
    };
  };
  const std::string too_long = std::string(300, 'n') + ".png";
  const std::vector<Case> cases = {
      {"a loop of symbolic links as --out",
       [](const ScratchDir& d) {
         fs::create_symlink("loop.png", d / "loop.png");
         return true;
       },
       {"--layer", Fix("layer.png"), "--out", "@loop.png"},
       6,
       "fxhost: cannot write @loop.png: Too many levels of symbolic links"},
      {"a name too long as --out",
       none,
       {"--layer", Fix("layer.png"), "--out", "@" + too_long},
       6,
       "File name too long"},
      {"a directory on the way as --raw",
       none,
       {"--layer", Fix("layer.png"), "--out", "@o.png", "--raw", Fix("layer.png") + "/x.bin"},
       6,
       "Not a directory"},
      {"a named pipe as --layer",
       [](const ScratchDir& d) { return mkfifo((d / "in.png").c_str(), 0666) == 0; },
       {"--layer", "@in.png", "--out", "@o.png"},
       2,
       "cannot read @in.png: it is a named pipe, not a regular file"},
      {"a character device as a layer control",
       node("zero.png", 5),
       {"--layer", Fix("layer.png"), "--set", "Matte Layer=@zero.png", "--out", "@o.png"},
       2,
       "cannot read @zero.png: it is a character device, not a regular file"},
      {"a directory as a frame of a pattern",
       [](const ScratchDir& d) {
         fs::copy_file(Fix("layer.png"), d / "f0.png");
         return fs::create_directory(d / "f1.png");
       },
       {"--layer", "@f%d.png", "--frames", "0-1", "--out", "@o%d.png", "--threads", "1"},
       2,
       "frame 1: cannot read @f1.png: it is a directory"},
      {"an empty result_rect",
       [](const ScratchDir& d) { return !InstallFakeEffect(d).empty(); },
       {"--layer", Fix("layer.png"), "--out", "@o.png"},
       0,
       "",
       "FXHOST_FAKE=empty_result",
       transparent(48, 32)},
      {"an empty result_rect in a region",
       [](const ScratchDir& d) { return !InstallFakeEffect(d).empty(); },
       {"--layer", Fix("layer.png"), "--region", "40,20,60,40", "--out", "@o.png"},
       0,
       "",
       "FXHOST_FAKE=empty_result",
       transparent(8, 12)},
      {"a replaced file keeps its mode and owner",
       [](const ScratchDir& d) {
         Spit(d / "o.png", "old");
         return chmod((d / "o.png").c_str(), 0604) == 0 &&
                (geteuid() != 0 || chown((d / "o.png").c_str(), 4321, 4322) == 0);
       },
       {"--layer", Fix("layer.png"), "--out", "@o.png"},
       0,
       "",
       "",
       [](const ScratchDir& d) {
         struct stat st {};
         ASSERT_EQ(stat((d / "o.png").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0604u);
         if (geteuid() == 0) {
           EXPECT_EQ(st.st_uid, 4321u);
           EXPECT_EQ(st.st_gid, 4322u);
         }
         EXPECT_NE(Slurp(d / "o.png"), "old");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    if (!c.make(d)) {
      std::printf("skipped \"%s\": this machine cannot make it here\n", c.name);
      continue;
    }
    const bool fake = !c.env.empty();
    std::vector<std::string> args = {"render", fake ? (d / "fake.so") : kPlugin};
    for (const std::string& a : Expand(d, c.args)) args.push_back(a);
    const RunResult r = RunFxhost(args, c.env);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (*c.message) {
      EXPECT_NE(r.err.find(Expand(d, c.message)), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("filesystem error"), std::string::npos) << r.err;
    if (c.code != 0) {
      EXPECT_FALSE(fs::exists(d / "o.png"));
    }
    if (c.check) c.check(d);
    ExpectNoTemporary(d.path());
  }
}

// A temporary name that is taken (left by a run that was killed, with the
// same process ID in another PID namespace) is skipped for another.
TEST(CliFiles, TakenTemporaryNamesAreSkipped) {
  ScratchDir d;
  if (std::system("unshare --pid --fork true 2>/dev/null") != 0)
    GTEST_SKIP() << "cannot make a PID namespace here";
  // In a new PID namespace fxhost is process 1 (the shell execs it).
  const std::string stale = d / ".fxhost-1-1.tmp";
  Spit(stale, "left by a killed run");
  const std::string cmd = "unshare --pid --fork '" + kFxhost + "' render '" + kPlugin +
                          "' --layer '" + Fix("layer.png") + "' --out '" + (d / "o.png") +
                          "' --quiet";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(fs::exists(d / "o.png"));
  EXPECT_EQ(Slurp(stale), "left by a killed run");
}

// Faults on several threads at once are reported once.
TEST(CliFiles, SimultaneousFaultsAreReportedOnce) {
  ScratchDir d;
  const std::string effect = InstallFakeEffect(d).string();
  const RunResult r = RunFxhost(
      {"render", effect, "--layer", Fix("navy.png"), "--out", d / "o.png", "--frame-threads", "4"},
      "FXHOST_FAKE=fault_on_every_band");
  EXPECT_EQ(r.code, 4) << r.err;
  std::size_t lines = 0;
  for (std::size_t at = r.err.find("crashed"); at != std::string::npos;
       at = r.err.find("crashed", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << r.err;
  EXPECT_FALSE(fs::exists(d / "o.png"));
}

// An EXR's data window is placed in its display window: the picture is the
// display window, transparent where there is no data, data outside it
// dropped.
TEST(CliFiles, ExrWindowsArePlaced) {
  struct Case {
    const char* name;
    std::int32_t data[4], display[4];
    std::int32_t width, height;   // the picture
    std::int32_t x0, y0, x1, y1;  // where the data lands (exclusive end)
  };
  const std::vector<Case> cases = {
      {"data inside the display", {16, 12, 47, 35}, {0, 0, 63, 47}, 64, 48, 16, 12, 48, 36},
      {"display not at the origin", {10, 10, 19, 19}, {5, 5, 24, 24}, 20, 20, 5, 5, 15, 15},
      {"data over the display's edge", {-4, -4, 7, 7}, {0, 0, 15, 15}, 16, 16, 0, 0, 8, 8},
      {"data and display the same", {0, 0, 15, 7}, {0, 0, 15, 7}, 16, 8, 0, 0, 16, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    Exr exr;
    std::copy_n(c.data, 4, exr.data);
    std::copy_n(c.display, 4, exr.display);
    Spit(d / "in.exr", exr.Bytes());
    const fs::path effect = InstallFakeEffect(d);  // copies its layer
    const RunResult r = RunFxhost(
        {"render", effect.string(), "--layer", d / "in.exr", "--depth", "8", "--out", d / "o.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    Image out;
    std::string error;
    ASSERT_TRUE(ReadPng(d / "o.png", &out, &error)) << error;
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, c.height);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) {
        const bool in = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        const std::uint8_t* p = SamplesAt(out, x, y);
        ASSERT_EQ(p[3], in ? 255 : 0) << x << "," << y;
        if (in) {
          ASSERT_EQ(p[0], 255) << x << "," << y;
        }
      }
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace fxhost::test
