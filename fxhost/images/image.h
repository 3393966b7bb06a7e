// The image as fxhost holds a file's pixels, and the memory reading one
// takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fxhost/base/memory_limit.h"

namespace fxhost {

// An RGBA image, rows packed, channels in the order red, green, blue, alpha.
// Samples are held at the image's own depth: 0..255 in `rgba8` when
// bit_depth is 8, 0..65535 in `rgba` when it is 16, floats in `rgbaf` when it
// is 32 (1.0 is full, unclamped); the other vectors stay empty.
// `premultiplied` says what the file stores; the host's worlds hold
// straight colour, so readers of premultiplied files convert (image_files.h).
// What a file written from an image says of its colour: nothing, sRGB
// encoding (PNG sRGB and gAMA chunks; JPEG EXIF ColorSpace 1), or
// linear light with sRGB's primaries (EXR chromaticities); OpenImageIO's
// "oiio:ColorSpace" says the same where a format keeps it.
enum class ColorEncoding { kUnsaid, kSrgb, kLinear };

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bit_depth = 8;
  std::vector<std::uint8_t> rgba8;
  std::vector<std::uint16_t> rgba;
  std::vector<float> rgbaf;
  bool premultiplied = false;
  ColorEncoding encoding = ColorEncoding::kUnsaid;  // written files only

  std::uint16_t max() const { return bit_depth == 16 ? 65535 : 255; }
  // Sample i of an 8- or 16-bit image.
  std::uint16_t Sample(std::size_t i) const { return bit_depth == 8 ? rgba8[i] : rgba[i]; }
  float Alpha(std::size_t pixel) const {
    return bit_depth == 32 ? rgbaf[pixel * 4 + 3] : float(Sample(pixel * 4 + 3));
  }
};

// Calls f with the sample vector of an 8- or 16-bit image (rgba8 or rgba).
template <class ImageRef, class F>
void WithSamples(ImageRef& image, F&& f) {
  if (image.bit_depth == 8)
    f(image.rgba8);
  else
    f(image.rgba);
}

// The memory reading a width x height image takes: the decoder's buffer of
// `channels` samples of `bytes_per_sample` bytes per pixel (none when the
// decoder writes straight into the image: channels 0), plus the Image (its
// four samples at the same size).
inline std::uint64_t ImageReadBytes(std::uint64_t width, std::uint64_t height, int channels,
                                    int bytes_per_sample) {
  const std::uint64_t pixels = width * height;  // sides below 2^31: no overflow
  return pixels * (std::uint64_t(channels) + 4) * std::uint64_t(bytes_per_sample);
}
// True when ImageReadBytes(...) is within `limit` (0: no limit, as
// MemoryLimit() says; named `limit_name` as MemoryLimitName() gives it);
// else sets *error to a line saying what the image needs. `extra` is what
// the codec holds besides (its buffers of tiles or strips).
inline bool CheckImageMemory(std::uint64_t width, std::uint64_t height, int channels,
                             int bytes_per_sample, std::uint64_t limit,
                             const std::string& limit_name, std::string* error,
                             std::uint64_t extra = 0) {
  const std::uint64_t need = ImageReadBytes(width, height, channels, bytes_per_sample) + extra;
  if (limit == 0 || need <= limit) return true;
  *error = "its " + std::to_string(width) + " x " + std::to_string(height) + " pixels need " +
           BytesText(need) + " to read, " + MoreThanLimitText(limit, limit_name);
  return false;
}

}  // namespace fxhost
