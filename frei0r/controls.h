// The filter's twelve controls as frei0r sees them: the effect's names, in
// the effect's order, the two layers as file paths and the ten numbers as
// doubles on [0, 1] mapped linearly onto each control's range (the popup
// "Sampling" as its values 1 and 2, the checkbox "Keep Aspect" as 0 and 1).
#pragma once

#include <string>

#include "render/types.h"

namespace ostra::frei0r {

// frei0r parameter indices: the effect's parameter IDs minus one.
enum Control : int {
  kPngLayer,
  kMatteLayer,
  kPngCount,
  kPngSize,
  kRandomSeed,
  kMaxRotation,
  kXOffset,
  kYOffset,
  kGlobalRotation,
  kGlobalScale,
  kSampling,
  kKeepAspect,
  kNumControls,
};

struct ControlInfo {
  const char* name;
  bool is_path;           // a string holding an image file's path
  double min, max, dflt;  // the effect's range and default (numbers only)
  bool whole;             // an integer slider in the effect
  const char* explanation;
};

extern const ControlInfo kControls[kNumControls];

// The control's value for a frei0r value v: min + v * (max - min) on the
// grid of millionths (whole numbers for integer sliders), so that v typed
// from the README's formula gives exactly the decimal the user meant. v is
// clamped to [0, 1]; NaN gives the default.
double ControlValue(Control c, double v);

// The frei0r value that gives `value` (the inverse, before the grid).
double Frei0rValue(Control c, double value);

// The ten numbers as the effect resolves them, from frei0r values.
ScatterSettings ResolveSettings(const double values[kNumControls]);

}  // namespace ostra::frei0r
