// The one resolution of the controls' values into the renderer's settings,
// for every adapter: each reads its host's values into ControlValues (host
// neutral: whole numbers for integer sliders, popups and checkboxes) and
// hands them here.
#pragma once

#include "controls/controls.h"
#include "render/types.h"

namespace ostra::controls {

// The numeric controls' values at one time, by control ID (layers unused).
// A value-initialised set is all zero, which is what a host that lacks the
// later controls sends: those draw as their defaults do.
struct ControlValues {
  double value[kNumControls + 1] = {};
  double& operator[](Id id) { return value[id]; }
  double operator[](Id id) const { return value[id]; }
};

// Every control at its default.
ControlValues DefaultValues();

// Nearest single float; values beyond the float range become infinite, NaN
// stays NaN.
float ToFloat(double v);

// The values held inside each control's declared range (a host that ignores
// the range sends anything), NaN as the control's default.
ControlValues Clamped(const ControlValues& v);

// The settings of a pass from the clamped values: integer sliders as whole
// numbers, float sliders that count pixels truncated toward zero, angles
// and scale as the nearest float, popups and checkboxes by value.
ScatterSettings ResolveSettings(const ControlValues& v);

}  // namespace ostra::controls
