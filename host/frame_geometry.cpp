/*
 * Reduces the host's downsample factors to lowest terms and recovers full-resolution frame extents
 * from reduced ones, then builds the scatter frame from in_data.
 */
#include "host/frame_geometry.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace ostra::effect {

ScaleFactor FactorOf(const PF_RationalScale& r) {
  if (r.num <= 0 || r.den == 0 || static_cast<A_u_long>(r.num) >= r.den) return ScaleFactor{};
  const A_u_long d = std::gcd(static_cast<A_u_long>(r.num), r.den);
  // A denominator beyond the int32 range would shrink any layer to nothing.
  if (r.den / d > static_cast<A_u_long>(INT32_MAX)) return ScaleFactor{};
  return ScaleFactor{static_cast<std::int32_t>(static_cast<A_u_long>(r.num) / d),
                     static_cast<std::int32_t>(r.den / d)};
}

std::int32_t FullExtent(std::int32_t reduced, A_long layer, ScaleFactor f) {
  if (f.num == f.den) return reduced;
  const std::int64_t lo = std::int64_t{layer} * f.num / f.den;
  const std::int64_t hi = (std::int64_t{layer} * f.num + f.den - 1) / f.den;
  // For a layer of 1001 at 1/2, lo is 500 and hi 501, so either reduced extent gives back 1001.
  if (layer > 0 && lo <= reduced && reduced <= hi) return layer;
  // Otherwise reduced times den/num, rounded half up: 300 at 1/2 gives (1200 + 1) / 2 = 600.
  const std::int64_t full = (2 * std::int64_t{reduced} * f.den + f.num) / (2 * std::int64_t{f.num});
  return static_cast<std::int32_t>(std::min<std::int64_t>(full, INT32_MAX));
}

ScatterFrame FrameAtHostScale(const PF_InData* in_data, std::int32_t w, std::int32_t h,
                              std::int32_t x, std::int32_t y) {
  const ScaleFactor fx = FactorOf(in_data->downsample_x), fy = FactorOf(in_data->downsample_y);
  return ScatterFrame{
      FullExtent(w, in_data->width, fx), FullExtent(h, in_data->height, fy), x, y, fx, fy};
}

}  // namespace ostra::effect
