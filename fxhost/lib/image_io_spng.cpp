// PNG reading and writing with libspng.
#include <spng.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "fxhost/lib/image_file.h"
#include "fxhost/lib/image_io.h"

namespace fxhost {
namespace {

// Images beyond this side are refused before any pixel memory is allocated.
constexpr std::uint32_t kMaxSide = 1u << 15;
constexpr std::size_t kMaxChunk = std::size_t{64} << 20;

struct CtxDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxDeleter>;

using fxhost::Fail;
bool Fail(std::string* error, int spng_err) {
  return Fail(error, std::string("not a valid PNG: ") + spng_strerror(spng_err));
}

}  // namespace

bool ReadPng(const std::string& path, Image* image, std::string* error) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail(error, std::strerror(errno));
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return Fail(error, "out of memory");
  spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  spng_set_chunk_limits(ctx.get(), kMaxChunk, kMaxChunk);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  if (int e = spng_set_png_file(ctx.get(), file.get())) return Fail(error, e);
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return Fail(error, e);
  const bool deep = ihdr.bit_depth == 16;
  const int fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  std::size_t size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), fmt, &size)) return Fail(error, e);
  std::vector<std::uint8_t> buf(size);
  if (int e = spng_decode_image(ctx.get(), buf.data(), size, fmt, SPNG_DECODE_TRNS))
    return Fail(error, e);
  // Reading the chunks after the image data checks the rest of the file,
  // including the last image chunk's checksum.
  std::uint32_t texts = 0;
  if (int e = spng_get_text(ctx.get(), nullptr, &texts); e != 0 && e != SPNG_ECHUNKAVAIL)
    return Fail(error, e);
  Image out;
  out.width = static_cast<std::int32_t>(ihdr.width);
  out.height = static_cast<std::int32_t>(ihdr.height);
  out.bit_depth = deep ? 16 : 8;
  const std::size_t samples = std::size_t(ihdr.width) * ihdr.height * 4;
  out.rgba.resize(samples);
  if (deep) {
    std::memcpy(out.rgba.data(), buf.data(), samples * 2);  // host byte order
  } else {
    for (std::size_t i = 0; i < samples; ++i) out.rgba[i] = buf[i];
  }
  *image = std::move(out);
  return true;
}

bool WritePng(const std::string& path, const Image& image, std::string* error) {
  if (image.width <= 0 || image.height <= 0) return Fail(error, "empty image");
  const std::size_t samples = std::size_t(image.width) * image.height * 4;
  if (image.rgba.size() != samples) return Fail(error, "image buffer has the wrong size");
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Fail(error, "out of memory");
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return Fail(error, std::strerror(errno));
  if (int e = spng_set_png_file(ctx.get(), file.get())) return Fail(error, spng_strerror(e));
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(image.width);
  ihdr.height = static_cast<std::uint32_t>(image.height);
  ihdr.bit_depth = static_cast<std::uint8_t>(image.bit_depth);
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return Fail(error, spng_strerror(e));
  std::vector<std::uint8_t> buf;
  if (image.bit_depth == 16) {
    buf.resize(samples * 2);
    std::memcpy(buf.data(), image.rgba.data(), buf.size());  // host byte order
  } else {
    buf.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) buf[i] = static_cast<std::uint8_t>(image.rgba[i]);
  }
  if (int e =
          spng_encode_image(ctx.get(), buf.data(), buf.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
    return Fail(error, spng_strerror(e));
  ctx.reset();
  return FinishWrite(std::move(file), error);
}

}  // namespace fxhost
