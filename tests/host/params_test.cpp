// Parameter set-up: the controls exactly as host projects store them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "host/effect.h"
#include "hostapi/ae_suites.h"
#include "tests/host/fake_host.h"

namespace ostra {
namespace {

using test::Callback;
using test::FakeHost;

#if defined(__APPLE__)
constexpr float kTolerance = 0.0f;
#else
constexpr float kTolerance = 0.05f;
#endif

// Every field a host stores, per control, as the host must receive it.
// Sliders: value, valid range, slider range, default. Float sliders also
// precision and curve tolerance. Every byte not named here is zero.
struct Expected {
  A_long id;
  const char* name;
  PF_ParamType type;
  double value;
  float valid_min, valid_max, slider_min, slider_max, dflt;
  PF_Precision precision;
  float curve_tolerance;
};

constexpr Expected kExpected[] = {
    {1, "PNG Layer", PF_Param_LAYER, 0, 0, 0, 0, 0, 0, 0, 0},
    {2, "Matte Layer", PF_Param_LAYER, 0, 0, 0, 0, 0, 0, 0, 0},
    {3, "PNG Count", PF_Param_SLIDER, 10, 1, 1000, 1, 1000, 10, 0, 0},
    {4, "PNG Size", PF_Param_FLOAT_SLIDER, 100, 10, 500, 10, 500, 100, 1, kTolerance},
    {5, "Random Seed", PF_Param_SLIDER, 42, 0, 9999, 0, 9999, 42, 0, 0},
    {6, "Max Rotation (deg)", PF_Param_FLOAT_SLIDER, 0, 0, 180, 0, 180, 0, 1, kTolerance},
    {7, "X Offset", PF_Param_FLOAT_SLIDER, 0, -2000, 2000, -2000, 2000, 0, 1, kTolerance},
    {8, "Y Offset", PF_Param_FLOAT_SLIDER, 0, -2000, 2000, -2000, 2000, 0, 1, kTolerance},
    {9, "Global Rotation (deg)", PF_Param_FLOAT_SLIDER, 0, -180, 180, -180, 180, 0, 1, kTolerance},
    {10, "Global Scale", PF_Param_FLOAT_SLIDER, 1, 0.1f, 5, 0.1f, 5, 1, 2, kTolerance},
    // Popup: value, 1, number of choices, 1, number of choices, default.
    {11, "Sampling", PF_Param_POPUP, 1, 1, 2, 1, 2, 1, 0, 0},
    // Checkbox: value and default.
    {12, "Keep Aspect", PF_Param_CHECKBOX, 0, 0, 1, 0, 1, 0, 0, 0},
    {13, "Layout", PF_Param_POPUP, 1, 1, 2, 1, 2, 1, 0, 0},
    {14, "Size Variation (%)", PF_Param_FLOAT_SLIDER, 0, 0, 100, 0, 100, 0, 1, kTolerance},
    {15, "Opacity Variation (%)", PF_Param_FLOAT_SLIDER, 0, 0, 100, 0, 100, 0, 1, kTolerance},
    {16, "Turn Stamps With Scatter", PF_Param_CHECKBOX, 0, 0, 1, 0, 1, 0, 0, 0},
};
constexpr int kControls = sizeof(kExpected) / sizeof(kExpected[0]);

// The record of a row, field for field (layers: no default layer).
PF_ParamDef RecordOf(const Expected& e) {
  PF_ParamDef d;
  std::memset(&d, 0, sizeof(d));
  d.uu.id = e.id;
  d.param_type = e.type;
  std::strcpy(d.name, e.name);
  switch (e.type) {
    case PF_Param_LAYER:
      d.u.ld.dephault = PF_LayerDefault_NONE;
      break;
    case PF_Param_POPUP: {
      PF_PopupDef pd{};
      pd.value = static_cast<A_long>(e.value);
      pd.num_choices = static_cast<A_short>(e.valid_max);
      pd.dephault = static_cast<A_short>(e.dflt);
      std::memcpy(d.u.pd, &pd, sizeof(pd));  // the choices' pointer is compared apart
      break;
    }
    case PF_Param_CHECKBOX: {
      PF_CheckBoxDef cd{};
      cd.value = static_cast<A_long>(e.value);
      cd.dephault = static_cast<PF_Boolean>(e.dflt);
      std::memcpy(d.u.bd, &cd, sizeof(cd));
      break;
    }
    case PF_Param_SLIDER:
      d.u.sd.value = static_cast<A_long>(e.value);
      d.u.sd.valid_min = static_cast<A_long>(e.valid_min);
      d.u.sd.valid_max = static_cast<A_long>(e.valid_max);
      d.u.sd.slider_min = static_cast<A_long>(e.slider_min);
      d.u.sd.slider_max = static_cast<A_long>(e.slider_max);
      d.u.sd.dephault = static_cast<A_long>(e.dflt);
      break;
    default:
      d.u.fs_d.value = e.value;
      d.u.fs_d.valid_min = e.valid_min;
      d.u.fs_d.valid_max = e.valid_max;
      d.u.fs_d.slider_min = e.slider_min;
      d.u.fs_d.slider_max = e.slider_max;
      d.u.fs_d.dephault = e.dflt;
      d.u.fs_d.precision = e.precision;
      d.u.fs_d.curve_tolerance = e.curve_tolerance;
      break;
  }
  return d;
}

TEST(ParamsSetup, AddsTheParametersInOrder) {
  FakeHost host;
  ASSERT_EQ(host.Call(PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
  EXPECT_EQ(host.out_data.num_params, 17);
  ASSERT_EQ(host.num_added, kControls);
  for (int i = 0; i < kControls; ++i) {
    const Expected& e = kExpected[i];
    const PF_ParamDef& got = host.added[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(host.added_index[i], -1);  // appended
    EXPECT_EQ(got.uu.id, e.id);
    EXPECT_EQ(got.param_type, e.type);
    EXPECT_STREQ(got.name, e.name);
    if (e.type == PF_Param_SLIDER) {
      EXPECT_EQ(got.u.sd.value, e.value);
      EXPECT_EQ(got.u.sd.valid_min, e.valid_min);
      EXPECT_EQ(got.u.sd.valid_max, e.valid_max);
      EXPECT_EQ(got.u.sd.slider_min, e.slider_min);
      EXPECT_EQ(got.u.sd.slider_max, e.slider_max);
      EXPECT_EQ(got.u.sd.dephault, e.dflt);
    } else if (e.type == PF_Param_FLOAT_SLIDER) {
      EXPECT_EQ(got.u.fs_d.value, e.value);
      EXPECT_EQ(got.u.fs_d.valid_min, e.valid_min);
      EXPECT_EQ(got.u.fs_d.valid_max, e.valid_max);
      EXPECT_EQ(got.u.fs_d.slider_min, e.slider_min);
      EXPECT_EQ(got.u.fs_d.slider_max, e.slider_max);
      EXPECT_EQ(got.u.fs_d.dephault, e.dflt);
      EXPECT_EQ(got.u.fs_d.precision, e.precision);
      EXPECT_EQ(got.u.fs_d.curve_tolerance, e.curve_tolerance);
    }
    PF_ParamDef want = RecordOf(e);
    if (e.type == PF_Param_POPUP) {
      // The choices, in value order; the pointer itself is the plug-in's.
      PF_PopupDef pd;
      std::memcpy(&pd, got.u.pd, sizeof(pd));
      ASSERT_NE(pd.u.namesptr, nullptr);
      EXPECT_STREQ(pd.u.namesptr, e.id == 11 ? "Sharp|Smooth" : "Grid|Organic");
      std::memcpy(want.u.pd + offsetof(PF_PopupDef, u), got.u.pd + offsetof(PF_PopupDef, u),
                  sizeof(pd.u));
    }
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(want)), 0) << "some other field is not as expected";
  }
}

TEST(ParamsSetup, FirstFailingAddStopsTheSetUp) {
  for (int nth : {1, 4, 10, 12}) {
    SCOPED_TRACE(nth);
    FakeHost host;
    host.out_data.num_params = 3;
    host.FailOn(Callback::kAddParam, nth, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host.Call(PF_Cmd_PARAMS_SETUP), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host.calls(Callback::kAddParam), nth);
    ASSERT_EQ(host.num_added, nth - 1);
    for (int i = 0; i < host.num_added; ++i) EXPECT_STREQ(host.added[i].name, kExpected[i].name);
    EXPECT_EQ(host.out_data.num_params, 3);
  }
}

}  // namespace
}  // namespace ostra
