// The render scale and the frame of an OpenFX render.
#include "ofx/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostra::ofx {

// Expands 1/s as a continued fraction; because s is below 1, the first term of s itself is 0. Each
// step yields the next convergent h1/k1. For s = 0.4: x = 2.5 gives 1/2, then x = 2 gives 2/5,
// which matches s, so the loop stops.
ScaleFactor FactorOfScale(double s) {
  if (!(s > 0.0) || !(s < 1.0)) return ScaleFactor{};
  constexpr std::int64_t kMaxDen = std::int64_t{1} << 20;
  // Continued fraction of s: convergents h / k.
  std::int64_t h0 = 1, h1 = 0, k0 = 0, k1 = 1;  // h_{-1}/k_{-1}, h_0/k_0 = 0/1
  double x = 1.0 / s;
  ScaleFactor best{};
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(x);
    // A term this large would push the denominator past the bound.
    if (!(a < static_cast<double>(kMaxDen))) break;
    const std::int64_t ai = static_cast<std::int64_t>(a);
    const std::int64_t h2 = ai * h1 + h0, k2 = ai * k1 + k0;
    if (k2 > kMaxDen) break;
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    best = ScaleFactor{static_cast<std::int32_t>(h1), static_cast<std::int32_t>(k1)};
    if (std::fabs(static_cast<double>(h1) / static_cast<double>(k1) - s) <= 1e-9 * s) break;
    const double frac = x - a;
    // No fractional part is left, so x was a whole number and the last convergent is exact.
    if (!(frac > 1e-15)) break;
    x = 1.0 / frac;
  }
  // If the first term already breaks a bound, `best` stays at its default.
  return best.num > 0 ? best : ScaleFactor{};
}

namespace {

// A canonical coordinate as a whole full-resolution pixel, false beyond
// the 32-bit range.
bool ToPixel(double c, double par, std::int64_t* out) {
  // Only x is divided by the aspect ratio; the callers pass 1.0 for y.
  const double v = std::round(c / par);
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;
  *out = static_cast<std::int64_t>(v);
  return true;
}

std::int64_t FloorScaled(std::int64_t c, ScaleFactor f) {
  const std::int64_t p = c * f.num;
  // Rounds toward minus infinity for negatives too. For example, c = -3 at 1/2 gives -((3 + 1) /
  // 2) = -2, which is floor(-1.5). CeilScaled negates twice: c = 3 gives 2.
  return p >= 0 ? p / f.den : -((-p + f.den - 1) / f.den);
}
std::int64_t CeilScaled(std::int64_t c, ScaleFactor f) { return -FloorScaled(-c, f); }

}  // namespace

bool FrameOf(const OfxRectD& rod, double sx, double sy, double par, FrameGeometry* frame) {
  // A zero, negative or non-finite aspect ratio is treated as 1.
  if (!(par > 0.0) || !std::isfinite(par)) par = 1.0;
  std::int64_t x1, y1, x2, y2;
  if (!ToPixel(rod.x1, par, &x1) || !ToPixel(rod.y1, 1.0, &y1) || !ToPixel(rod.x2, par, &x2) ||
      !ToPixel(rod.y2, 1.0, &y2))
    return false;
  const std::int64_t w = x2 - x1, h = y2 - y1;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return false;
  FrameGeometry f;
  f.full_width = static_cast<std::int32_t>(w);
  f.full_height = static_cast<std::int32_t>(h);
  f.fx = FactorOfScale(sx);
  f.fy = FactorOfScale(sy);
  // |c| <= 2^31 and num <= 2^20: the reduced corners stay within 32 bits.
  f.pixels =
      OfxRectI{static_cast<int>(FloorScaled(x1, f.fx)), static_cast<int>(FloorScaled(y1, f.fy)),
               static_cast<int>(CeilScaled(x2, f.fx)), static_cast<int>(CeilScaled(y2, f.fy))};
  *frame = f;
  return true;
}

OfxRectI Intersect(const OfxRectI& a, const OfxRectI& b) {
  return OfxRectI{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
                  std::min(a.y2, b.y2)};
}

ScatterFrame ScatterFrameOf(const FrameGeometry& frame, const OfxRectI& area) {
  ScatterFrame f;
  f.width = frame.full_width;
  f.height = frame.full_height;
  // Host y grows upward while output rows run downward, so the offset is measured from the frame's
  // top edge. For frame rows 0..100 and area rows 60..80, out_y is 100 - 80 = 20.
  f.out_x = area.x1 - frame.pixels.x1;
  f.out_y = frame.pixels.y2 - area.y2;
  f.scale_x = frame.fx;
  f.scale_y = frame.fy;
  return f;
}

}  // namespace ostra::ofx
