// The filter's sprite and matte: PNG files read by the shared reader
// (png/reader.h) and turned into the renderer's 8-bit layout.
#include "frei0r/png_image.h"

#include <cstring>
#include <new>

#include "png/reader.h"

namespace ostra::frei0r {
namespace {

// A sprite or matte larger than this is no use to a video frame and would
// take gigabytes.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

// 16-bit sample to 8 bits, rounded (the effect's host converts alike).
std::uint8_t To8(std::uint16_t v) {
  return static_cast<std::uint8_t>((std::uint32_t{v} * 255u + 32767u) / 65535u);
}

}  // namespace

bool ReadPng(const std::string& path, ArgbImage* image, std::string* error) {
  std::vector<std::uint8_t> rgba;
  png::Header header;
  try {
    const bool ok = png::ReadRgba(
        path,
        [&](const png::Header& h, std::string* why) -> void* {
          if (std::uint64_t{h.width} * h.height > kMaxPixels) {
            *why = "more than 16384 x 16384 pixels";
            return nullptr;
          }
          header = h;
          rgba.resize(std::size_t{h.width} * h.height * 4 * std::size_t(h.bits / 8));
          return rgba.data();
        },
        error);
    if (!ok) return false;
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
  // Into the renderer's order in place: pixel i is written at or before
  // where it was read.
  const bool deep = header.bits == 16;
  const std::size_t count = std::size_t{header.width} * header.height;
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
  image->world = World{image->pixels.data(), static_cast<std::int32_t>(header.width * 4),
                       static_cast<std::int32_t>(header.width),
                       static_cast<std::int32_t>(header.height), PixelFormat::k8Bit};
  return true;
}

}  // namespace ostra::frei0r
