// Keyframe tracks: a parameter's value over time, and its value at a frame.
#pragma once

#include <vector>

namespace fxhost {

// A parameter's value over time: keys sorted by frame. Numbers for sliders,
// image indices into Scene::images for layers (-1: no layer).
struct Key {
  double frame = 0;
  double value = 0;
};
using Track = std::vector<Key>;

// Float sliders interpolate linearly between keys; integer sliders and
// layers hold the last key's value. Before the first key the first value
// holds, after the last the last.
double ValueAt(const Track& track, double frame, bool interpolate);

}  // namespace fxhost
