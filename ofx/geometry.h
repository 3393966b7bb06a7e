// Where the scatter's frame lies in an OpenFX render: the render scale as
// the renderer's downsample factor, the Source clip's region of definition
// as the frame (the After Effects effect's input layer), and the render
// window as the part of that frame being drawn.
#pragma once

#include <cstdint>

#include "ofx/ofxapi/ofx_core.h"
#include "render/types.h"

namespace ostra::ofx {

// A render scale as a factor num / den in lowest terms: the nearest
// fraction within 1e-9 (relative) whose denominator is at most 2^20 (0.5 is
// 1/2, 0.333... is 1/3). 1 and above, zero, negative and non-finite scales
// give 1/1.
ScaleFactor FactorOfScale(double scale);

// The frame in the render: its full-resolution size and, at the render
// scale, its rectangle in the host's pixel coordinates (y up).
struct FrameGeometry {
  std::int32_t full_width = 0, full_height = 0;
  OfxRectI pixels{0, 0, 0, 0};
  ScaleFactor fx{}, fy{};
};

// The frame of a region of definition (canonical coordinates: full
// resolution, x times the pixel aspect ratio `par`) at render scale
// (sx, sy): corners rounded to whole full-resolution pixels, then reduced by
// the factors, outward (floor at the low corner, ceil at the high one, as a
// host reduces an image). False when the region is empty, not finite or
// beyond 32-bit pixel coordinates.
bool FrameOf(const OfxRectD& rod, double sx, double sy, double par, FrameGeometry* frame);

// The intersection of two rectangles (empty: x1 >= x2 or y1 >= y2).
OfxRectI Intersect(const OfxRectI& a, const OfxRectI& b);
inline bool IsEmpty(const OfxRectI& r) { return r.x1 >= r.x2 || r.y1 >= r.y2; }

// The renderer's frame for drawing `area`, a non-empty part of the frame's
// pixels: output pixel (0, 0) is the area's top-left pixel.
ScatterFrame ScatterFrameOf(const FrameGeometry& frame, const OfxRectI& area);

}  // namespace ostra::ofx
