/*
 * Measures how far from the sprite's centre, in unit texture coordinates, any pixel that changes
 * the destination can lie, then turns that reach into a disc per stamp whose chord on each row
 * bounds the columns worth compositing. MeasureSpriteReach runs once per sprite and destination
 * depth, MakeStampClip builds one clip per stamp from it, and each row then calls ReachChord
 * before ClipRun.
 */
#include "render/stamp_clip.h"

#include <algorithm>
#include <cmath>

#include "render/pixel.h"

namespace ostra {
namespace {

// True when the sprite pixel, converted to the destination's depth, makes
// the over operator return the destination unchanged.
template <typename DstPixel, typename SrcPixel>
bool Inert(const SrcPixel& p) {
  return !AlphaAboveZero(PixelConvert<DstPixel>::From(p));
}

template <typename DstPixel, typename SrcPixel>
SpriteReach MeasureReach(const World& sprite) {
  // Texture coordinates sampling column sx lie in [sx / w, (sx + 1) / w]
  // give or take the rounding of u * w (below 2^-23); kCell covers that.
  constexpr double kCell = 1e-6;
  const double fw = sprite.width, fh = sprite.height;
  // Stays -1 when every pixel is inert, which BlitFastWith takes as nothing to draw.
  double best = -1.0;
  for (std::int32_t sy = 0; sy < sprite.height; ++sy) {
    const SrcPixel* row = PixelAt<SrcPixel>(sprite, 0, sy);
    std::int32_t l = 0, r = sprite.width - 1;
    while (l <= r && Inert<DstPixel>(row[l])) ++l;
    if (l > r) continue;
    while (Inert<DstPixel>(row[r])) --r;
    // Example: a 4x4 sprite visible only in columns 1 and 2 of row 0 gives du about 0.25 and dv
    // about 0.5, a reach of about 0.559.
    const double du =
        std::max(std::fabs(l / fw - kCell - 0.5), std::fabs((r + 1) / fw + kCell - 0.5));
    const double dv =
        std::max(std::fabs(sy / fh - kCell - 0.5), std::fabs((sy + 1) / fh + kCell - 0.5));
    best = std::max(best, std::sqrt(du * du + dv * dv));
    // From here on the clip is off anyway, so the remaining rows need no scan.
    if (best >= kNoClipReach) break;
  }
  return SpriteReach{best};
}

}  // namespace

SpriteReach MeasureSpriteReach(const World& sprite, PixelFormat dst_format) {
  if (!HasPixels(sprite)) return SpriteReach{kNoClipReach};
  return WithPixelTypes(dst_format, sprite.format, [&](auto d, auto s) {
    return MeasureReach<decltype(d), decltype(s)>(sprite);
  });
}

StampClip MakeStampClip(const Stamp& s, const SpriteReach* reach) {
  StampClip clip;
  // The negated compare also turns the clip off for a NaN radius.
  if (reach == nullptr || !(reach->radius < kNoClipReach) || !s.fits_kernels) return clip;
  const double cs = s.g.cs, sn = s.g.sn, fs = s.g.fsize;
  const double r = (reach->radius + kReachMargin) * fs;
  clip.on = true;
  clip.e = 0.5 * fs - static_cast<double>(s.g.fhalf);
  clip.reach_fs2 = r * r;
  clip.det = cs * cs + sn * sn;
  clip.inv_det = 1.0 / clip.det;
  return clip;
}

bool ReachChord(const Stamp& s, const StampClip& clip, std::int32_t y, double* lo, double* hi) {
  const double cs = s.g.cs, sn = s.g.sn;
  const double dy = static_cast<double>(std::int64_t{y} - s.cy);
  const double b = sn * dy - clip.e, c = cs * dy - clip.e;
  // (cs dx + b)^2 + (c - sn dx)^2 <= reach_fs2, a quadratic in dx.
  const double p = cs * b - sn * c;
  // Expanding the disc test gives det dx^2 + 2p dx + (b^2 + c^2 - reach_fs2) <= 0, and the negated
  // test below also rejects a NaN discriminant.
  const double disc = p * p - clip.det * (b * b + c * c - clip.reach_fs2);
  if (!(disc >= 0.0)) return false;
  const double root = std::sqrt(disc);
  *lo = static_cast<double>(s.cx) + (-p - root) * clip.inv_det - 1.0;
  *hi = static_cast<double>(s.cx) + (-p + root) * clip.inv_det + 1.0;
  return true;
}

bool ClipRun(double lo, double hi, std::int32_t* first, std::int32_t* last) {
  if (!(lo <= static_cast<double>(*last) && hi >= static_cast<double>(*first))) return false;
  // Each bound only moves inward, so the run never grows past its own ends.
  if (lo > static_cast<double>(*first)) *first = static_cast<std::int32_t>(CeilI(lo));
  if (hi < static_cast<double>(*last)) *last = static_cast<std::int32_t>(FloorI(hi));
  return *first <= *last;
}

}  // namespace ostra
