// Images lent to the plug-in as worlds, and worlds written out as images:
// samples converted between the file's range and the world's depth.
#pragma once

#include <cstdint>

#include "fxhost/base/world.h"
#include "fxhost/images/codecs.h"

namespace fxhost {

// Fills `world` from an image, converting to the world's depth:
// 8-bit values map onto 0..255 as they are, 16-bit ones onto 0..32768
// with rounding; float takes value / maximum. Float images (EXR) go into
// float worlds as they are and into 8/16-bit worlds as
// floor(clamp(v, 0, 1) × max + 0.5). No premultiplication. The world's
// top-left pixel takes the image's pixel (left, top). Bands of rows run
// through `run`.
void FillWorld(HostWorld* world, const Image& image, const BandRunner& run = {},
               std::int32_t left = 0, std::int32_t top = 0);
// The world as an image: 8-bit worlds give an 8-bit image, 16-bit and float
// worlds a 16-bit one (float clamped to 0..1 first).
Image WorldToImage(const HostWorld& world, const BandRunner& run = {});
// The world as a float image (bit_depth 32), unclamped: 8-bit values / 255,
// 16-bit values / 32768, float as it is.
Image WorldToFloatImage(const HostWorld& world, const BandRunner& run = {});

}  // namespace fxhost
