// PNG files read into 8-bit worlds (bytes alpha, red, green, blue, straight
// colour), for the filter's sprite and matte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/types.h"

namespace ostra::frei0r {

// An image held by the filter and the renderer's view of it.
struct ArgbImage {
  std::vector<std::uint8_t> pixels;
  World world{};  // no pixels until read
};

// Reads a PNG of any colour type and depth as the effect's host does: a tRNS
// chunk becomes alpha, 16-bit samples round to 8 bits. A missing,
// unreadable, corrupt or non-regular file, or one of more than 16384 x 16384
// pixels, returns false with the reason.
bool ReadPng(const std::string& path, ArgbImage* image, std::string* error);

}  // namespace ostra::frei0r
