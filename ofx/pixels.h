// OpenFX images as the host lends them, and their conversion to and from
// the renderer's worlds. An OpenFX image holds RGBA (or alpha only) samples
// of bytes, 16-bit words on 0..65535 or floats, often premultiplied, in rows
// that go up the picture (y grows upwards) at any row distance, negative
// too. The renderer's worlds hold straight ARGB pixels on 0..255, 0..32768
// or floats, in rows that go down. Every conversion here is the one fxhost
// makes for image files of the same kind, so that a host's frame and a file
// of the same pixels give the same picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ofx/ofxapi/ofx_core.h"
#include "render/types.h"

namespace ostra::ofx {

enum class Depth : std::uint8_t { k8, k16, kFloat };
enum class Channels : std::uint8_t { kRGBA, kAlpha };
// Opaque images count as straight: their colour is the same either way.
enum class Alpha : std::uint8_t { kStraight, kPremultiplied };

// An image lent by the host: pixel (x, y) of `bounds` (pixel coordinates,
// y up) lies at data + (y - bounds.y1) * row_bytes + (x - bounds.x1) *
// pixel bytes.
struct ImageView {
  void* data = nullptr;
  std::int32_t row_bytes = 0;
  OfxRectI bounds{0, 0, 0, 0};
  Depth depth = Depth::k8;
  Channels channels = Channels::kRGBA;
  Alpha alpha = Alpha::kStraight;
};

int SampleBytes(Depth d);
int PixelBytes(const ImageView& image);
PixelFormat FormatOf(Depth d);

// 16-bit samples between OpenFX's 0..65535 and the renderer's 0..32768,
// rounded to nearest (halves up); words above 32768 count as 32768.
inline std::uint16_t Ofx16ToWorld16(std::uint32_t v) {
  return static_cast<std::uint16_t>((std::uint64_t{v} * 65536u + 65535u) / 131070u);
}
inline std::uint16_t World16ToOfx16(std::uint32_t v) {
  v = v < 32768u ? v : 32768u;
  return static_cast<std::uint16_t>((std::uint64_t{v} * 65535u + 16384u) / 32768u);
}

// Rows [y0, y1) of `world` (top row first) from the image's pixels over
// `area` (pixel coordinates, y up; world row 0 is the area's top row,
// area.y2 - 1): made straight, converted to the world's format. Pixels of
// the area the image does not cover are transparent black. The world is
// area-sized.
void ReadRows(const ImageView& image, const OfxRectI& area, const World& world, std::int32_t y0,
              std::int32_t y1);

// Rows [y0, y1) of `world` into the image's pixels over `area` (which the
// image covers), in the image's alpha state. The world's format is the
// image's depth (FormatOf). With `original`, the image the world was read
// from (ReadRows over the same area), a pixel the world still holds as it
// was read takes the original's samples as they are, when the original is
// of the image's depth, components and alpha state: what the scatter does
// not touch comes back exactly, not through a conversion's round trip.
void WriteRows(const World& world, const ImageView& image, const OfxRectI& area, std::int32_t y0,
               std::int32_t y1, const ImageView* original = nullptr);

// True when the image's bounds hold `area`.
bool Covers(const OfxRectI& bounds, const OfxRectI& area);

}  // namespace ostra::ofx
