// Keyframe tracks: a parameter's value over time, and its value at a frame.
#pragma once

#include <vector>

namespace fxhost {

// A parameter's value over time: keys sorted by frame. Numbers for sliders,
// image indices into Scene::images for layers (-1: no layer).
struct Key {
  double frame = 0;
  double value = 0;
  bool hold = false;  // the value holds until the next key (a hold key)
};
using Track = std::vector<Key>;

// With `interpolate` (sliders), the value between two keys is interpolated
// linearly unless the earlier one is a hold key; without (layers, popups,
// checkboxes) the last key's value holds. Before the first key the first
// value holds, after the last the last.
double ValueAt(const Track& track, double frame, bool interpolate);
// An integer slider's value at a frame: interpolated as ValueAt does, then
// rounded to the nearest whole number, halves away from zero.
double WholeValueAt(const Track& track, double frame);

}  // namespace fxhost
