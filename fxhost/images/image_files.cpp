#include "fxhost/images/image_files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <type_traits>

#ifdef FXHOST_HAVE_PNG_STRIPES
#include "fxhost/images/png_stripes.h"
#endif

#include "fxhost/base/files.h"
#include "fxhost/images/world_image.h"

namespace fxhost {
namespace {

std::string Extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool IsOther(const std::string& ext) {
  return ext == ".exr" || ext == ".tif" || ext == ".tiff" || ext == ".jpg" || ext == ".jpeg";
}

#ifndef FXHOST_HAVE_OIIO
const char* const kPngOnly =
    "this build of fxhost reads and writes PNG files only (EXR, TIFF and JPEG need the Linux "
    "build)";
#endif

}  // namespace

#ifndef FXHOST_HAVE_OIIO
bool ReadOther(const std::string&, Image*, std::string* error) {
  return (*error = kPngOnly, false);
}
bool ConvertColorOther(float*, std::size_t, bool, std::string* error) {
  return SetError(error, kPngOnly);
}
bool WriteOther(const std::string&, const char*, const Image&, const EncodeOptions&,
                std::string* error) {
  *error = kPngOnly;
  return false;
}
bool ProbeOther(const std::string&, std::int32_t*, std::int32_t*) { return false; }
void PreloadOther() {}
bool OtherAvailable(std::string* error) { return (*error = kPngOnly, false); }
bool OtherLoadFailed(bool, std::string*) { return false; }
#endif

std::string WritableExtensions() {
#ifdef FXHOST_HAVE_OIIO
  return ".png, .exr, .tif, .tiff, .jpg, .jpeg";
#else
  return ".png";
#endif
}

bool OutputFormat(const std::string& path, Depth depth, FileFormat* format, std::string* error) {
  const std::string ext = Extension(path);
  const std::string can = "; fxhost writes " + WritableExtensions();
  if (ext.empty()) {
    *error = "cannot tell the format of " + path + ": it has no extension" + can;
    return false;
  }
#ifndef FXHOST_HAVE_OIIO
  if (IsOther(ext)) {
    *error = "cannot write " + ext + " files: " + kPngOnly;
    return false;
  }
#endif
  if (ext == ".png") {
    *format = FileFormat::kPng;
  } else if (ext == ".exr") {
    *format = FileFormat::kExr;
  } else if (ext == ".tif" || ext == ".tiff") {
    *format = FileFormat::kTiff;
  } else if (ext == ".jpg" || ext == ".jpeg") {
    if (depth != Depth::k8) {
      *error = "JPEG holds 8 bits per channel: a --depth " + std::to_string(BitsPerChannel(depth)) +
               " render writes .png, .tif, .tiff or .exr";
      return false;
    }
    *format = FileFormat::kJpeg;
  } else {
    *error = "cannot write " + ext + " files" + can;
    return false;
  }
  // OpenImageIO's module is looked for now, not when the first frame is
  // written.
  if (std::string why; IsOther(ext) && !OtherAvailable(&why)) {
    *error = "cannot write " + ext + " files: " + why;
    return false;
  }
  return true;
}

void Unpremultiply(Image* image) {
  const std::size_t pixels = std::size_t(image->width) * std::size_t(image->height);
  if (image->bit_depth == 32) {
    for (std::size_t p = 0; p < pixels; ++p) {
      float* px = &image->rgbaf[p * 4];
      const float a = px[3];
      if (a == 0.0f || a == 1.0f) continue;
      for (int c = 0; c < 3; ++c) px[c] = px[c] / a;
    }
  } else {
    const std::uint32_t max = image->max();
    WithSamples(*image, [&](auto& samples) {
      using Sample = typename std::decay_t<decltype(samples)>::value_type;
      for (std::size_t p = 0; p < pixels; ++p) {
        Sample* px = &samples[p * 4];
        const std::uint32_t a = px[3];
        if (a == 0 || a == max) continue;
        for (int c = 0; c < 3; ++c)
          px[c] = Sample(std::min<std::uint32_t>((px[c] * max + a / 2) / a, max));
      }
    });
  }
  image->premultiplied = false;
}

void Premultiply(Image* image) {
  const std::size_t pixels = std::size_t(image->width) * std::size_t(image->height);
  for (std::size_t p = 0; p < pixels; ++p) {
    float* px = &image->rgbaf[p * 4];
    const float a = px[3];
    if (a == 1.0f) continue;
    for (int c = 0; c < 3; ++c) px[c] = px[c] * a;
  }
  image->premultiplied = true;
}

namespace {
// Only regular files are read: a FIFO would block, a device would never end
// (/dev/zero) or wait for input (a terminal), a directory fails late.
bool RegularFile(const std::string& path, std::string* error) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec) return SetError(error, ec.message());
  switch (st.type()) {
    case std::filesystem::file_type::regular:
      return true;
    case std::filesystem::file_type::directory:
      return SetError(error, "it is a directory");
    case std::filesystem::file_type::character:
      return SetError(error, "it is a character device, not a regular file");
    case std::filesystem::file_type::block:
      return SetError(error, "it is a block device, not a regular file");
    case std::filesystem::file_type::fifo:
      return SetError(error, "it is a named pipe, not a regular file");
    case std::filesystem::file_type::socket:
      return SetError(error, "it is a socket, not a regular file");
    default:
      return SetError(error, "it is not a regular file");
  }
}
}  // namespace

float SrgbToLinear(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float LinearToSrgb(float v) {
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

void DecodeToLinear(Image* image, bool through_oiio) {
  if (image->bit_depth == 32) return;
  const std::size_t pixels = std::size_t(image->width) * std::size_t(image->height);
  const std::uint32_t max = image->max();
  std::vector<float> f(pixels * 4);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = float(image->Sample(i)) / float(max);
  if (!through_oiio || !ConvertColorOther(f.data(), pixels, true, nullptr)) {
    std::vector<float> table(max + 1);  // every sample value decoded once
    for (std::uint32_t v = 0; v <= max; ++v) table[v] = SrgbToLinear(float(v) / float(max));
    for (std::size_t p = 0; p < pixels; ++p)
      for (int c = 0; c < 3; ++c) f[p * 4 + c] = table[image->Sample(p * 4 + c)];
  }
  image->rgbaf = std::move(f);
  image->rgba = {};
  image->rgba8 = {};
  image->bit_depth = 32;
}

void EncodeSrgb(Image* image, int bits, bool through_oiio) {
  const std::size_t pixels = std::size_t(image->width) * std::size_t(image->height);
  std::vector<float>& f = image->rgbaf;
  if (!through_oiio || !ConvertColorOther(f.data(), pixels, false, nullptr))
    for (std::size_t p = 0; p < pixels; ++p)
      for (int c = 0; c < 3; ++c) f[p * 4 + c] = LinearToSrgb(f[p * 4 + c]);
  const float max = bits == 16 ? 65535.0f : 255.0f;
  image->bit_depth = bits;
  WithSamples(*image, [&](auto& v) {
    using Sample = typename std::decay_t<decltype(v)>::value_type;
    v.resize(f.size());
    for (std::size_t i = 0; i < f.size(); ++i)
      v[i] = Sample(std::floor(std::clamp(f[i], 0.0f, 1.0f) * max + 0.5f));
  });
  image->rgbaf = {};
}

bool ReadImage(const std::string& path, AlphaMode alpha, Image* image, std::string* error,
               bool linear) {
  if (!RegularFile(path, error)) return false;
  // A failed allocation (a limit below what the machine has, or a system
  // that overcommits nothing) is this file's failure, not a crash.
  try {
    Image img;
    const bool other = IsOther(Extension(path));
    const bool ok = other ? ReadOther(path, &img, error) : ReadPng(path, &img, error);
    if (!ok) return false;
    const bool premultiplied =
        alpha == AlphaMode::kAsStored ? img.premultiplied : alpha == AlphaMode::kPremultiplied;
    if (premultiplied) Unpremultiply(&img);
    img.premultiplied = false;
    if (linear) DecodeToLinear(&img, other);
    *image = std::move(img);
    return true;
  } catch (const std::bad_alloc&) {
    *error = "out of memory while reading it";
  } catch (const std::length_error&) {
    *error = "out of memory while reading it";
  }
  return false;
}

bool ProbePngSize(const std::string& path, std::uint32_t* width, std::uint32_t* height) {
  unsigned char b[24];
  File file(std::fopen(path.c_str(), "rb"));
  if (!file || std::fread(b, 1, sizeof b, file.get()) != sizeof b) return false;
  if (std::memcmp(b + 1, "PNG", 3) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
  auto be = [&](int at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  *width = be(16);
  *height = be(20);
  return true;
}

bool ProbeImageSize(const std::string& path, std::uint32_t* width, std::uint32_t* height) {
  std::string why;
  if (!RegularFile(path, &why)) return false;
  if (!IsOther(Extension(path))) return ProbePngSize(path, width, height);
  std::int32_t w = 0, h = 0;
  if (!ProbeOther(path, &w, &h) || w <= 0 || h <= 0) return false;
  *width = std::uint32_t(w);
  *height = std::uint32_t(h);
  return true;
}

namespace {
EncodeOptions Encoding(const WriteSettings& s) {
  EncodeOptions e;
  e.half = s.exr_half;
  e.compression = s.compression;
  e.quality = s.jpeg_quality;
  e.threads = s.threads;
  return e;
}

// --linear: the world's linear light written sRGB-encoded (8 bits from
// 8-bit worlds and for JPEG, else 16), or as it is to EXR, labelled.
bool WriteLinearWorld(const std::string& path, FileFormat format, const HostWorld& world,
                      const WriteSettings& settings, std::string* error) {
  Image img = WorldToFloatImage(world, settings.bands);
  if (format == FileFormat::kExr) {
    img.encoding = ColorEncoding::kLinear;
    Premultiply(&img);
    return WriteOther(path, "openexr", img, Encoding(settings), error);
  }
  const bool eight = world.depth() == Depth::k8 || format == FileFormat::kJpeg;
  EncodeSrgb(&img, eight ? 8 : 16, format != FileFormat::kPng);
  img.encoding = ColorEncoding::kSrgb;
  if (format == FileFormat::kPng) return WritePng(path, img, error);
  return WriteOther(path, format == FileFormat::kTiff ? "tiff" : "jpeg", img, Encoding(settings),
                    error);
}

bool WriteWorldAs(const std::string& path, FileFormat format, const HostWorld& world,
                  const WriteSettings& settings, std::string* error) {
  if (settings.linear) return WriteLinearWorld(path, format, world, settings, error);
  switch (format) {
    case FileFormat::kPng:
#ifdef FXHOST_HAVE_PNG_STRIPES
      return WritePngStripes(path, world, settings.png_level, settings.bands, error);
#else
      return WritePng(path, WorldToImage(world, settings.bands), error);
#endif
    case FileFormat::kTiff:
      return WriteOther(path, "tiff", WorldToImage(world, settings.bands), Encoding(settings),
                        error);
    case FileFormat::kJpeg:
      return WriteOther(path, "jpeg", WorldToImage(world, settings.bands), Encoding(settings),
                        error);
    case FileFormat::kExr: {
      Image img = WorldToFloatImage(world, settings.bands);
      Premultiply(&img);
      return WriteOther(path, "openexr", img, Encoding(settings), error);
    }
  }
  return false;
}
}  // namespace

bool WriteWorld(const std::string& path, FileFormat format, const HostWorld& world,
                const WriteSettings& settings, std::string* error) {
  try {
    return WriteWorldAs(path, format, world, settings, error);
  } catch (const std::bad_alloc&) {
    *error = "out of memory while writing it";
  } catch (const std::length_error&) {
    *error = "out of memory while writing it";
  }
  return false;
}

bool NoTransparentPixel(const Image& image) {
  const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
  if (pixels == 0) return false;
  for (std::size_t p = 0; p < pixels; ++p)
    if (image.Alpha(p) == 0.0f) return false;
  return true;
}

}  // namespace fxhost
