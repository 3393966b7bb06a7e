// The effect's controls (controls/controls.h) as frei0r sees them: frei0r
// parameter i is the control of ID i + 1, under the effect's name; the
// layers are file paths and every number is a double on [0, 1] mapped
// linearly onto the control's range (popups onto their values 1, 2, ...,
// checkboxes onto 0 and 1).
#pragma once

#include "controls/controls.h"
#include "controls/settings.h"
#include "render/types.h"

namespace ostra::frei0r {

using enum controls::Id;
inline constexpr int kNumControls = controls::kNumControls;

// The control of frei0r parameter `index` (0 .. kNumControls - 1).
inline controls::Id IdOf(int index) { return static_cast<controls::Id>(index + 1); }
inline int IndexOf(controls::Id id) { return id - 1; }

// A string holding an image file's path, rather than a number.
inline bool IsPath(controls::Id id) {
  return controls::ControlOf(id).kind == controls::Kind::kLayer;
}

// The one-line explanation frei0r hosts show: what the control is and how
// v maps onto it ("copies: 1 + v * 999").
const char* Explanation(controls::Id id);

// The control's value for a frei0r value v: min + v * (max - min) on the
// grid of millionths (whole numbers for integer sliders, popups and
// checkboxes), so that v typed from the README's formula gives exactly the
// decimal the user meant. v is clamped to [0, 1]; NaN gives the default.
double ControlValue(controls::Id id, double v);

// The frei0r value that gives `value` (the inverse, before the grid).
double Frei0rValue(controls::Id id, double value);

// The settings of frei0r values (by ID; layers unused).
ScatterSettings SettingsOf(const controls::ControlValues& frei0r_values);

}  // namespace ostra::frei0r
