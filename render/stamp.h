// One rotated, scaled copy of the sprite composited over the destination.
#pragma once

#include <cstdint>

#include "render/types.h"

namespace ostra {

// Geometry of one stamp, shared by every implementation: rotation, half side,
// scan radius and the clipped scan square (inclusive bounds).
struct StampGeometry {
  float cs, sn;        // cos and sin of the angle
  float fhalf, fsize;  // half side (integer half, as float) and side
  std::int32_t x0, x1, y0, y1;
  bool empty;  // nothing to draw
};

// What the sampling of one row needs besides the pixel's offset dx from the
// stamp centre; the per-row products are rounded exactly as in the plain path.
struct SpanCoords {
  float cs, sn;      // cos and sin of the stamp angle
  float sndy, csdy;  // sn * dy and cs * dy of the row
  float fhalf, fsize;
  float fw, fh;             // sprite width and height as floats
  std::int32_t wmax, hmax;  // sprite width - 1 and height - 1
};

// Sprite column and row of the pixel at offset dx, with the plain path's
// operations in the plain path's order.
inline void SpanPixelCoords(const SpanCoords& c, float dx, std::int32_t* sx, std::int32_t* sy) {
  const float u = (c.cs * dx + c.sndy + c.fhalf) / c.fsize;
  const float v = (c.csdy - c.sn * dx + c.fhalf) / c.fsize;
  const std::int32_t x = TruncToInt32(u * c.fw);
  const std::int32_t y = TruncToInt32(v * c.fh);
  *sx = x > c.wmax ? c.wmax : x < 0 ? 0 : x;
  *sy = y > c.hmax ? c.hmax : y < 0 ? 0 : y;
}

// Half the side of the scan square of a stamp of side `size` >= 1, rounded
// up: 1.415 stands in for sqrt(2), so the square holds the turned stamp.
inline std::int64_t StampScanRadius(std::int32_t size) {
  return static_cast<std::int64_t>(TruncToInt32(static_cast<float>(size / 2) * 1.415f)) + 1;
}

StampGeometry MakeStampGeometry(const World& sprite, const World& dst, std::int32_t cx,
                                std::int32_t cy, std::int32_t size, float angle_deg);

// Draws the whole sprite mapped onto a size x size square centred on
// (cx, cy), turned by angle_deg (clockwise on screen), sampled
// nearest-neighbour and composited over dst. The reference implementation:
// every pixel of the scan square is tested.
void BlitPNGRotated(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
                    std::int32_t size, float angle_deg);

}  // namespace ostra
