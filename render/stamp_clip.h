// Clipping the fast stamp to where its sprite can show: the sprite's reach
// (measured once per sprite and destination depth) and, per row, the chord
// of the disc of that reach. Columns outside it composite pixels that leave
// the destination as it is. Internal to render/.
#pragma once

#include <cstdint>

#include "render/stamp_fast.h"
#include "render/stamp_run.h"

namespace ostra {

// Sprite reaches from this far out cover the whole unit square (its corners
// lie 0.7072 from the centre): no clipping.
constexpr double kNoClipReach = 0.75;
// Added to a sprite's reach: the single-precision u and v of a composited
// pixel lie within about 1e-6 of their real values (see kMargin).
constexpr double kReachMargin = 1e-4;

// The disc where the sprite can show, in a stamp's row terms: (u - 0.5) *
// fsize = cs * dx + (sn * dy - e) and (v - 0.5) * fsize = -sn * dx +
// (cs * dy - e) lie within reach_fs of 0 there.
struct StampClip {
  bool on = false;
  double e, reach_fs2, det, inv_det;  // det = cs^2 + sn^2
};

// The clip of stamp s for a sprite of this reach; off without a reach, when
// the whole square may show, or where the error bounds behind it do not
// hold (outside FitsKernels).
StampClip MakeStampClip(const Stamp& s, const SpriteReach* reach);

// The columns of row y where the sprite can show (see StampClip), widened
// by a column on each side for the double arithmetic, as reals; false when
// there are none. Every column outside composites a pixel that leaves the
// destination as it is.
bool ReachChord(const Stamp& s, const StampClip& clip, std::int32_t y, double* lo, double* hi);

// Cuts the run [*first, *last] to the chord [lo, hi]; false when nothing is
// left.
bool ClipRun(double lo, double hi, std::int32_t* first, std::int32_t* last);

}  // namespace ostra
