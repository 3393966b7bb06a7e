// PNG reading through libspng.
#include "frei0r/png_image.h"

#include <fcntl.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace ostra::frei0r {
namespace {

// Images beyond this side, and chunks beyond this size, are refused before
// any pixel memory is allocated.
constexpr std::uint32_t kMaxSide = 1u << 15;
constexpr std::size_t kMaxChunk = std::size_t{64} << 20;
// A sprite or matte larger than this is no use to a video frame and would
// take gigabytes.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

bool Refuse(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

// 16-bit sample to 8 bits, rounded (the effect's host converts alike).
std::uint8_t To8(std::uint16_t v) {
  return static_cast<std::uint8_t>((std::uint32_t{v} * 255u + 32767u) / 65535u);
}

}  // namespace

bool ReadPng(const std::string& path, ArgbImage* image, std::string* error) {
  // Opened without blocking, so that a named pipe is refused rather than
  // waited on, and looked at before anything is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Refuse(error, std::strerror(errno));
  std::unique_ptr<std::FILE, Closer> file(fdopen(fd, "rb"));
  if (!file) {
    close(fd);
    return Refuse(error, std::strerror(errno));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return Refuse(error, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Refuse(error, "not a regular file");
  std::unique_ptr<spng_ctx, Closer> ctx(spng_ctx_new(0));
  if (!ctx) return Refuse(error, "out of memory");
  spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  spng_set_chunk_limits(ctx.get(), kMaxChunk, kMaxChunk);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  spng_ihdr ihdr{};
  int e = spng_set_png_file(ctx.get(), file.get());
  if (!e) e = spng_get_ihdr(ctx.get(), &ihdr);
  const bool deep = ihdr.bit_depth == 16;
  const int fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  std::size_t size = 0;
  if (!e) e = spng_decoded_image_size(ctx.get(), fmt, &size);
  // Deflate packs at most about 1032 bytes into one: a file much shorter
  // than its pixels is refused before their memory is taken.
  const int channels = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA   ? 2
                       : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR       ? 3
                       : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                            : 1;
  const std::uint64_t bits = std::uint64_t{ihdr.width} * ihdr.height * channels * ihdr.bit_depth;
  if (!e && bits / 8 > (static_cast<std::uint64_t>(st.st_size) + 1) * 1032)
    return Refuse(error, "not a valid PNG: its header declares more pixels than the file holds");
  if (!e && std::uint64_t{ihdr.width} * ihdr.height > kMaxPixels)
    return Refuse(error, "more than 16384 x 16384 pixels");
  std::vector<std::uint8_t> rgba;
  try {
    if (!e) rgba.resize(size);
    if (!e) e = spng_decode_image(ctx.get(), rgba.data(), size, fmt, SPNG_DECODE_TRNS);
    // The chunks after the image data are checked too.
    std::uint32_t texts = 0;
    if (!e && (e = spng_get_text(ctx.get(), nullptr, &texts)) == SPNG_ECHUNKAVAIL) e = 0;
    if (e) return Refuse(error, std::string("not a valid PNG: ") + spng_strerror(e));
    // Into the renderer's order in place: pixel i is written at or before
    // where it was read.
    const std::size_t count = std::size_t{ihdr.width} * ihdr.height;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t c[4];  // red, green, blue, alpha
      for (int k = 0; k < 4; ++k) {
        if (deep) {
          std::uint16_t v;
          std::memcpy(&v, &rgba[(i * 4 + k) * 2], 2);
          c[k] = To8(v);
        } else {
          c[k] = rgba[i * 4 + k];
        }
      }
      const std::uint8_t argb[4] = {c[3], c[0], c[1], c[2]};
      std::memcpy(&rgba[i * 4], argb, 4);
    }
    rgba.resize(count * 4);
    image->pixels = std::move(rgba);
  } catch (const std::bad_alloc&) {
    return Refuse(error, "out of memory");
  }
  image->world = World{image->pixels.data(), static_cast<std::int32_t>(ihdr.width * 4),
                       static_cast<std::int32_t>(ihdr.width),
                       static_cast<std::int32_t>(ihdr.height), PixelFormat::k8Bit};
  return true;
}

}  // namespace ostra::frei0r
