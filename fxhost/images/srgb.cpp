/*
 * Converts images between sRGB-encoded integer samples and linear-light floats. DecodeToLinear
 * normalises every sample to 0..1 and decodes the colour channels, through ConvertColorThroughOiio
 * when asked and it succeeds, else through a lookup table. EncodeSrgb does the reverse and then
 * quantises. Decode empties the integer buffers and Encode empties the float one, and each sets
 * bit_depth to match.
 */
#include "fxhost/images/srgb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "fxhost/images/codecs.h"

namespace fxhost {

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
  // A false return from the OpenImageIO path falls back to the table.
  if (!through_oiio || !ConvertColorThroughOiio(f.data(), pixels, true, nullptr)) {
    // The table has one entry per possible sample, so pow runs once per value rather than once per
    // pixel. Alpha (c = 3) keeps its plain scaling.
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
  if (!through_oiio || !ConvertColorThroughOiio(f.data(), pixels, false, nullptr))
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

}  // namespace fxhost
