// Stamps that are not plain squares: rectangles (Keep Aspect) and the smooth
// stamps, whose sampling reaches a little beyond their rectangle. For each
// row, a run of columns found in double precision that holds every pixel
// the stamp can change, with room to spare: the pixels themselves are then
// tested or sampled exactly as the plain path does. Internal to render/.
#pragma once

#include <cstdint>

#include "render/stamp.h"
#include "render/stamp_fast.h"
#include "render/types.h"

namespace ostra {

// The window of texture coordinates a stamp can change pixels in, and the
// sample's offset in the pixel (0: the pixel's corner, as the sharp stamp;
// 0.5: its centre, as the smooth one).
struct RectWindow {
  double ulo, uhi, vlo, vhi;
  double offset;
  // When `disc`, only where (u - 0.5)^2 + (v - 0.5)^2 <= radius^2 as well.
  bool disc;
  double radius;
};

// Per-row runs of a stamp of geometry g centred on (cx, cy).
class RectRows {
 public:
  RectRows(const StampGeometry& g, std::int32_t cx, std::int32_t cy, const RectWindow& w);
  // The columns of row y (within the scan rectangle) that may lie in the
  // window, widened by a column on each side; false when there are none.
  bool Row(std::int32_t y, std::int32_t* first, std::int32_t* last) const;

 private:
  double cs_, sn_, sw_, sh_, hw_, hh_;
  std::int32_t cx_, cy_, x0_, x1_;
  RectWindow w_;
};

// What the fast rectangle stamps require: offsets from the centre and sprite
// extents exact in float and int32, as FitsKernels.
bool RectFits(const StampGeometry& g, std::int32_t cx, std::int32_t cy, const World& sprite);

// Draws exactly what BlitSharpRect draws, visiting only the rows' runs.
void BlitSharpRectFast(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
                       StampDims dims, float angle_deg, std::uint32_t opacity = kFullOpacity);

}  // namespace ostra
