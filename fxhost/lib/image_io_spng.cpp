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

// Sets *error to libspng's reason for a file it cannot read.
bool SetSpngError(std::string* error, int spng_err) {
  return SetError(error, std::string("not a valid PNG: ") + spng_strerror(spng_err));
}

// Whether the file can hold the pixels its header declares (FileCanHold).
bool Plausible(const spng_ihdr& h, long long file_size) {
  const int channels = h.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA   ? 2
                       : h.color_type == SPNG_COLOR_TYPE_TRUECOLOR       ? 3
                       : h.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                         : 1;
  const std::uint64_t bits =
      std::uint64_t(h.width) * h.height * std::uint64_t(channels) * std::uint64_t(h.bit_depth);
  return FileCanHold(bits, file_size);
}

// Encoded bytes go through here so that a failed write keeps the system's
// reason (a full disk says so).
struct Sink {
  std::FILE* file = nullptr;
  int error = 0;
};
int WriteToSink(spng_ctx*, void* user, void* data, std::size_t n) {
  auto* sink = static_cast<Sink*>(user);
  if (std::fwrite(data, 1, n, sink->file) == n) return 0;
  sink->error = errno != 0 ? errno : EIO;
  return SPNG_IO_ERROR;
}

}  // namespace

bool ReadPng(const std::string& path, Image* image, std::string* error) {
  File file;
  long long file_size = 0;
  if (!OpenToRead(path, &file, &file_size, error)) return false;
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return SetError(error, "out of memory");
  spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  spng_set_chunk_limits(ctx.get(), kMaxChunk, kMaxChunk);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  if (int e = spng_set_png_file(ctx.get(), file.get())) return SetSpngError(error, e);
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return SetSpngError(error, e);
  if (!Plausible(ihdr, file_size))
    return SetImplausibleSizeError(error, ihdr.width, ihdr.height, file_size);
  const bool deep = ihdr.bit_depth == 16;
  if (!CheckImageMemory(ihdr.width, ihdr.height, 0, deep ? 2 : 1, ImageMemoryLimit(), error))
    return false;
  const int fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  std::size_t size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), fmt, &size)) return SetSpngError(error, e);
  // The image first, decoded straight into (16-bit samples in host byte
  // order): memory that runs out does so before the long decode.
  Image out;
  const std::size_t samples = std::size_t(ihdr.width) * ihdr.height * 4;
  if (size != samples * (deep ? 2 : 1)) return SetError(error, "unexpected decoded size");
  void* pixels = nullptr;
  if (deep) {
    out.rgba.resize(samples);
    pixels = out.rgba.data();
  } else {
    out.rgba8.resize(samples);
    pixels = out.rgba8.data();
  }
  if (int e = spng_decode_image(ctx.get(), pixels, size, fmt, SPNG_DECODE_TRNS))
    return SetSpngError(error, e);
  // Reading the chunks after the image data checks the rest of the file,
  // including the last image chunk's checksum.
  std::uint32_t texts = 0;
  if (int e = spng_get_text(ctx.get(), nullptr, &texts); e != 0 && e != SPNG_ECHUNKAVAIL)
    return SetSpngError(error, e);
  out.width = static_cast<std::int32_t>(ihdr.width);
  out.height = static_cast<std::int32_t>(ihdr.height);
  out.bit_depth = deep ? 16 : 8;
  *image = std::move(out);
  return true;
}

bool WritePng(const std::string& path, const Image& image, std::string* error) {
  if (image.width <= 0 || image.height <= 0) return SetError(error, "empty image");
  const std::size_t samples = std::size_t(image.width) * image.height * 4;
  const bool deep = image.bit_depth == 16;
  if ((deep ? image.rgba.size() : image.rgba8.size()) != samples)
    return SetError(error, "image buffer has the wrong size");
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return SetError(error, "out of memory");
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return SetError(error, std::strerror(errno));
  Sink sink{file.get()};
  if (int e = spng_set_png_stream(ctx.get(), WriteToSink, &sink))
    return SetError(error, spng_strerror(e));
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(image.width);
  ihdr.height = static_cast<std::uint32_t>(image.height);
  ihdr.bit_depth = static_cast<std::uint8_t>(image.bit_depth);
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return SetError(error, spng_strerror(e));
  if (image.encoding == ColorEncoding::kSrgb) {
    // sRGB (perceptual intent), with the gAMA that readers without sRGB
    // support take instead.
    if (int e = spng_set_srgb(ctx.get(), 0)) return SetError(error, spng_strerror(e));
    if (int e = spng_set_gama_int(ctx.get(), 45455)) return SetError(error, spng_strerror(e));
  }
  // 16-bit samples in host byte order, as the decoder gives them.
  const void* pixels = deep ? static_cast<const void*>(image.rgba.data()) : image.rgba8.data();
  if (int e = spng_encode_image(ctx.get(), pixels, samples * (deep ? 2 : 1), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE))
    return SetError(error, sink.error != 0 ? std::strerror(sink.error) : spng_strerror(e));
  ctx.reset();
  return FinishWrite(std::move(file), error);
}

}  // namespace fxhost
