// PNG decoding with libspng, behind the checks of reader.h.
#include "png/reader.h"

#include <fcntl.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ostra::png {
namespace {

// Images beyond this side, and chunks beyond this size, are refused before
// any pixel memory is allocated.
constexpr std::uint32_t kMaxSide = 1u << 15;
constexpr std::size_t kMaxChunk = std::size_t{64} << 20;

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

bool Refuse(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

bool RefuseSpng(std::string* error, int spng_err) {
  return Refuse(error, std::string("not a valid PNG: ") + spng_strerror(spng_err));
}

// The bits of pixel data the header declares, as stored (before expansion).
std::uint64_t StoredBits(const spng_ihdr& h) {
  const int channels = h.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA   ? 2
                       : h.color_type == SPNG_COLOR_TYPE_TRUECOLOR       ? 3
                       : h.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                         : 1;
  return std::uint64_t(h.width) * h.height * std::uint64_t(channels) * std::uint64_t(h.bit_depth);
}

}  // namespace

bool ReadRgba(const std::string& path, const Destination& destination, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Refuse(error, std::strerror(errno));
  std::unique_ptr<std::FILE, Closer> file(fdopen(fd, "rb"));
  if (!file) {
    const int e = errno;
    close(fd);
    return Refuse(error, std::strerror(e));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return Refuse(error, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Refuse(error, "not a regular file");
  std::unique_ptr<spng_ctx, Closer> ctx(spng_ctx_new(0));
  if (!ctx) return Refuse(error, "out of memory");
  spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  spng_set_chunk_limits(ctx.get(), kMaxChunk, kMaxChunk);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  if (int e = spng_set_png_file(ctx.get(), file.get())) return RefuseSpng(error, e);
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return RefuseSpng(error, e);
  if (!FileCanHold(StoredBits(ihdr), static_cast<long long>(st.st_size)))
    return Refuse(error, ImplausibleSizeText(ihdr.width, ihdr.height, st.st_size));
  const Header header{ihdr.width, ihdr.height, ihdr.bit_depth == 16 ? 16 : 8};
  const int fmt = header.bits == 16 ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  std::size_t size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), fmt, &size)) return RefuseSpng(error, e);
  if (size != std::size_t(header.width) * header.height * 4 * std::size_t(header.bits / 8))
    return Refuse(error, "unexpected decoded size");
  // The destination first, decoded straight into: memory that runs out does
  // so before the long decode.
  void* pixels = destination(header, error);
  if (pixels == nullptr) return false;
  if (int e = spng_decode_image(ctx.get(), pixels, size, fmt, SPNG_DECODE_TRNS))
    return RefuseSpng(error, e);
  // Reading the chunks after the image data checks the rest of the file,
  // including the last image chunk's checksum.
  std::uint32_t texts = 0;
  if (int e = spng_get_text(ctx.get(), nullptr, &texts); e != 0 && e != SPNG_ECHUNKAVAIL)
    return RefuseSpng(error, e);
  return true;
}

}  // namespace ostra::png
