// EXR, TIFF and JPEG files through OpenImageIO (PNG keeps its own codec, whose
// pixels pass through unchanged and whose error checks the tests pin).
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <type_traits>
#include <utility>

#include "fxhost/base/files.h"
#include "fxhost/images/codecs.h"
#include "fxhost/images/formats.h"
#include "fxhost/images/oiio_module.h"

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
    // No debug lines on stderr (such as the one for the date left out of
    // EXR headers, below).
    OIIO::attribute("debug", 0);
    return true;
  }();
  (void)once;
}

// The most decoded bytes one byte of a file can hold, by the compression
// its header names: none stores them as they are; RLE and PackBits repeat a
// byte at most 128 times per 2; deflate packs at most 1032 into one; LZW's
// codes of at least 9 bits stand for at most 4096 bytes; a JPEG block needs
// at least 2 bits for its 64 samples (512 with 4:2:0 chroma, 1024 allowed).
// Others (EXR's PIZ and DWA, which pack a plain picture very tightly, fax
// codes, JPEG in TIFF): a generous bound, so that a header alone still
// cannot declare gigabytes.
std::uint64_t MaxRatio(const std::string& format, std::string compression) {
  for (char& c : compression) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (format == InfoOf(FileFormat::kJpeg).oiio_name) return 1024;
  if (compression.empty() || compression == "none") return 1;
  if (compression == "rle" || compression == "packbits" || compression == "ccittrle") return 64;
  if (compression.find("zip") != std::string::npos ||
      compression.find("deflate") != std::string::npos || compression == "pxr24")
    return 1032;
  if (compression == "lzw") return 4096;
  return std::uint64_t{1} << 20;
}

// As messages name the format: fxhost's name where it has one (formats.h).
std::string FormatName(const std::string& format) {
  const FormatInfo* f = FormatOfOiioName(format);
  return f != nullptr ? f->name : format;
}

// Refuses a file whose header declares more pixel data than its bytes can
// hold at its compression (a 150-byte header may declare 32768 x 32768
// pixels), or tiles or strips beyond the image's sides, before anything is
// allocated.
bool Plausible(const OIIO::ImageInput& in, const OIIO::ImageSpec& layout, long long file_size,
               std::string* error) {
  const std::string format = in.format_name();
  const std::string what = "not a valid " + FormatName(format) + ": its header declares ";
  if (layout.tile_width > 0 &&
      (layout.tile_width > kMaxSide || layout.tile_height > kMaxSide || layout.tile_depth > 1))
    return SetError(error, what + "tiles of " + std::to_string(layout.tile_width) + " x " +
                               std::to_string(layout.tile_height) + " pixels");
  // The stored bits (a 1-bit TIFF is handed over as bytes).
  const std::uint64_t bits = std::uint64_t(
      std::max(layout.get_int_attribute("oiio:BitsPerSample", int(layout.format.size() * 8)), 1));
  const std::uint64_t stored =
      std::min<std::uint64_t>(bits * std::uint64_t(layout.nchannels), layout.pixel_bytes(true) * 8);
  const std::uint64_t declared =
      std::uint64_t(layout.width) * std::uint64_t(layout.height) * stored / 8;
  std::string compression = layout.get_string_attribute("compression");
  if (format == InfoOf(FileFormat::kExr).oiio_name && compression.empty())
    compression = "zip";  // EXR's default
  const std::uint64_t ratio = MaxRatio(format, compression);
  if (declared / ratio <= std::uint64_t(std::max(file_size, 0LL)) + 1) return true;
  return SetError(error, what + std::to_string(layout.width) + " x " +
                             std::to_string(layout.height) + " pixels, more than its " +
                             std::to_string(file_size) + " bytes can hold");
}

// What the codec holds besides the image while decoding: a row of tiles, or
// a strip of rows.
std::uint64_t CodecBuffer(const OIIO::ImageSpec& layout) {
  const std::uint64_t pixel = std::uint64_t(layout.pixel_bytes(true));
  if (layout.tile_width > 0) {
    const std::uint64_t tw = std::uint64_t(layout.tile_width);
    const std::uint64_t across = (std::uint64_t(layout.width) + tw - 1) / tw * tw;
    return across * std::uint64_t(std::max(layout.tile_height, 1)) * pixel;
  }
  const std::uint64_t rows = std::uint64_t(
      std::clamp(layout.get_int_attribute("tiff:RowsPerStrip", 1), 1, std::max(layout.height, 1)));
  return rows * std::uint64_t(layout.width) * pixel;
}

// A file whose pixels (its data window) cover only part of its picture (its
// display window, EXR's and a TIFF's position): the picture, transparent
// where there is no data, the data outside it dropped.
bool Windowed(const OIIO::ImageSpec& s) {
  return s.full_width > 0 && s.full_height > 0 &&
         (s.x != s.full_x || s.y != s.full_y || s.width != s.full_width ||
          s.height != s.full_height);
}
Image InDisplayWindow(Image data, const OIIO::ImageSpec& s) {
  if (!Windowed(s)) return data;
  Image pic;
  pic.width = s.full_width;
  pic.height = s.full_height;
  pic.bit_depth = data.bit_depth;
  pic.premultiplied = data.premultiplied;
  const std::size_t samples = std::size_t(pic.width) * std::size_t(pic.height) * 4;
  if (data.bit_depth == 32)
    pic.rgbaf.assign(samples, 0.0f);
  else
    WithSamples(pic, [samples](auto& v) { v.assign(samples, 0); });
  // The overlap, in the picture's coordinates.
  const long long dx = (long long)s.x - s.full_x, dy = (long long)s.y - s.full_y;
  const long long x0 = std::max(0LL, dx), x1 = std::min<long long>(pic.width, dx + data.width);
  const long long y0 = std::max(0LL, dy), y1 = std::min<long long>(pic.height, dy + data.height);
  for (long long y = y0; y < y1 && x0 < x1; ++y) {
    const std::size_t to = (std::size_t(y) * std::size_t(pic.width) + std::size_t(x0)) * 4;
    const std::size_t from =
        (std::size_t(y - dy) * std::size_t(data.width) + std::size_t(x0 - dx)) * 4;
    const std::size_t n = std::size_t(x1 - x0) * 4;
    auto copy = [&](const auto& src, auto& dst) {
      std::copy_n(src.begin() + std::ptrdiff_t(from), n, dst.begin() + std::ptrdiff_t(to));
    };
    if (data.bit_depth == 32)
      copy(data.rgbaf, pic.rgbaf);
    else if (data.bit_depth == 16)
      copy(data.rgba, pic.rgba);
    else
      copy(data.rgba8, pic.rgba8);
  }
  return pic;
}

bool Read(const std::string& path, std::uint64_t limit, const std::string& limit_name, Image* image,
          std::string* error) {
  UseCallingThreadOnly();
  long long file_size = 0;
  {
    File file;
    if (!OpenToRead(path, &file, &file_size, error)) return false;
  }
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
  if (!Plausible(*in, layout, file_size, error)) return false;
  if (Windowed(layout) && (layout.full_width > kMaxSide || layout.full_height > kMaxSide))
    return SetError(error, "image too large or not a 2D image");
  // The picture, when the data covers only part of it, is held besides.
  const std::uint64_t picture = Windowed(layout) ? std::uint64_t(layout.full_width) *
                                                       std::uint64_t(layout.full_height) * 4 *
                                                       (out.bit_depth == 32 ? 4 : 2)
                                                 : 0;
  if (!CheckImageMemory(std::uint64_t(out.width), std::uint64_t(out.height), nch,
                        out.bit_depth == 32 ? 4 : out.bit_depth / 8, limit, limit_name, error,
                        CodecBuffer(layout) + picture))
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
    out.rgba8.resize(pixels * 4);
    if (ok) map(buf.data(), out.rgba8.data(), std::uint8_t{255});
  }
  // A reader may fill what a cut file lacks and only say so (libjpeg's
  // "premature end", libtiff's read errors): anything it said is a failure.
  if (!ok || in->has_error()) {
    const std::string why = in->geterror();
    return SetError(error, why.empty() ? "the file is cut short or damaged" : OneLine(why));
  }
  out.premultiplied = alpha >= 0 && layout.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  *image = InDisplayWindow(std::move(out), layout);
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
  const bool exr = fmt == InfoOf(FileFormat::kExr).oiio_name;
  // Before the writer is created: OpenImageIO's EXR writer sizes OpenEXR's
  // pool from the attribute when it is constructed.
  if (exr) UseExrThreads(options.threads);
  auto out = OIIO::ImageOutput::create(fmt);
  if (!out) return SetError(error, OneLine(OIIO::geterror()));
  const bool jpeg = fmt == InfoOf(FileFormat::kJpeg).oiio_name;
  const bool is_float = image.bit_depth == 32;
  const OIIO::TypeDesc mem = is_float                ? OIIO::TypeDesc::FLOAT
                             : image.bit_depth == 16 ? OIIO::TypeDesc::UINT16
                                                     : OIIO::TypeDesc::UINT8;
  const OIIO::TypeDesc file = exr ? (half ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::FLOAT) : mem;
  OIIO::ImageSpec layout(image.width, image.height, jpeg ? 3 : 4, file);
  if (!jpeg) layout.alpha_channel = 3;
  if (!exr && !jpeg && !image.premultiplied) layout.attribute("oiio:UnassociatedAlpha", 1);
  // The EXR and TIFF writers stamp the time of writing (capDate, the
  // DateTime tag) unless a DateTime is given; given as a number, which they
  // do not store, no date is written: identical renders give identical files.
  layout.attribute("DateTime", 0);
  // A TIFF stays unlabelled: OpenImageIO 2.4's TIFF writer, given a colour
  // space beside the DateTime above, writes a directory it cannot read back.
  if (image.encoding == ColorEncoding::kSrgb && jpeg) {
    layout.attribute("oiio:ColorSpace", "sRGB");
    layout.attribute("Exif:ColorSpace", 1);  // what JPEG files keep: EXIF's sRGB
  }
  if (image.encoding == ColorEncoding::kLinear) {
    layout.attribute("oiio:ColorSpace", "Linear");
    // sRGB's (Rec. 709's) primaries and D65 white: red, green, blue, white x,y.
    static const float kPrimaries[8] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
    if (exr)
      layout.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), kPrimaries);
  }
  if (jpeg) {
    layout.attribute("Compression", "jpeg:" + std::to_string(options.quality));
    layout.attribute("jpeg:subsampling", "4:4:4");
  } else if (!options.compression.empty()) {
    layout.attribute("Compression", options.compression);
  }
  const void* data = is_float                ? static_cast<const void*>(image.rgbaf.data())
                     : image.bit_depth == 16 ? static_cast<const void*>(image.rgba.data())
                                             : static_cast<const void*>(image.rgba8.data());
  const OIIO::stride_t xstride = OIIO::stride_t(4 * mem.size());
  // Encoded in memory, then written by fxhost: the codecs' own file writing
  // seeks (TIFF, EXR), ignores failed writes or ends the process on one
  // (libjpeg's exit), so a full disk or a pipe would get a broken file.
  std::vector<unsigned char> bytes;
  OIIO::Filesystem::IOVecOutput memory(bytes);
  if (!out->supports("ioproxy") || !out->set_ioproxy(&memory))
    return SetError(error, "OpenImageIO cannot encode " + fmt + " into memory");
  if (!out->open(path, layout) || !out->write_image(mem, data, xstride))
    return SetError(error, OneLine(out->geterror()));
  if (!out->close()) return SetError(error, OneLine(out->geterror()));
  out.reset();
  if (bytes.empty()) return SetError(error, "the encoder produced nothing");
  return WriteWholeFile(path, bytes.data(), bytes.size(), error);
}

bool ColorConvert(float* rgba, std::size_t pixels, bool to_linear, std::string* error) {
  UseCallingThreadOnly();
  if (pixels == 0) return true;
  if (pixels > std::size_t(kMaxSide) * kMaxSide) return SetError(error, "image too large");
  // The pixels as one row, converted in place; alpha is left as it is.
  OIIO::ImageSpec layout(int(pixels), 1, 4, OIIO::TypeDesc::FLOAT);
  layout.alpha_channel = 3;
  OIIO::ImageBuf buf(layout, rgba);
  // On the calling thread (nthreads 1), as everything here.
  if (!OIIO::ImageBufAlgo::colorconvert(buf, buf, to_linear ? "sRGB" : "linear",
                                        to_linear ? "linear" : "sRGB", false, "", "", nullptr, {},
                                        1))
    return SetError(error, OneLine(buf.geterror()));
  return true;
}

}  // namespace
}  // namespace fxhost

// The module's entry points (fxhost/images/oiio_module.h), found by
// fxhost/images/oiio_client.cpp.
extern "C" __attribute__((visibility("default"))) bool fxhost_oiio_read(
    const std::string& path, std::uint64_t limit, const std::string& limit_name,
    fxhost::Image* image, std::string* error) {
  return fxhost::Read(path, limit, limit_name, image, error);
}
extern "C" __attribute__((visibility("default"))) bool fxhost_oiio_write(
    const std::string& path, const char* format, const fxhost::Image& image,
    const fxhost::EncodeOptions& options, std::string* error) {
  return fxhost::Write(path, format, image, options, error);
}
extern "C" __attribute__((visibility("default"))) bool fxhost_oiio_probe(const std::string& path,
                                                                         std::int32_t* width,
                                                                         std::int32_t* height) {
  fxhost::UseCallingThreadOnly();
  auto in = OIIO::ImageInput::create(path);
  OIIO::ImageSpec layout;  // filled by open: size and windows
  if (!in || !in->open(path, layout)) {
    // Errors cleared: the read that follows reports them.
    (void)OIIO::geterror();
    if (in) (void)in->geterror();
    return false;
  }
  *width = fxhost::Windowed(layout) ? layout.full_width : layout.width;
  *height = fxhost::Windowed(layout) ? layout.full_height : layout.height;
  return true;
}

extern "C" __attribute__((visibility("default"))) bool fxhost_oiio_colorconvert(
    float* rgba, std::size_t pixels, bool to_linear, std::string* error) {
  return fxhost::ColorConvert(rgba, pixels, to_linear, error);
}

static_assert(std::is_same_v<decltype(&fxhost_oiio_read), fxhost::oiio_module::ReadFn>);
static_assert(std::is_same_v<decltype(&fxhost_oiio_write), fxhost::oiio_module::WriteFn>);
static_assert(std::is_same_v<decltype(&fxhost_oiio_probe), fxhost::oiio_module::ProbeFn>);
static_assert(
    std::is_same_v<decltype(&fxhost_oiio_colorconvert), fxhost::oiio_module::ConvertColorFn>);
