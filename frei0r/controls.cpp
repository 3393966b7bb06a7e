// The controls' names, ranges and defaults (those of the effect), and the
// mapping of frei0r's [0, 1] doubles onto them.
#include "frei0r/controls.h"

#include <cmath>

#include "render/types.h"

namespace ostra::frei0r {

const ControlInfo kControls[kNumControls] = {
    {"PNG Layer", true, 0, 0, 0, false, "PNG file scattered over the frame (empty: none)"},
    {"Matte Layer", true, 0, 0, 0, false,
     "PNG file whose alpha limits where copies land (empty: the frame's own alpha)"},
    {"PNG Count", false, 1, 1000, 10, true, "copies: 1 + v * 999"},
    {"PNG Size", false, 10, 500, 100, false, "side in pixels: 10 + v * 490"},
    {"Random Seed", false, 0, 9999, 42, true, "seed: v * 9999"},
    {"Max Rotation (deg)", false, 0, 180, 0, false, "degrees: v * 180"},
    {"X Offset", false, -2000, 2000, 0, false, "pixels: -2000 + v * 4000"},
    {"Y Offset", false, -2000, 2000, 0, false, "pixels: -2000 + v * 4000"},
    {"Global Rotation (deg)", false, -180, 180, 0, false, "degrees: -180 + v * 360"},
    {"Global Scale", false, 0.1, 5, 1, false, "factor: 0.1 + v * 4.9"},
    {"Sampling", false, 1, 2, 1, true, "1 Sharp (v below 0.5), 2 Smooth (v from 0.5)"},
    {"Keep Aspect", false, 0, 1, 0, true, "0 off (v below 0.5), 1 on (v from 0.5)"},
};

double ControlValue(Control c, double v) {
  const ControlInfo& s = kControls[c];
  if (std::isnan(v)) return s.dflt;
  const double t = v < 0 ? 0 : v > 1 ? 1 : v;
  const double value = s.min + t * (s.max - s.min);
  if (s.whole) return std::round(value);
  // Integer numerator over an exact divisor: the nearest double to the
  // decimal, as the effect's host reads it from the same digits.
  return std::round(value * 1e6) / 1e6;
}

double Frei0rValue(Control c, double value) {
  const ControlInfo& s = kControls[c];
  return (value - s.min) / (s.max - s.min);
}

ScatterSettings ResolveSettings(const double values[kNumControls]) {
  // The conversions of the effect's own resolution: integer sliders as they
  // are, float sliders truncated or taken as the nearest float.
  const auto at = [&](Control c) { return ControlValue(c, values[c]); };
  ScatterSettings st;
  st.count = static_cast<std::int32_t>(at(kPngCount));
  st.size = TruncToInt32(at(kPngSize));
  st.seed = static_cast<std::int32_t>(at(kRandomSeed));
  st.max_rotation = static_cast<float>(at(kMaxRotation));
  st.offset_x = TruncToInt32(at(kXOffset));
  st.offset_y = TruncToInt32(at(kYOffset));
  st.global_rotation = static_cast<float>(at(kGlobalRotation));
  st.global_scale = static_cast<float>(at(kGlobalScale));
  st.sampling = at(kSampling) == 2 ? Sampling::kSmooth : Sampling::kSharp;
  st.keep_aspect = at(kKeepAspect) != 0;
  return st;
}

}  // namespace ostra::frei0r
