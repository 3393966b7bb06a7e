// The shared PNG reader: what it decodes, and what it refuses before any
// pixel memory is asked for. The files are made here, a few bytes each.
#include "png/reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostra::png {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void PutBe32(Bytes* b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<std::uint8_t>(v >> s));
}

// A chunk with its length and checksum (`bad_crc`: one off).
void Chunk(Bytes* png, const char* type, const Bytes& data, bool bad_crc = false) {
  PutBe32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  PutBe32(png, static_cast<std::uint32_t>(crc32(0, png->data() + start, uInt(data.size() + 4))) +
                   (bad_crc ? 1 : 0));
}

struct Png {
  std::uint32_t width = 1, height = 1;
  std::uint8_t depth = 8, colour = 6;  // RGBA
  Bytes rows;                          // filter byte and samples, per row
  Bytes trns;                          // a tRNS chunk's data, when not empty
  bool bad_idat_crc = false, bad_iend_crc = false;
  std::size_t cut = 0;  // bytes cut off the end
  Bytes Encode() const {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutBe32(&ihdr, width);
    PutBe32(&ihdr, height);
    ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
    Chunk(&png, "IHDR", ihdr);
    if (!trns.empty()) Chunk(&png, "tRNS", trns);
    uLongf size = compressBound(uLong(rows.size()));
    Bytes z(size);
    compress(z.data(), &size, rows.data(), uLong(rows.size()));
    z.resize(size);
    Chunk(&png, "IDAT", z, bad_idat_crc);
    Chunk(&png, "tEXt", Bytes{'a', 0, 'b'});
    Chunk(&png, "IEND", {}, bad_iend_crc);
    png.resize(png.size() - cut);
    return png;
  }
};

class Scratch {
 public:
  Scratch() : dir_(fs::temp_directory_path() / ("png-test-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  std::string operator/(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

// Reads into a buffer of the size the header asks for; `asked` counts the
// destination's calls.
bool Read(const std::string& path, Header* header, Bytes* pixels, std::string* error,
          int* asked = nullptr) {
  return ReadRgba(
      path,
      [&](const Header& h, std::string*) -> void* {
        if (asked) ++*asked;
        *header = h;
        pixels->assign(std::size_t(h.width) * h.height * 4 * std::size_t(h.bits / 8), 0);
        return pixels->data();
      },
      error);
}

TEST(PngReader, DecodesEveryLayoutAsRgba) {
  const Scratch dir;
  Png rgba;
  rgba.width = 2;
  rgba.rows = {0, 10, 20, 30, 40, 50, 60, 70, 80};
  Png deep;
  deep.depth = 16;
  deep.rows = {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  Png grey;  // grey 8-bit, value 7 transparent (tRNS)
  grey.colour = 0;
  grey.width = 2;
  grey.rows = {0, 7, 9};
  grey.trns = {0, 7};
  struct Case {
    const char* what;
    Png png;
    int bits;
    Bytes want;  // the pixels' bytes in memory
  } cases[] = {
      {"8-bit RGBA", rgba, 8, {10, 20, 30, 40, 50, 60, 70, 80}},
      {"16-bit RGBA", deep, 16, {}},
      {"grey with tRNS", grey, 8, {7, 7, 7, 0, 9, 9, 9, 255}},
  };
  const std::uint16_t deep_samples[] = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
  cases[1].want.resize(8);
  std::memcpy(cases[1].want.data(), deep_samples, 8);  // the machine's byte order
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Header h;
    Bytes pixels;
    std::string error;
    ASSERT_TRUE(Read(dir.Write("ok.png", c.png.Encode()), &h, &pixels, &error)) << error;
    EXPECT_EQ(h.width, c.png.width);
    EXPECT_EQ(h.height, c.png.height);
    EXPECT_EQ(h.bits, c.bits);
    EXPECT_EQ(pixels, c.want);
  }
}

TEST(PngReader, RefusesHostileFilesBeforeAskingForMemory) {
  const Scratch dir;
  Png ok;
  ok.rows = {0, 1, 2, 3, 4};
  Png huge = ok;  // a header of 32768 x 32768 RGBA over a few bytes
  huge.width = huge.height = 32768;
  Png too_wide = ok;  // beyond the side the reader takes
  too_wide.width = 32769;
  too_wide.rows.clear();
  Png bad_idat = ok;
  bad_idat.bad_idat_crc = true;
  Png bad_end = ok;
  bad_end.bad_iend_crc = true;
  Png cut = ok;
  cut.cut = 20;
  const std::string huge_path = dir.Write("huge.png", huge.Encode());
  struct Case {
    const char* what;
    std::string path;
    std::string error;  // expected in the error
    bool asked;         // the destination was asked before the refusal
  } cases[] = {
      {"missing", dir / "none.png", "No such file or directory", false},
      {"a directory", fs::temp_directory_path().string(), "not a regular file", false},
      {"implausible header", huge_path,
       "not a valid PNG: its header declares 32768 x 32768 pixels, more than its " +
           std::to_string(fs::file_size(huge_path)) + " bytes can hold",
       false},
      {"side beyond the limit", dir.Write("wide.png", too_wide.Encode()), "not a valid PNG", false},
      {"image data checksum", dir.Write("idat.png", bad_idat.Encode()), "not a valid PNG", true},
      {"checksum after the image", dir.Write("end.png", bad_end.Encode()), "not a valid PNG", true},
      {"cut short", dir.Write("cut.png", cut.Encode()), "not a valid PNG", true},
      {"not a PNG", dir.Write("text.txt", Bytes(64, 'x')), "not a valid PNG", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Header h;
    Bytes pixels;
    std::string error;
    int asked = 0;
    EXPECT_FALSE(Read(c.path, &h, &pixels, &error, &asked));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(asked, c.asked ? 1 : 0);
  }
}

// A named pipe with no writer is refused at once, never waited on.
TEST(PngReader, NamedPipesAreRefusedWithoutWaiting) {
  const Scratch dir;
  const std::string fifo = dir / "fifo.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Header h;
  Bytes pixels;
  std::string error;
  EXPECT_FALSE(Read(fifo, &h, &pixels, &error));
  EXPECT_EQ(error, "not a regular file");
}

// The destination may refuse; its reason is the read's.
TEST(PngReader, TheDestinationMayRefuse) {
  const Scratch dir;
  Png ok;
  ok.rows = {0, 1, 2, 3, 4};
  std::string error;
  EXPECT_FALSE(ReadRgba(
      dir.Write("ok.png", ok.Encode()),
      [](const Header&, std::string* why) -> void* {
        *why = "over the limit";
        return nullptr;
      },
      &error));
  EXPECT_EQ(error, "over the limit");
}

}  // namespace
}  // namespace ostra::png
