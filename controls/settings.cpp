/*
 * Turns a host's raw control values into renderer settings. DefaultValues fills each control from
 * the table. Clamped holds values to their ranges. ResolveSettings clamps first, then converts
 * each value to its setting's type.
 */
#include "controls/settings.h"

#include <limits>

namespace ostra::controls {

ControlValues DefaultValues() {
  ControlValues v;
  for (const Control& c : kControls) v[c.id] = c.dflt;
  return v;
}

float ToFloat(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // A double beyond the float range cannot be cast to float, so it maps to infinity instead.
  if (v > kMax) return kInf;
  if (v < -kMax) return -kInf;
  return static_cast<float>(v);  // NaN converts to NaN
}

ControlValues Clamped(const ControlValues& values) {
  ControlValues v = values;
  for (const Control& c : kControls) {
    if (c.kind == Kind::kLayer) continue;
    double& x = v[c.id];
    // `x != x` holds only for NaN, which fails every comparison and would otherwise pass through
    // unclamped. Example: a PNG Count of 5000 becomes 1000.
    x = x != x ? c.dflt : x < c.min ? c.min : x > c.max ? c.max : x;
  }
  return v;
}

ScatterSettings ResolveSettings(const ControlValues& values) {
  const ControlValues v = Clamped(values);
  ScatterSettings st;
  st.count = TruncToInt32(v[kPngCount]);
  st.size = TruncToInt32(v[kPngSize]);
  st.seed = TruncToInt32(v[kRandomSeed]);
  st.max_rotation = ToFloat(v[kMaxRotation]);
  st.offset_x = TruncToInt32(v[kXOffset]);
  st.offset_y = TruncToInt32(v[kYOffset]);
  st.global_rotation = ToFloat(v[kGlobalRotation]);
  st.global_scale = ToFloat(v[kGlobalScale]);
  // Only exactly 2 selects Smooth; any other clamped value, such as 1.5, draws Sharp.
  st.sampling = v[kSampling] == kSamplingSmooth ? Sampling::kSmooth : Sampling::kSharp;
  st.keep_aspect = v[kKeepAspect] != 0;
  st.layout = v[kLayout] == kLayoutOrganic ? Layout::kOrganic : Layout::kGrid;
  st.size_variation = ToFloat(v[kSizeVariation]);
  st.opacity_variation = ToFloat(v[kOpacityVariation]);
  st.turn_with_scatter = v[kTurnWithScatter] != 0;
  return st;
}

}  // namespace ostra::controls
