// The effect's controls, described once for every adapter (the After Effects
// effect, the frei0r filter): name, kind, range, default and choices, in the
// order the user sees them. A control's ID is its position counting from 1;
// host projects store those IDs, so a new control is only ever appended,
// with a default that draws as projects saved before it always did.
#pragma once

#include <cstdint>

namespace ostra::controls {

enum class Kind : std::uint8_t {
  kLayer,        // another layer of the composition (a file for frei0r)
  kIntSlider,    // whole numbers
  kFloatSlider,  // real numbers
  kPopup,        // one of `choices`, valued 1, 2, ... in their order
  kCheckbox,     // 0 off, 1 on
};

// Control IDs, in order.
enum Id : int {
  kPngLayer = 1,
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
  kLayout,
  kSizeVariation,
  kOpacityVariation,
  kTurnWithScatter,
  kLastId = kTurnWithScatter,
};
inline constexpr int kNumControls = kLastId;

// Popup values.
inline constexpr int kSamplingSharp = 1, kSamplingSmooth = 2;
inline constexpr int kLayoutGrid = 1, kLayoutOrganic = 2;

struct Control {
  Id id;
  const char* name;
  Kind kind;
  double min, max, dflt;  // the valid range, also the slider's; popups: 1 .. choices
  int precision;          // float sliders: decimals shown
  const char* choices;    // popups: "First|Second|..."; else empty
  const char* unit;       // what a number counts, or what a layer is for
};

inline constexpr Control kControls[] = {
    {kPngLayer, "PNG Layer", Kind::kLayer, 0, 0, 0, 0, "",
     "image scattered over the frame (none: nothing drawn)"},
    {kMatteLayer, "Matte Layer", Kind::kLayer, 0, 0, 0, 0, "",
     "image whose alpha limits where copies land (none: the layer's own alpha)"},
    {kPngCount, "PNG Count", Kind::kIntSlider, 1, 1000, 10, 0, "", "copies"},
    {kPngSize, "PNG Size", Kind::kFloatSlider, 10, 500, 100, 1, "", "side in pixels"},
    {kRandomSeed, "Random Seed", Kind::kIntSlider, 0, 9999, 42, 0, "", "seed"},
    {kMaxRotation, "Max Rotation (deg)", Kind::kFloatSlider, 0, 180, 0, 1, "", "degrees"},
    {kXOffset, "X Offset", Kind::kFloatSlider, -2000, 2000, 0, 1, "", "pixels"},
    {kYOffset, "Y Offset", Kind::kFloatSlider, -2000, 2000, 0, 1, "", "pixels"},
    {kGlobalRotation, "Global Rotation (deg)", Kind::kFloatSlider, -180, 180, 0, 1, "", "degrees"},
    {kGlobalScale, "Global Scale", Kind::kFloatSlider, 0.1, 5, 1, 2, "", "factor"},
    {kSampling, "Sampling", Kind::kPopup, 1, 2, kSamplingSharp, 0, "Sharp|Smooth", ""},
    {kKeepAspect, "Keep Aspect", Kind::kCheckbox, 0, 1, 0, 0, "", ""},
    {kLayout, "Layout", Kind::kPopup, 1, 2, kLayoutGrid, 0, "Grid|Organic", ""},
    {kSizeVariation, "Size Variation (%)", Kind::kFloatSlider, 0, 100, 0, 1, "", "percent"},
    {kOpacityVariation, "Opacity Variation (%)", Kind::kFloatSlider, 0, 100, 0, 1, "", "percent"},
    {kTurnWithScatter, "Turn Stamps With Scatter", Kind::kCheckbox, 0, 1, 0, 0, "", ""},
};
static_assert(sizeof(kControls) / sizeof(kControls[0]) == kNumControls);

// The control of an ID (1 .. kNumControls).
constexpr const Control& ControlOf(Id id) { return kControls[id - 1]; }

// Every row sits at its ID's place, popups name as many choices as their
// range counts, and sliders' defaults lie in their ranges.
constexpr bool TableIsConsistent() {
  for (int i = 0; i < kNumControls; ++i) {
    const Control& c = kControls[i];
    if (c.id != i + 1) return false;
    if (c.kind != Kind::kLayer && (c.dflt < c.min || c.dflt > c.max)) return false;
    if (c.kind == Kind::kPopup) {
      int n = 1;
      for (const char* ch = c.choices; *ch != '\0'; ++ch) n += *ch == '|';
      if (c.min != 1 || c.max != n) return false;
    }
  }
  return true;
}
static_assert(TableIsConsistent());

}  // namespace ostra::controls
