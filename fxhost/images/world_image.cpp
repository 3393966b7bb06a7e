/*
 * Copies pixels between Image buffers (interleaved RGBA at 8 bits, 16 bits or float) and HostWorld
 * rows, converting each sample to the destination's range. FillWorld copies a clipped window of
 * the image into the world, while WorldToImage and WorldToFloatImage copy the whole world out. All
 * three split the rows into bands through ForRowBands. Each band writes only its own destination
 * rows and reads a source that no band changes. RowInto and RowFrom do the per-pixel reorder
 * between RGBA and the pixel structs, applying a conversion callable to each channel.
 */
#include "fxhost/images/world_image.h"

#include <algorithm>
#include <cstdint>

namespace fxhost {

namespace {

// One row of RGBA samples into world pixels (channels alpha, red, green,
// blue), each channel through `conv`.
template <class Pixel, class Sample, class Conv>
void RowInto(const Sample* s, std::uint8_t* row, std::int32_t w, Conv conv) {
  auto* p = reinterpret_cast<Pixel*>(row);
  for (std::int32_t x = 0; x < w; ++x, s += 4)
    p[x] = Pixel{conv(s[3]), conv(s[0]), conv(s[1]), conv(s[2])};
}

// One row of world pixels into RGBA samples, each channel through `conv`.
template <class Pixel, class Sample, class Conv>
void RowFrom(const std::uint8_t* row, Sample* d, std::int32_t w, Conv conv) {
  const auto* p = reinterpret_cast<const Pixel*>(row);
  for (std::int32_t x = 0; x < w; ++x, d += 4) {
    d[0] = conv(p[x].red), d[1] = conv(p[x].green), d[2] = conv(p[x].blue);
    d[3] = conv(p[x].alpha);
  }
}

// Float onto 0..max, clamped (NaN -> 0), rounded half up.
template <class T>
T Quantize(float v, float max) {
  // NaN fails both comparisons and takes the 0 branch. The cast truncates, so adding 0.5 rounds:
  // 0.5 at max 255 gives 128.
  const float k = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return static_cast<T>(k * max + 0.5f);
}

// One row of integer samples into a world row of any depth: through `to8`
// or `to16`, or divided by `max` for floats.
template <class Sample, class To8, class To16>
void FillRow(const Sample* s, std::uint8_t* r, std::int32_t w, Depth depth, To8 to8, To16 to16,
             float max) {
  switch (depth) {
    case Depth::k8:
      RowInto<PF_Pixel>(s, r, w, to8);
      break;
    case Depth::k16:
      RowInto<PF_Pixel16>(s, r, w, to16);
      break;
    case Depth::kFloat:
      // Float worlds take value / max, so 255 in an 8-bit image becomes 1.0.
      RowInto<PF_PixelFloat>(s, r, w, [max](Sample v) { return float(v) / max; });
      break;
  }
}

void FillRows(HostWorld* world, const Image& image, std::int32_t w, std::int32_t left,
              std::int32_t top, std::int32_t y0, std::int32_t y1) {
  auto at = [&](const auto& samples, std::int32_t y) {
    // Gives the address of image pixel (left, top + y). With top 2, y 1, width 10 and left 3, the
    // index is ((3 × 10) + 3) × 4 = 132.
    return &samples[((std::size_t(top) + y) * image.width + std::size_t(left)) * 4];
  };
  for (std::int32_t y = y0; y < y1; ++y) {
    // Any depth other than 16 is read as 8 bits here. Float images never reach this function,
    // because FillWorld sends them to FillFloatRows.
    if (image.bit_depth == 16)
      FillRow(
          at(image.rgba, y), world->row(y), w, world->depth(),
          [](std::uint16_t v) { return Range65535To255(v); },
          [](std::uint16_t v) { return Range65535To32768(v); }, 65535.0f);
    else
      FillRow(
          at(image.rgba8, y), world->row(y), w, world->depth(), [](std::uint8_t v) { return v; },
          [](std::uint8_t v) { return Range255To32768(v); }, 255.0f);
  }
}

void FillFloatRows(HostWorld* world, const Image& image, std::int32_t w, std::int32_t left,
                   std::int32_t top, std::int32_t y0, std::int32_t y1) {
  for (std::int32_t y = y0; y < y1; ++y) {
    std::uint8_t* r = world->row(y);
    const float* s = &image.rgbaf[((std::size_t(top) + y) * image.width + std::size_t(left)) * 4];
    switch (world->depth()) {
      case Depth::k8:
        RowInto<PF_Pixel>(s, r, w, [](float v) { return Quantize<std::uint8_t>(v, 255.0f); });
        break;
      case Depth::k16:
        // 16-bit worlds span 0..32768, so 1.0 gives 32768.
        RowInto<PF_Pixel16>(s, r, w, [](float v) { return Quantize<std::uint16_t>(v, 32768.0f); });
        break;
      case Depth::kFloat:
        // Float worlds take the float samples unclamped.
        RowInto<PF_PixelFloat>(s, r, w, [](float v) { return v; });
        break;
    }
  }
}

}  // namespace

void FillWorld(HostWorld* world, const Image& image, const BandRunner& run, std::int32_t left,
               std::int32_t top) {
  // Clamping the origin into the image keeps w and h from going negative: left 150 on a 100-wide
  // image gives left 100 and w 0.
  left = std::clamp(left, 0, image.width);
  top = std::clamp(top, 0, image.height);
  // Only the overlap is written. A 100 × 80 image copied into a 64 × 64 world from left 50 fills
  // 50 columns and leaves world columns 50..63 as they were.
  const std::int32_t w = std::min(image.width - left, world->width());
  const std::int32_t h = std::min(image.height - top, world->height());
  ForRowBands(run, h, RowsPerBand(w, world->depth()), [&](std::int32_t y0, std::int32_t y1) {
    if (image.bit_depth == 32)
      FillFloatRows(world, image, w, left, top, y0, y1);
    else
      FillRows(world, image, w, left, top, y0, y1);
  });
}

Image WorldToFloatImage(const HostWorld& world, const BandRunner& run) {
  Image img;
  img.width = world.width();
  img.height = world.height();
  img.bit_depth = 32;
  // The buffer is sized for the whole world, and each band fills only its rows y0..y1.
  img.rgbaf.resize(std::size_t(img.width) * img.height * 4);
  ForRowBands(run, img.height, RowsPerBand(img.width, world.depth()),
              [&](std::int32_t y0, std::int32_t y1) {
                for (std::int32_t y = y0; y < y1; ++y) {
                  float* d = &img.rgbaf[std::size_t(y) * img.width * 4];
                  switch (world.depth()) {
                    case Depth::k8:
                      RowFrom<PF_Pixel>(world.row(y), d, img.width,
                                        [](std::uint8_t v) { return v / 255.0f; });
                      break;
                    case Depth::k16:
                      RowFrom<PF_Pixel16>(world.row(y), d, img.width,
                                          [](std::uint16_t v) { return v / 32768.0f; });
                      break;
                    case Depth::kFloat:
                      RowFrom<PF_PixelFloat>(world.row(y), d, img.width, [](float v) { return v; });
                      break;
                  }
                }
              });
  return img;
}

Image WorldToImage(const HostWorld& world, const BandRunner& run) {
  Image img;
  img.width = world.width();
  img.height = world.height();
  img.bit_depth = world.depth() == Depth::k8 ? 8 : 16;
  const std::size_t samples = std::size_t(img.width) * img.height * 4;
  // bit_depth is set before WithSamples is called. The band code below writes rgba8 for 8-bit
  // worlds and rgba otherwise.
  WithSamples(img, [samples](auto& v) { v.resize(samples); });
  ForRowBands(run, img.height, RowsPerBand(img.width, world.depth()),
              [&](std::int32_t y0, std::int32_t y1) {
                for (std::int32_t y = y0; y < y1; ++y) {
                  const std::size_t at = std::size_t(y) * img.width * 4;
                  switch (world.depth()) {
                    case Depth::k8:
                      RowFrom<PF_Pixel>(world.row(y), &img.rgba8[at], img.width,
                                        [](std::uint8_t v) { return v; });
                      break;
                    case Depth::k16:
                      RowFrom<PF_Pixel16>(world.row(y), &img.rgba[at], img.width,
                                          [](std::uint16_t v) { return Range32768To65535(v); });
                      break;
                    case Depth::kFloat:
                      // Float worlds are clamped to 0..1 and rounded onto 0..65535.
                      RowFrom<PF_PixelFloat>(world.row(y), &img.rgba[at], img.width, [](float v) {
                        return Quantize<std::uint16_t>(v, 65535.0f);
                      });
                      break;
                  }
                }
              });
  return img;
}

}  // namespace fxhost
