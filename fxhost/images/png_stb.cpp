// PNG reading and writing with the header-only stb codecs, for the Windows
// build (Debian packages no libspng for mingw-w64). Reading goes through
// stb_image restricted to PNG; writing is a small PNG encoder of our own
// around stb_image_write's deflate, since stb writes only 8-bit PNGs.
#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "fxhost/base/files.h"
#include "fxhost/images/codecs.h"
#include "png/reader.h"

namespace fxhost {
namespace {

// Images beyond this side are refused before any pixel memory is allocated.
constexpr int kMaxSide = 1 << 15;

// Lets unique_ptr hand stb's pixel and deflate buffers back through STBI_FREE, so every early
// return releases them.
struct StbDeleter {
  void operator()(void* p) const { STBI_FREE(p); }
};

// Builds the error text from stb's last failure reason, or a generic word when stb has none, and
// returns SetError's result so callers can return it directly.
bool SetStbError(std::string* error) {
  const char* why = stbi_failure_reason();
  return SetError(error, std::string("not a valid PNG: ") + (why ? why : "unreadable"));
}

// Table-driven CRC for PNG chunks; the table is built once, on the first call. Inverting on entry
// and on exit lets a result be passed back in: Crc32(b, nb, Crc32(a, na)) is the CRC of a followed
// by b.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Writes the most significant byte first, as PNG stores its integers: 13 gives 00 00 00 0D.
void PutBe32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<std::uint8_t>(v >> s));
}

// Appends the length (of the data alone), the type, the data and a CRC that starts at the type. A
// zero size skips the copy, so IEND can pass null data.
void PutChunk(std::vector<std::uint8_t>* out, const char (&type)[5], const std::uint8_t* data,
              std::size_t size) {
  PutBe32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  if (size) out->insert(out->end(), data, data + size);
  PutBe32(out, Crc32(out->data() + start, size + 4));
}

}  // namespace

// The header is checked before anything is decoded. *image is replaced only on success, because
// the result is built in a local and moved in last.
bool ReadPng(const std::string& path, Image* image, std::string* error) {
  File file;
  long long file_size = 0;
  if (!OpenToRead(path, &file, &file_size, error)) return false;
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_file(file.get(), &w, &h, &channels)) return SetStbError(error);
  // A 40000 × 10 header fails here, as does any zero or negative side.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
    return SetError(error, "not a valid PNG: image too large");
  // At least one bit per pixel.
  if (!ostra::png::FileCanHold(std::uint64_t(w) * std::uint64_t(h), file_size))
    return SetError(error,
                    ostra::png::ImplausibleSizeText(std::uint64_t(w), std::uint64_t(h), file_size));
  const bool deep = stbi_is_16_bit_from_file(file.get()) != 0;
  // The memory check counts four channels at 2 bytes for 16-bit files and 1 byte for all others,
  // which stb decodes to 8 bits.
  if (!CheckImageMemory(std::uint64_t(w), std::uint64_t(h), 4, deep ? 2 : 1, MemoryLimit(),
                        MemoryLimitName(), error))
    return false;
  Image out;
  // For example, 100 × 50 gives 20000 samples, which is 40000 bytes at 16 bits.
  const std::size_t samples = std::size_t(w) * std::size_t(h) * 4;
  if (deep) {
    out.rgba.resize(samples);
    std::unique_ptr<stbi_us, StbDeleter> px(
        stbi_load_from_file_16(file.get(), &w, &h, &channels, 4));
    if (!px) return SetStbError(error);
    std::memcpy(out.rgba.data(), px.get(), samples * 2);
  } else {
    out.rgba8.resize(samples);
    std::unique_ptr<stbi_uc, StbDeleter> px(stbi_load_from_file(file.get(), &w, &h, &channels, 4));
    if (!px) return SetStbError(error);
    std::memcpy(out.rgba8.data(), px.get(), samples);
  }
  out.width = w;
  out.height = h;
  out.bit_depth = deep ? 16 : 8;
  *image = std::move(out);
  return true;
}

// Writes RGBA at the image's depth with every scanline unfiltered and the whole deflate stream in
// one IDAT chunk.
bool WritePng(const std::string& path, const Image& image, std::string* error) {
  if (image.width <= 0 || image.height <= 0) return SetError(error, "empty image");
  if (image.bit_depth != 8 && image.bit_depth != 16)
    return SetError(error, "unsupported bit depth");
  const std::size_t samples = std::size_t(image.width) * image.height * 4;
  if ((image.bit_depth == 16 ? image.rgba.size() : image.rgba8.size()) != samples)
    return SetError(error, "image buffer has the wrong size");

  // Scanlines with filter type 0 (none); 16-bit samples big-endian.
  const std::size_t bytes_per_sample = image.bit_depth == 16 ? 2 : 1;
  // Width 3 at 16 bits gives 24 bytes per row, or 25 in raw with the filter byte.
  const std::size_t row_bytes = std::size_t(image.width) * 4 * bytes_per_sample;
  std::vector<std::uint8_t> raw;
  raw.reserve((row_bytes + 1) * std::size_t(image.height));
  for (std::int32_t y = 0; y < image.height; ++y) {
    raw.push_back(0);
    const std::size_t first = std::size_t(y) * image.width * 4;
    for (std::size_t i = first; i < first + std::size_t(image.width) * 4; ++i) {
      // At 8 bits only the low byte of each sample is written.
      const std::uint16_t v = image.Sample(i);
      if (bytes_per_sample == 2) raw.push_back(static_cast<std::uint8_t>(v >> 8));
      raw.push_back(static_cast<std::uint8_t>(v));
    }
  }
  // stbi_zlib_compress takes an int length, so larger input is refused before the cast could
  // overflow.
  if (raw.size() > std::size_t(1) << 30) return SetError(error, "image too large to encode");
  int zlen = 0;
  std::unique_ptr<unsigned char, StbDeleter> z(
      stbi_zlib_compress(raw.data(), static_cast<int>(raw.size()), &zlen, 8));
  if (!z) return SetError(error, "out of memory");

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  PutBe32(&ihdr, static_cast<std::uint32_t>(image.width));
  PutBe32(&ihdr, static_cast<std::uint32_t>(image.height));
  ihdr.push_back(static_cast<std::uint8_t>(image.bit_depth));
  ihdr.push_back(6);  // truecolour with alpha
  ihdr.push_back(0);  // deflate
  ihdr.push_back(0);  // adaptive filtering
  ihdr.push_back(0);  // not interlaced
  PutChunk(&png, "IHDR", ihdr.data(), ihdr.size());
  // sRGB and gAMA must come before IDAT, so they go straight after IHDR.
  if (image.encoding == ColorEncoding::kSrgb) {
    // sRGB (perceptual intent), with the gAMA that readers without sRGB
    // support take instead.
    const std::uint8_t intent = 0;
    PutChunk(&png, "sRGB", &intent, 1);
    std::vector<std::uint8_t> gama;
    PutBe32(&gama, 45455);
    PutChunk(&png, "gAMA", gama.data(), gama.size());
  }
  PutChunk(&png, "IDAT", z.get(), static_cast<std::size_t>(zlen));
  PutChunk(&png, "IEND", nullptr, 0);

  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return SetError(error, std::strerror(errno));
  if (std::fwrite(png.data(), 1, png.size(), file.get()) != png.size())
    return SetError(error, std::strerror(errno));
  // Closing the file, and any error from that, is left to FinishWrite.
  return FinishWrite(std::move(file), error);
}

}  // namespace fxhost
