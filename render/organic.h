// The Organic layout: stamp centres as an evenly spread sequence of points
// over the whole frame, on no lattice, that holds still when anything but the
// seed changes. Points come in levels of doubling density: at level l the
// frame (in units of its longer side, from its centre) is cut into cells of
// side 2^(-l/2), each cell throws one dart at a position of its own (keyed
// random streams, render/streams.h), and the darts are taken in an order of
// their own when no point taken so far lies within the cell's diagonal.
// Darts take part over the matte and a band around it two radii wide, so
// the points near the matte do not depend on where exactly its edge runs;
// the points inside the matte are the stamps, in the order they were taken.
// A larger count only adds stamps, and a changed matte only changes the
// stamps where it changed. Arithmetic in integers and doubles in a fixed
// order (no library function but floor and a square root, exact in IEEE
// arithmetic): the same points on every platform.
#pragma once

#include <cstdint>
#include <vector>

#include "render/pass.h"
#include "render/streams.h"
#include "render/types.h"

namespace ostra {

// A point of the layout: its position in full-resolution frame pixels, and
// its identity (its level and cell), which keys its stamp's own streams.
struct OrganicPoint {
  float x, y;
  std::uint64_t key;
};

// Distinct points laid out at most; stamps beyond them repeat them.
inline constexpr std::int32_t kMaxOrganicPoints = 1 << 16;

// The first min(count, kMaxOrganicPoints) points inside `mask` (stretched to
// the frame, inside where alpha is above zero), in stamp order; fewer when
// the finest level is reached first (a matte of a few pixels). In a preview
// (the frame's factors below 1) a mask of the frame's size reduced lies over
// the frame as reduced, and a point in a reduced pixel that an edge crosses
// is inside on the side the pixel's share of inside puts the edge: the
// stamps of the full-resolution mask. Empty when the mask has no inside
// pixel, the frame is empty or count <= 0. The work is bounded by the mask's
// pixels and the points asked for. Throws std::bad_alloc (or
// std::length_error) when memory runs out.
std::vector<OrganicPoint> LayOutOrganic(const World& mask, const ScatterFrame& frame,
                                        std::int32_t seed, std::int32_t count);

// The key of the r-th repeat of a point (r = 0: the point itself). Point
// keys use the low 54 bits, so keys stay distinct up to 1024 copies of a
// point (more than the count control can ask of one point).
constexpr std::uint64_t StackedKey(std::uint64_t key, std::uint64_t r) { return key + (r << 54); }

// Draws st.count stamps at `points` (not empty), in order, repeating them
// from the first when the count exceeds them: each stamp turned by its own
// angle, (2u - 1) * max rotation with u from the angle stream of its key.
template <typename DrawStamp>
void PlaceOrganicStamps(const ScatterSettings& st, const ScatterFrame& frame,
                        const std::vector<OrganicPoint>& points, DrawStamp&& stamp) {
  const PassTransform place(st, frame);
  const std::size_t m = points.size();
  std::size_t at = 0;
  std::uint64_t round = 0;
  for (std::int32_t i = 0; i < st.count; ++i) {
    const OrganicPoint& p = points[at];
    const std::uint64_t key = StackedKey(p.key, round);
    const float angle = (StreamUnit(st.seed, Stream::kAngle, key) * 2.0f - 1.0f) * st.max_rotation;
    stamp(place(p.x, p.y, angle, key));
    if (++at == m) at = 0, ++round;
  }
}

}  // namespace ostra
