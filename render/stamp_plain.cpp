#include <algorithm>
#include <cmath>

#include "render/pixel.h"
#include "render/stamp.h"
#include "render/trig.h"

namespace ostra {
namespace {

// The scan rectangle of rx columns and ry rows either side of (cx, cy),
// clipped to dst, into g; g stays empty when nothing of it is left.
void ClipScan(const World& dst, std::int32_t cx, std::int32_t cy, std::int64_t rx, std::int64_t ry,
              StampGeometry* g) {
  const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t{cx} - rx);
  const std::int64_t x1 = std::min<std::int64_t>(dst.width - 1, std::int64_t{cx} + rx);
  const std::int64_t y0 = std::max<std::int64_t>(0, std::int64_t{cy} - ry);
  const std::int64_t y1 = std::min<std::int64_t>(dst.height - 1, std::int64_t{cy} + ry);
  if (x0 > x1 || y0 > y1) return;
  g->x0 = static_cast<std::int32_t>(x0);
  g->x1 = static_cast<std::int32_t>(x1);
  g->y0 = static_cast<std::int32_t>(y0);
  g->y1 = static_cast<std::int32_t>(y1);
  g->empty = false;
}

}  // namespace

StampGeometry MakeStampGeometry(const World& sprite, const World& dst, std::int32_t cx,
                                std::int32_t cy, std::int32_t size, float angle_deg) {
  StampGeometry g{};
  g.empty = true;
  if (!HasPixels(sprite) || !HasPixels(dst) || size < 1) return g;
  const CosSin t = CosSinOf(DegToRad(angle_deg));
  g.cs = t.cos;
  g.sn = t.sin;
  const std::int32_t half = size / 2;
  g.fhalf = g.fhalf_v = static_cast<float>(half);
  g.fsize = g.fsize_v = static_cast<float>(size);
  const std::int64_t r = StampScanRadius(size);
  ClipScan(dst, cx, cy, r, r, &g);
  return g;
}

StampGeometry MakeRectGeometry(const World& sprite, const World& dst, std::int32_t cx,
                               std::int32_t cy, StampDims dims, float angle_deg, double margin) {
  if (dims.w == dims.h && margin == 0.0)
    return MakeStampGeometry(sprite, dst, cx, cy, dims.w, angle_deg);
  StampGeometry g{};
  g.empty = true;
  if (!HasPixels(sprite) || !HasPixels(dst) || dims.w < 1 || dims.h < 1) return g;
  const CosSin t = CosSinOf(DegToRad(angle_deg));
  // A NaN angle fails every pixel's test: nothing to visit.
  if (t.cos != t.cos || t.sin != t.sin) return g;
  g.cs = t.cos;
  g.sn = t.sin;
  g.fhalf = static_cast<float>(dims.w / 2);
  g.fsize = static_cast<float>(dims.w);
  g.fhalf_v = static_cast<float>(dims.h / 2);
  g.fsize_v = static_cast<float>(dims.h);
  // Offsets from the centre along the turned axes reach at most half the
  // side rounded up, plus the margin; turned back, at most these many
  // columns and rows (plus two for rounding).
  const double hw = static_cast<double>(dims.w - dims.w / 2) + margin;
  const double hh = static_cast<double>(dims.h - dims.h / 2) + margin;
  const double c = std::fabs(static_cast<double>(g.cs)), s = std::fabs(static_cast<double>(g.sn));
  const double ex = std::min(c * hw + s * hh + 2.0, 4e18),
               ey = std::min(s * hw + c * hh + 2.0, 4e18);
  const auto rx = static_cast<std::int64_t>(ex), ry = static_cast<std::int64_t>(ey);
  ClipScan(dst, cx, cy, rx, ry, &g);
  return g;
}

std::int64_t StampReachRadius(StampDims dims, double margin) {
  if (dims.w == dims.h && margin == 0.0) return StampScanRadius(dims.w);
  const double hw = static_cast<double>(dims.w - dims.w / 2) + margin;
  const double hh = static_cast<double>(dims.h - dims.h / 2) + margin;
  return static_cast<std::int64_t>(std::min(std::sqrt(hw * hw + hh * hh) + 2.0, 4e18));
}

namespace {

// Sprite column (or row) for a texture coordinate in [0, 1).
inline std::int32_t SampleIndex(float t, std::int32_t extent) {
  const std::int32_t i = TruncToInt32(t * static_cast<float>(extent));
  return std::max(std::min(i, extent - 1), 0);
}

// With kOpacity, each pixel's alpha is scaled by `opacity` (WithOpacity)
// before the over operator; without, the loop is as it was before opacity.
template <typename DstPixel, typename SrcPixel, bool kOpacity>
void BlitPlain(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
               const StampGeometry& g, std::uint32_t opacity) {
  for (std::int32_t y = g.y0; y <= g.y1; ++y) {
    const float dy = static_cast<float>(std::int64_t{y} - cy);
    DstPixel* row = PixelAt<DstPixel>(dst, 0, y);
    for (std::int32_t x = g.x0; x <= g.x1; ++x) {
      const float dx = static_cast<float>(std::int64_t{x} - cx);
      const float u = (g.cs * dx + g.sn * dy + g.fhalf) / g.fsize;
      const float v = (g.cs * dy - g.sn * dx + g.fhalf_v) / g.fsize_v;
      // Written so that NaN skips the pixel too.
      if (!(u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f)) continue;
      const std::int32_t sx = SampleIndex(u, sprite.width);
      const std::int32_t sy = SampleIndex(v, sprite.height);
      const SrcPixel s = *PixelAt<SrcPixel>(sprite, sx, sy);
      if constexpr (kOpacity)
        row[x] = CompOver(row[x], WithOpacity(PixelConvert<DstPixel>::From(s), opacity));
      else
        row[x] = CompOver(row[x], PixelConvert<DstPixel>::From(s));
    }
  }
}

void DrawPlain(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
               const StampGeometry& g, std::uint32_t opacity) {
  WithPixelTypes(dst.format, sprite.format, [&](auto d, auto s) {
    if (opacity == kFullOpacity)
      BlitPlain<decltype(d), decltype(s), false>(sprite, dst, cx, cy, g, opacity);
    else
      BlitPlain<decltype(d), decltype(s), true>(sprite, dst, cx, cy, g, opacity);
  });
}

}  // namespace

void BlitSharp(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
               std::int32_t size, float angle_deg, std::uint32_t opacity) {
  if (OpacityHidesAll(opacity, dst.format)) return;
  const StampGeometry g = MakeStampGeometry(sprite, dst, cx, cy, size, angle_deg);
  if (g.empty) return;
  DrawPlain(sprite, dst, cx, cy, g, opacity);
}

void BlitSharpRect(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
                   StampDims dims, float angle_deg, std::uint32_t opacity) {
  if (OpacityHidesAll(opacity, dst.format)) return;
  const StampGeometry g = MakeRectGeometry(sprite, dst, cx, cy, dims, angle_deg, 0.0);
  if (g.empty) return;
  DrawPlain(sprite, dst, cx, cy, g, opacity);
}

}  // namespace ostra
