/*
 * Evaluates a track at a frame by finding the first key after it; WholeValueAt rounds that value
 * with std::round.
 */
#include "fxhost/base/keyframes.h"

#include <cmath>
#include <cstddef>

namespace fxhost {

double ValueAt(const Track& track, double frame, bool interpolate) {
  if (track.empty()) return 0;
  if (frame <= track.front().frame) return track.front().value;
  for (std::size_t i = 1; i < track.size(); ++i) {
    const Key& a = track[i - 1];
    const Key& b = track[i];
    if (frame < b.frame) {
      if (!interpolate || a.hold) return a.value;
      // With keys at frame 10 (value 0) and frame 20 (value 100), frame 15 gives 0 + 100 * 5 / 10
      // = 50.
      return a.value + (b.value - a.value) * (frame - a.frame) / (b.frame - a.frame);
    }
  }
  return track.back().value;
}

double WholeValueAt(const Track& track, double frame) {
  return std::round(ValueAt(track, frame, true));
}

}  // namespace fxhost
