// Reading and writing PNG files as straight (not premultiplied) RGBA. One
// interface, one implementation per platform build: libspng on Linux; the
// Windows build may substitute another decoder behind the same functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

// An RGBA image, rows packed, channels in the order red, green, blue, alpha.
// Samples hold 0..255 when bit_depth is 8 and 0..65535 when it is 16.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bit_depth = 8;
  std::vector<std::uint16_t> rgba;

  std::uint16_t max() const { return bit_depth == 16 ? 65535 : 255; }
};

// Decodes a PNG of any colour type and bit depth into RGBA at 8 bits per
// channel (sources of up to 8 bits) or 16 bits (16-bit sources); a tRNS
// chunk becomes alpha. On failure returns false and sets *error to the
// reason (without the file name).
bool ReadPng(const std::string& path, Image* image, std::string* error);

// Encodes an RGBA PNG of the image's bit depth. Writes `path` as given (the
// caller writes a temporary name and renames it).
bool WritePng(const std::string& path, const Image& image, std::string* error);

}  // namespace fxhost
