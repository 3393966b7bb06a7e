// One rotated, scaled copy of the sprite composited over the destination.
#pragma once

#include <cstdint>
#include <type_traits>

#include "render/scatter.h"

namespace ostra {

// Integer conversion of the renderer and the effect's parameters: truncation
// toward zero, saturating at the int32 range, NaN giving 0, so that no input
// can make it undefined. Inside the range it is exactly a C++ cast. The
// range is open at both ends: -2^31 - 1 is -2^31 as a float, where the cast
// gives INT32_MIN too.
template <typename Real>
inline std::int32_t TruncToInt32(Real f) {
  static_assert(std::is_floating_point_v<Real>);
  if (!(f > static_cast<Real>(-2147483649.0))) return f != f ? 0 : INT32_MIN;
  if (f >= static_cast<Real>(2147483648.0)) return INT32_MAX;
  return static_cast<std::int32_t>(f);
}

// Geometry of one stamp, shared by every implementation: rotation, half side,
// scan radius and the clipped scan square (inclusive bounds).
struct StampGeometry {
  float cs, sn;        // cos and sin of the angle
  float fhalf, fsize;  // half side (integer half, as float) and side
  std::int32_t x0, x1, y0, y1;
  bool empty;  // nothing to draw
};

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
