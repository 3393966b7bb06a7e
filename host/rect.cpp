// Rectangle helpers for pre-render and render.
#include <algorithm>

#include "host/effect.h"

namespace ostra::effect {

// A zero or negative width or height counts as empty, so {0,0,0,0} is empty.
bool IsEmptyRect(const PF_LRect* r) { return r->left >= r->right || r->top >= r->bottom; }

void UnionLRect(const PF_LRect* src, PF_LRect* dst) {
  // An empty dst is replaced by src and an empty src leaves dst as is; otherwise dst grows to the
  // bounding box of both.
  if (IsEmptyRect(dst)) {
    *dst = *src;
  } else if (!IsEmptyRect(src)) {
    dst->left = std::min(dst->left, src->left);
    dst->top = std::min(dst->top, src->top);
    dst->right = std::max(dst->right, src->right);
    dst->bottom = std::max(dst->bottom, src->bottom);
  }
}

PF_LRect IntersectLRect(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  // Disjoint rectangles collapse to all-zero: {0,0,10,10} and {20,0,30,10} give left 20 beyond
  // right 10, hence {0,0,0,0}.
  if (IsEmptyRect(&r)) r = PF_LRect{0, 0, 0, 0};
  return r;
}

}  // namespace ostra::effect
