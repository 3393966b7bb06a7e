// EXR, TIFF and JPEG files through OpenImageIO (PNG keeps its own codec, whose
// pixels pass through unchanged and whose error checks the tests pin).
#include <OpenImageIO/imageio.h>

#include <memory>
#include <utility>

#include "fxhost/lib/image_file.h"
#include "fxhost/lib/image_io.h"

namespace fxhost {
namespace {

// Images beyond this side are refused before any pixel memory is allocated.
constexpr int kMaxSide = 1 << 15;

std::string OneLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s.empty() ? "unreadable" : s;
}

}  // namespace

namespace {

// fxhost already runs one frame per worker thread; OpenImageIO's and
// OpenEXR's own pools would only oversubscribe the machine (and their
// lock-free hand-offs are invisible to ThreadSanitizer).
void UseCallingThreadOnly() {
  static const bool once = [] {
    OIIO::attribute("threads", 1);
    OIIO::attribute("exr_threads", -1);  // no OpenEXR worker threads
    return true;
  }();
  (void)once;
}

bool Read(const std::string& path, std::uint64_t limit, Image* image, std::string* error) {
  UseCallingThreadOnly();
  // Keep unassociated (straight) alpha as the file holds it instead of
  // letting the reader premultiply; the ImageSpec then says which it was.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::create(path, false, &config);
  if (!in) return SetError(error, OneLine(OIIO::geterror()));
  OIIO::ImageSpec layout;  // filled by open: size, channels, format, attributes
  if (!in->open(path, layout, config)) return SetError(error, OneLine(in->geterror()));
  if (layout.width <= 0 || layout.height <= 0 || layout.width > kMaxSide ||
      layout.height > kMaxSide || layout.depth != 1)
    return SetError(error, "image too large or not a 2D image");
  const int nch = layout.nchannels;
  if (nch < 1 || nch > 64) return SetError(error, "no channels or too many");
  Image out;
  out.width = layout.width;
  out.height = layout.height;
  const OIIO::TypeDesc f = layout.format;
  out.bit_depth = f == OIIO::TypeDesc::UINT8 ? 8
                  : (f == OIIO::TypeDesc::UINT16 || f.basetype == OIIO::TypeDesc::INT16 ||
                     f.basetype == OIIO::TypeDesc::UINT32 || f.basetype == OIIO::TypeDesc::INT8)
                      ? 16
                      : 32;
  if (!CheckImageMemory(std::uint64_t(out.width), std::uint64_t(out.height), nch,
                        out.bit_depth == 32 ? 4 : out.bit_depth / 8, limit, error))
    return false;
  const std::size_t pixels = std::size_t(out.width) * std::size_t(out.height);
  const std::size_t samples = pixels * std::size_t(nch);
  // Which channel is alpha: the file's own word, else the second of two
  // (grey + alpha) or the fourth of four or more.
  int alpha = layout.alpha_channel;
  if (alpha < 0 && (nch == 2 || nch >= 4)) alpha = nch == 2 ? 1 : 3;
  const bool grey = nch < 3;
  auto map = [&](auto* src, auto* dst, auto full) {
    for (std::size_t p = 0; p < pixels; ++p) {
      const auto* s = src + p * std::size_t(nch);
      auto* d = dst + p * 4;
      d[0] = s[0];
      d[1] = grey ? s[0] : s[1];
      d[2] = grey ? s[0] : s[2];
      d[3] = alpha >= 0 ? s[alpha] : full;
    }
  };
  bool ok = false;
  if (out.bit_depth == 32) {
    std::vector<float> buf(samples);
    ok = in->read_image(0, 0, 0, nch, OIIO::TypeDesc::FLOAT, buf.data());
    out.rgbaf.resize(pixels * 4);
    if (ok) map(buf.data(), out.rgbaf.data(), 1.0f);
  } else if (out.bit_depth == 16) {
    std::vector<std::uint16_t> buf(samples);
    ok = in->read_image(0, 0, 0, nch, OIIO::TypeDesc::UINT16, buf.data());
    out.rgba.resize(pixels * 4);
    if (ok) map(buf.data(), out.rgba.data(), std::uint16_t{65535});
  } else {
    std::vector<std::uint8_t> buf(samples);
    ok = in->read_image(0, 0, 0, nch, OIIO::TypeDesc::UINT8, buf.data());
    out.rgba.resize(pixels * 4);
    if (ok) map(buf.data(), out.rgba.data(), std::uint16_t{255});
  }
  if (!ok) return SetError(error, OneLine(in->geterror()));
  out.premultiplied = alpha >= 0 && layout.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  *image = std::move(out);
  return true;
}

// OpenEXR compresses a file's blocks on its own pool of `threads` threads
// (set once: the pool is the process's); none under ThreadSanitizer, which
// cannot see its lock-free hand-offs.
void UseExrThreads(int threads) {
  static const bool once = [threads] {
#if !defined(__SANITIZE_THREAD__)
    if (threads > 1) OIIO::attribute("exr_threads", threads);
#else
    (void)threads;
#endif
    return true;
  }();
  (void)once;
}

bool Write(const std::string& path, const char* format, const Image& image,
           const EncodeOptions& options, std::string* error) {
  UseCallingThreadOnly();
  const bool half = options.half;
  if (image.width <= 0 || image.height <= 0) return SetError(error, "empty image");
  const std::string fmt = format;
  auto out = OIIO::ImageOutput::create(fmt);
  if (!out) return SetError(error, OneLine(OIIO::geterror()));
  const bool exr = fmt == "openexr";
  const bool jpeg = fmt == "jpeg";
  const bool is_float = image.bit_depth == 32;
  const OIIO::TypeDesc mem = is_float                ? OIIO::TypeDesc::FLOAT
                             : image.bit_depth == 16 ? OIIO::TypeDesc::UINT16
                                                     : OIIO::TypeDesc::UINT8;
  const OIIO::TypeDesc file = exr ? (half ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::FLOAT) : mem;
  OIIO::ImageSpec layout(image.width, image.height, jpeg ? 3 : 4, file);
  if (!jpeg) layout.alpha_channel = 3;
  if (!exr && !jpeg && !image.premultiplied) layout.attribute("oiio:UnassociatedAlpha", 1);
  if (exr) UseExrThreads(options.threads);
  if (jpeg) {
    layout.attribute("Compression", "jpeg:" + std::to_string(options.quality));
    layout.attribute("jpeg:subsampling", "4:4:4");
  } else if (!options.compression.empty()) {
    layout.attribute("Compression", options.compression);
  }
  // Samples as the codec takes them: 8-bit samples narrowed from the image's
  // 16-bit storage.
  std::vector<std::uint8_t> narrow;
  const void* data = is_float ? static_cast<const void*>(image.rgbaf.data())
                              : static_cast<const void*>(image.rgba.data());
  if (mem == OIIO::TypeDesc::UINT8) {
    narrow.assign(image.rgba.begin(), image.rgba.end());
    data = narrow.data();
  }
  const OIIO::stride_t xstride = OIIO::stride_t(4 * mem.size());
  if (!out->open(path, layout) || !out->write_image(mem, data, xstride))
    return SetError(error, OneLine(out->geterror()));
  if (!out->close()) return SetError(error, OneLine(out->geterror()));
  return true;
}

}  // namespace
}  // namespace fxhost

// The module's entry points, found by image_io_oiio_loader.cpp (built by the
// same compiler, so the C++ types may cross).
extern "C" __attribute__((visibility("default"))) bool fxhost_oiio_read(const std::string& path,
                                                                        std::uint64_t limit,
                                                                        fxhost::Image* image,
                                                                        std::string* error) {
  return fxhost::Read(path, limit, image, error);
}
extern "C" __attribute__((visibility("default"))) bool fxhost_oiio_write(
    const std::string& path, const char* format, const fxhost::Image& image,
    const fxhost::EncodeOptions& options, std::string* error) {
  return fxhost::Write(path, format, image, options, error);
}
