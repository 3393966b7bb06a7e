// PNG files on Linux: read by the shared reader (png/reader.h), written
// with libspng.
#include <spng.h>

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

struct CtxDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxDeleter>;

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
  // The image first, decoded straight into (16-bit samples in host byte
  // order): memory that runs out does so before the long decode.
  Image out;
  const bool ok = ostra::png::ReadRgba(
      path,
      [&](const ostra::png::Header& h, std::string* why) -> void* {
        const bool deep = h.bits == 16;
        if (!CheckImageMemory(h.width, h.height, 0, deep ? 2 : 1, MemoryLimit(), MemoryLimitName(),
                              why))
          return nullptr;
        out.width = static_cast<std::int32_t>(h.width);
        out.height = static_cast<std::int32_t>(h.height);
        out.bit_depth = h.bits;
        const std::size_t samples = std::size_t(h.width) * h.height * 4;
        if (deep) {
          out.rgba.resize(samples);
          return out.rgba.data();
        }
        out.rgba8.resize(samples);
        return out.rgba8.data();
      },
      error);
  if (!ok) return false;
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
