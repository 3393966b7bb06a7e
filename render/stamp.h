// One rotated, scaled copy of the sprite composited over the destination.
#pragma once

#include <cstdint>

#include "render/types.h"

namespace ostra {

// Width and height of a stamp in output pixels.
struct StampDims {
  std::int32_t w, h;
};

// The stamp of side `side` >= 1 for a sprite of w x h pixels: the square
// side x side, or with `keep_aspect` the sprite's proportions with its longer
// side `side` and the shorter rounded to the nearest pixel (halves up), at
// least 1. A sprite without pixels gets the square.
inline StampDims StampDimsOf(std::int32_t side, std::int32_t w, std::int32_t h, bool keep_aspect) {
  if (!keep_aspect || w <= 0 || h <= 0 || w == h) return StampDims{side, side};
  const std::int64_t lng = w > h ? w : h, sht = w > h ? h : w;
  std::int64_t s = (2 * std::int64_t{side} * sht + lng) / (2 * lng);
  if (s < 1) s = 1;
  const auto shorter = static_cast<std::int32_t>(s);
  return w > h ? StampDims{side, shorter} : StampDims{shorter, side};
}

// Geometry of one stamp, shared by every implementation: rotation, half
// sides, scan radius and the clipped scan rectangle (inclusive bounds).
struct StampGeometry {
  float cs, sn;            // cos and sin of the angle
  float fhalf, fsize;      // half width (integer half, as float) and width
  float fhalf_v, fsize_v;  // the same of the height (equal for a square)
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

// The same of a w x h rectangle; its scan rectangle holds the turned
// rectangle widened by `margin` pixels on every side. A square without
// margin gets MakeStampGeometry's.
StampGeometry MakeRectGeometry(const World& sprite, const World& dst, std::int32_t cx,
                               std::int32_t cy, StampDims dims, float angle_deg, double margin);

// Half the side of a square about the centre that holds every pixel a
// stamp of these dimensions widened by `margin` pixels can touch, at any
// angle: the band culling's test. StampScanRadius for a square without
// margin.
std::int64_t StampReachRadius(StampDims dims, double margin);

// Draws the whole sprite mapped onto a size x size square centred on
// (cx, cy), turned by angle_deg (clockwise on screen), sampled
// nearest-neighbour and composited over dst, each pixel's alpha scaled by
// `opacity` (WithOpacity in render/pixel.h; kFullOpacity leaves it). The
// reference implementation: every pixel of the scan square is tested.
void BlitSharp(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
               std::int32_t size, float angle_deg, std::uint32_t opacity = kFullOpacity);

// The same onto a w x h rectangle: u runs along the width, v along the
// height, each over its own side. A square gives BlitSharp's bytes.
void BlitSharpRect(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
                   StampDims dims, float angle_deg, std::uint32_t opacity = kFullOpacity);

}  // namespace ostra
