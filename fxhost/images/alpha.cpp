/*
 * Converts images in place between premultiplied and straight colour, and tests an image for
 * zero-alpha pixels. Each conversion sets the image's premultiplied flag when it finishes.
 */
#include "fxhost/images/alpha.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace fxhost {

void Unpremultiply(Image* image) {
  const std::size_t pixels = std::size_t(image->width) * std::size_t(image->height);
  if (image->bit_depth == 32) {
    for (std::size_t p = 0; p < pixels; ++p) {
      float* px = &image->rgbaf[p * 4];
      const float a = px[3];
      // Skipping zero alpha avoids dividing by zero, and skipping full alpha saves work that would
      // change nothing.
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
  // This reads rgbaf only, so the image must hold floats.
  for (std::size_t p = 0; p < pixels; ++p) {
    float* px = &image->rgbaf[p * 4];
    const float a = px[3];
    if (a == 1.0f) continue;
    for (int c = 0; c < 3; ++c) px[c] = px[c] * a;
  }
  image->premultiplied = true;
}

bool NoTransparentPixel(const Image& image) {
  const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
  // An empty image counts as having a transparent pixel.
  if (pixels == 0) return false;
  for (std::size_t p = 0; p < pixels; ++p)
    if (image.Alpha(p) == 0.0f) return false;
  return true;
}

}  // namespace fxhost
