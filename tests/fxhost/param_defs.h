// Parameter records of every type, as effects declare them, for the tests
// of what the command line makes of them and what a render sees.
#pragma once

#include <cstring>

#include "hostapi/ae_effect.h"
#include "hostapi/ae_suites.h"

namespace fxhost::test {

template <typename T>
T& As(PF_ParamDef& d) {
  // Views the definition union as the concrete definition type for that parameter.
  return reinterpret_cast<T&>(d.u);
}

inline PF_ParamDef Def(PF_ParamType type, const char* name) {
  PF_ParamDef d;
  // Every field not set below stays zero.
  std::memset(&d, 0, sizeof d);
  d.param_type = type;
  // Copies at most size-1 characters, so the last byte stays the zero from memset and a long name
  // is cut but still terminated.
  std::strncpy(d.name, name, sizeof d.name - 1);
  return d;
}

// PF_Fixed is 16.16: Fix(1.5) is 98304, and Fix(45) is 2949120.
constexpr PF_Fixed Fix(double v) { return PF_Fixed(v * 65536.0); }

inline PF_ParamDef Checkbox() {
  PF_ParamDef d = Def(PF_Param_CHECKBOX, "Invert");
  As<PF_CheckBoxDef>(d).dephault = 1;
  return d;
}
inline PF_ParamDef Popup() {
  PF_ParamDef d = Def(PF_Param_POPUP, "Mode");
  auto& p = As<PF_PopupDef>(d);
  p.num_choices = 3;
  p.dephault = 2;
  // Three choices separated by '|', matching num_choices; dephault 2 picks the second one.
  p.u.namesptr = "Add|Screen|Soft Light";
  return d;
}
inline PF_ParamDef FixedSlider() {
  PF_ParamDef d = Def(PF_Param_FIX_SLIDER, "Gain");
  auto& f = As<PF_FixedSliderDef>(d);
  f.valid_min = Fix(-10), f.valid_max = Fix(10);
  f.slider_min = Fix(0), f.slider_max = Fix(5);
  f.dephault = Fix(1.5), f.precision = 2;
  return d;
}
inline PF_ParamDef Slider() {
  PF_ParamDef d = Def(PF_Param_SLIDER, "Count");
  // Only the valid range is set; the default stays 0.
  d.u.sd.valid_min = -3, d.u.sd.valid_max = 1000;
  return d;
}
inline PF_ParamDef FloatSlider() {
  PF_ParamDef d = Def(PF_Param_FLOAT_SLIDER, "Scale");
  d.u.fs_d.valid_min = 0.1f, d.u.fs_d.valid_max = 5;
  return d;
}
inline PF_ParamDef Angle() {
  PF_ParamDef d = Def(PF_Param_ANGLE, "Direction");
  As<PF_AngleDef>(d).dephault = Fix(45);
  return d;
}
inline PF_ParamDef Color() {
  PF_ParamDef d = Def(PF_Param_COLOR, "Tint");
  // PF_Pixel is alpha, red, green, blue: opaque with channels 0x11, 0x22, 0x33; value starts as
  // the default.
  As<PF_ColorDef>(d).dephault = PF_Pixel{255, 0x11, 0x22, 0x33};
  As<PF_ColorDef>(d).value = As<PF_ColorDef>(d).dephault;
  return d;
}
inline PF_ParamDef Point() {
  PF_ParamDef d = Def(PF_Param_POINT, "Center");
  As<PF_PointDef>(d).x_dephault = Fix(50);
  As<PF_PointDef>(d).y_dephault = Fix(25);
  return d;
}
inline PF_ParamDef Point3D() {
  PF_ParamDef d = Def(PF_Param_POINT_3D, "Position");
  auto& p = As<PF_Point3DDef>(d);
  // Assigned as plain numbers, not through Fix.
  p.x_dephault = 1, p.y_dephault = 2, p.z_dephault = -3;
  return d;
}

}  // namespace fxhost::test
