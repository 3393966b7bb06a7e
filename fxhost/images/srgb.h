// sRGB encoding and linear light: 8- and 16-bit files are taken as
// sRGB-encoded when a render works in linear light, and written encoded.
#pragma once

#include "fxhost/images/image.h"

namespace fxhost {

// sRGB's transfer functions (IEC 61966-2-1), exact, in single precision:
// encoded value to linear light and back.
float SrgbToLinear(float v);
float LinearToSrgb(float v);
// An 8- or 16-bit image, sRGB-encoded, to a float image in linear light
// (alpha ÷ maximum); a float image is left as it is. Through OpenImageIO's
// colour conversion when `through_oiio` and the build has it, else through
// SrgbToLinear.
void DecodeToLinear(Image* image, bool through_oiio);
// A straight float image in linear light to sRGB-encoded samples of `bits`
// (8 or 16): floor(clamp(v, 0, 1) × max + 0.5), alpha only scaled; through
// OpenImageIO as DecodeToLinear.
void EncodeSrgb(Image* image, int bits, bool through_oiio);

}  // namespace fxhost
