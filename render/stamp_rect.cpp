/*
 * Finds, for each row of a rotated rectangle stamp, a run of columns in double precision, then
 * draws the sharp rectangle by visiting only those runs. RectRows holds the geometry and a
 * texture-coordinate window; Row narrows the row's scan range by the u and v constraints and,
 * optionally, a disc. BlitSharpRectFast checks RectFits first, falls back to BlitSharpRect when it
 * fails, and otherwise runs SharpRectRows. SharpRectRows still applies the plain float test to
 * every pixel, so the runs only decide which columns are visited.
 */
#include "render/stamp_rect.h"

#include <algorithm>
#include <cmath>

#include "render/pixel.h"
#include "render/stamp_run.h"

namespace ostra {

RectRows::RectRows(const StampGeometry& g, std::int32_t cx, std::int32_t cy, const RectWindow& w)
    : cs_(g.cs),
      sn_(g.sn),
      sw_(g.fsize),
      sh_(g.fsize_v),
      hw_(g.fhalf),
      hh_(g.fhalf_v),
      cx_(cx),
      cy_(cy),
      x0_(g.x0),
      x1_(g.x1),
      w_(w) {}

namespace {

// Narrows [*lo, *hi] to the X where lo_t <= slope * X + k <= hi_t.
void NarrowLine(double slope, double k, double lo_t, double hi_t, double* lo, double* hi) {
  // A near-zero slope means the value is constant along the row, so either every column passes or
  // the run is emptied by setting hi below lo.
  if (std::fabs(slope) < 1e-12) {
    if (!(k >= lo_t && k <= hi_t)) *hi = *lo - 1.0;
    return;
  }
  // For example, slope 0.5, k 1 and window [0, 4] give a = -2 and b = 6. A negative slope gives
  // the ends in reverse order, hence the swap.
  double a = (lo_t - k) / slope, b = (hi_t - k) / slope;
  if (a > b) std::swap(a, b);
  *lo = std::max(*lo, a);
  *hi = std::min(*hi, b);
}

}  // namespace

bool RectRows::Row(std::int32_t y, std::int32_t* first, std::int32_t* last) const {
  const double o = w_.offset;
  // The offset moves the sample to the pixel's corner (0) or centre (0.5).
  const double dy = static_cast<double>(std::int64_t{y} - cy_) + o;
  // X is the column's offset from the centre plus the sample's offset:
  // u = (cs X + sn dy + hw) / sw, v = (cs dy - sn X + hh) / sh.
  double lo = static_cast<double>(std::int64_t{x0_} - cx_) + o - 2.0;
  // The scan rectangle's columns as offsets from the centre, with two extra columns of slack on
  // each side.
  double hi = static_cast<double>(std::int64_t{x1_} - cx_) + o + 2.0;
  NarrowLine(cs_, sn_ * dy + hw_, w_.ulo * sw_, w_.uhi * sw_, &lo, &hi);
  // v falls as X grows, so its slope is -sn.
  NarrowLine(-sn_, cs_ * dy + hh_, w_.vlo * sh_, w_.vhi * sh_, &lo, &hi);
  if (!(lo <= hi)) return false;
  // With u - 0.5 = a1 X + b1 and v - 0.5 = a2 X + b2, the disc test becomes qa X^2 + qb X + qc <=
  // 0, which holds between the two roots.
  if (w_.disc) {
    const double a1 = cs_ / sw_, b1 = (sn_ * dy + hw_) / sw_ - 0.5;
    const double a2 = -sn_ / sh_, b2 = (cs_ * dy + hh_) / sh_ - 0.5;
    const double qa = a1 * a1 + a2 * a2, qb = 2.0 * (a1 * b1 + a2 * b2);
    const double qc = b1 * b1 + b2 * b2 - w_.radius * w_.radius;
    const double disc = qb * qb - 4.0 * qa * qc;
    // A negative or NaN discriminant means the row misses the disc.
    if (!(disc >= 0.0) || !(qa > 0.0)) return false;
    const double root = std::sqrt(disc);
    lo = std::max(lo, (-qb - root) / (2.0 * qa));
    hi = std::min(hi, (-qb + root) / (2.0 * qa));
    if (!(lo <= hi)) return false;
  }
  // Converts X back to columns and widens the run by one column on each side.
  const double l = static_cast<double>(cx_) + lo - o - 1.0;
  const double r = static_cast<double>(cx_) + hi - o + 1.0;
  // After this check, l and r are clamped to x0 and x1 before rounding, so the int32 casts stay in
  // range.
  if (l > static_cast<double>(x1_) || r < static_cast<double>(x0_)) return false;
  *first = l <= static_cast<double>(x0_) ? x0_ : static_cast<std::int32_t>(CeilI(l));
  *last = r >= static_cast<double>(x1_) ? x1_ : static_cast<std::int32_t>(FloorI(r));
  return *first <= *last;
}

bool RectFits(const StampGeometry& g, std::int32_t cx, std::int32_t cy, const World& sprite) {
  // The farthest scan-rectangle offsets from the centre, for FitsKernels.
  const std::int64_t rx = std::max(std::int64_t{cx} - g.x0, std::int64_t{g.x1} - cx);
  const std::int64_t ry = std::max(std::int64_t{cy} - g.y0, std::int64_t{g.y1} - cy);
  return FitsKernels(rx, ry, sprite);
}

namespace {

template <typename DstPixel, typename SrcPixel, bool kOpacity>
void SharpRectRows(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
                   const StampGeometry& g, const RectRows& rows, std::uint32_t opacity) {
  for (std::int32_t y = g.y0; y <= g.y1; ++y) {
    std::int32_t first, last;
    if (!rows.Row(y, &first, &last)) continue;
    const float dy = static_cast<float>(std::int64_t{y} - cy);
    // Row constants are hoisted out of the column loop, as in RowSpan's SpanCoords.
    const float sndy = g.sn * dy, csdy = g.cs * dy;
    DstPixel* row = PixelAt<DstPixel>(dst, 0, y);
    for (std::int32_t x = first; x <= last; ++x) {
      const float dx = static_cast<float>(std::int64_t{x} - cx);
      const float u = (g.cs * dx + sndy + g.fhalf) / g.fsize;
      const float v = (csdy - g.sn * dx + g.fhalf_v) / g.fsize_v;
      // This is the plain stamp's own float test, so the pixels drawn match BlitSharpRect.
      if (!(u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f)) continue;
      const std::int32_t sx = std::max(
          std::min(TruncToInt32(u * static_cast<float>(sprite.width)), sprite.width - 1), 0);
      const std::int32_t sy = std::max(
          std::min(TruncToInt32(v * static_cast<float>(sprite.height)), sprite.height - 1), 0);
      const DstPixel p = PixelConvert<DstPixel>::From(*PixelAt<SrcPixel>(sprite, sx, sy));
      if constexpr (kOpacity)
        row[x] = CompOver(row[x], WithOpacity(p, opacity));
      else
        row[x] = CompOver(row[x], p);
    }
  }
}

}  // namespace

void BlitSharpRectFast(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
                       StampDims dims, float angle_deg, std::uint32_t opacity) {
  if (OpacityHidesAll(opacity, dst.format)) return;
  const StampGeometry g = MakeRectGeometry(sprite, dst, cx, cy, dims, angle_deg, 0.0);
  if (g.empty) return;
  // Large offsets or sprites take the plain path.
  if (!RectFits(g, cx, cy, sprite))
    return BlitSharpRect(sprite, dst, cx, cy, dims, angle_deg, opacity);
  // The window is [0, 1] widened by 1e-4 on each side, with corner sampling and no disc.
  const RectRows rows(g, cx, cy, RectWindow{-1e-4, 1.0 + 1e-4, -1e-4, 1.0 + 1e-4, 0.0, false, 0.0});
  WithPixelTypes(dst.format, sprite.format, [&](auto d, auto s) {
    if (opacity == kFullOpacity)
      SharpRectRows<decltype(d), decltype(s), false>(sprite, dst, cx, cy, g, rows, opacity);
    else
      SharpRectRows<decltype(d), decltype(s), true>(sprite, dst, cx, cy, g, rows, opacity);
  });
}

}  // namespace ostra
