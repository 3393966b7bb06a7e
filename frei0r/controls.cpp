// The mapping of frei0r's [0, 1] doubles onto the effect's controls.
#include "frei0r/controls.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace ostra::frei0r {
namespace {

using controls::Control;
using controls::Kind;

// Whole numbers: no decimals, and a range that starts at 0 needs no "0 +".
std::string Number(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}

std::string ExplanationOf(const Control& c) {
  switch (c.kind) {
    case Kind::kLayer:
      return std::string("PNG file: ") + c.unit;
    case Kind::kPopup: {
      // "1 Sharp (v below 0.5), 2 Smooth (v from 0.5)"
      std::string s;
      const std::string choices = c.choices;
      const int n = static_cast<int>(c.max);
      std::size_t at = 0;
      for (int i = 1; i <= n; ++i) {
        const std::size_t bar = choices.find('|', at);
        const std::string name = choices.substr(at, bar - at);
        at = bar + 1;
        const double lo = (i - 1.5) / (n - 1), hi = (i - 0.5) / (n - 1);
        if (!s.empty()) s += ", ";
        s += std::to_string(i) + " " + name + " (v ";
        if (i == 1)
          s += "below " + Number(hi) + ")";
        else if (i == n)
          s += "from " + Number(lo) + ")";
        else
          s += "from " + Number(lo) + " below " + Number(hi) + ")";
      }
      return s;
    }
    case Kind::kCheckbox:
      return "0 off (v below 0.5), 1 on (v from 0.5)";
    case Kind::kIntSlider:
    case Kind::kFloatSlider:
      break;
  }
  const std::string range = "v * " + Number(c.max - c.min);
  return std::string(c.unit) + ": " + (c.min == 0 ? range : Number(c.min) + " + " + range);
}

}  // namespace

const char* Explanation(controls::Id id) {
  static const auto kTexts = [] {
    std::array<std::string, kNumControls> t;
    for (const Control& c : controls::kControls) t[IndexOf(c.id)] = ExplanationOf(c);
    return t;
  }();
  return kTexts[IndexOf(id)].c_str();
}

double ControlValue(controls::Id id, double v) {
  const Control& c = controls::ControlOf(id);
  if (std::isnan(v)) return c.dflt;
  const double t = v < 0 ? 0 : v > 1 ? 1 : v;
  const double value = c.min + t * (c.max - c.min);
  if (c.kind != Kind::kFloatSlider) return std::round(value);
  // Integer numerator over an exact divisor: the nearest double to the
  // decimal, as the effect's host reads it from the same digits.
  return std::round(value * 1e6) / 1e6;
}

double Frei0rValue(controls::Id id, double value) {
  const Control& c = controls::ControlOf(id);
  return (value - c.min) / (c.max - c.min);
}

ScatterSettings SettingsOf(const controls::ControlValues& frei0r_values) {
  controls::ControlValues v;
  for (const Control& c : controls::kControls)
    if (c.kind != Kind::kLayer) v[c.id] = ControlValue(c.id, frei0r_values[c.id]);
  return controls::ResolveSettings(v);
}

}  // namespace ostra::frei0r
