// Rectangles of the host API (PF_LRect: right and bottom exclusive), shared
// by the plug-in and the command-line host. Header-only, so that neither
// links the other.
#pragma once

#include <algorithm>

#include "hostapi/ae_pixel.h"

namespace hostapi {

inline bool IsEmptyRect(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

inline bool SameRect(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The common part of a and b; {0, 0, 0, 0} when they do not overlap.
inline PF_LRect IntersectRect(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  if (IsEmptyRect(r)) r = PF_LRect{0, 0, 0, 0};
  return r;
}

}  // namespace hostapi
