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
// The float sliders' curve tolerance is expected to be zero on Apple builds and 0.05 everywhere
// else.
constexpr float kTolerance = 0.0f;
#else
constexpr float kTolerance = 0.05f;
#endif

// Every field a host stores, per control, as the host must receive it.
// Sliders: value, valid range, slider range, default. Float sliders also
// precision and curve tolerance. Every byte not named here is zero.
struct Expected {
  // Checked against uu.id, the identifier the host stores; rows appear in the order the adds must
  // arrive.
  A_long id;
  const char* name;
  PF_ParamType type;
  // A double, so one column can hold integer slider, float slider, popup and checkbox values.
  double value;
  // For popups, valid_max also carries the number of choices, compared with num_choices.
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
// 16 controls; parameter set-up reports 17 parameters, one more than this.
constexpr int kControls = sizeof(kExpected) / sizeof(kExpected[0]);

// Every byte of a record is zero once the fields a row names are cleared.
bool RestIsZero(PF_ParamDef rest, PF_ParamType type) {
  // rest is a copy, so clearing fields here leaves the host's recorded parameter untouched.
  rest.uu.id = 0;
  rest.param_type = 0;
  std::memset(rest.name, 0, sizeof(rest.name));
  switch (type) {
    case PF_Param_LAYER:
      rest.u.ld.dephault = 0;
      break;
    case PF_Param_POPUP: {
      PF_PopupDef pd;
      // The popup record is read out of the union byte-wise with memcpy, cleared field by field,
      // then written back the same way; the checkbox below does the same.
      std::memcpy(&pd, rest.u.pd, sizeof(pd));
      pd.value = 0, pd.num_choices = 0, pd.dephault = 0, pd.u.namesptr = nullptr;
      std::memcpy(rest.u.pd, &pd, sizeof(pd));
      break;
    }
    case PF_Param_CHECKBOX: {
      PF_CheckBoxDef cd;
      std::memcpy(&cd, rest.u.bd, sizeof(cd));
      cd.value = 0, cd.dephault = 0;
      std::memcpy(rest.u.bd, &cd, sizeof(cd));
      break;
    }
    case PF_Param_SLIDER: {
      PF_SliderDef& sd = rest.u.sd;
      sd.value = sd.valid_min = sd.valid_max = sd.slider_min = sd.slider_max = sd.dephault = 0;
      break;
    }
    // Any other type is cleared as a float slider, the only remaining type in the table.
    default: {
      PF_FloatSliderDef& fs = rest.u.fs_d;
      fs.value = 0;
      fs.valid_min = fs.valid_max = fs.slider_min = fs.slider_max = fs.dephault = 0;
      fs.precision = 0;
      fs.curve_tolerance = 0;
      break;
    }
  }
  // Scans every byte of the record, so any field the effect set beyond the table's fails the
  // check.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&rest);
  for (std::size_t i = 0; i < sizeof(rest); ++i)
    if (bytes[i] != 0) return false;
  return true;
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
    if (e.type == PF_Param_LAYER) {
      EXPECT_EQ(got.u.ld.dephault, PF_LayerDefault_NONE);
    }
    if (e.type == PF_Param_POPUP) {
      // Value, choices and default; the choices in value order (the pointer
      // itself is the plug-in's).
      PF_PopupDef pd;
      std::memcpy(&pd, got.u.pd, sizeof(pd));
      EXPECT_EQ(pd.value, e.value);
      EXPECT_EQ(pd.num_choices, e.valid_max);
      EXPECT_EQ(pd.dephault, e.dflt);
      ASSERT_NE(pd.u.namesptr, nullptr);
      // Row 11, Sampling, and row 13, Layout, are the only popups, each with two choices joined by
      // '|'.
      EXPECT_STREQ(pd.u.namesptr, e.id == 11 ? "Sharp|Smooth" : "Grid|Organic");
    }
    if (e.type == PF_Param_CHECKBOX) {
      PF_CheckBoxDef cd;
      std::memcpy(&cd, got.u.bd, sizeof(cd));
      EXPECT_EQ(cd.value, e.value);
      EXPECT_EQ(cd.dephault, e.dflt);
    }
    EXPECT_TRUE(RestIsZero(got, e.type)) << "a field the table does not name is set";
  }
}

TEST(ParamsSetup, FirstFailingAddStopsTheSetUp) {
  // When the nth add fails, n - 1 controls have been recorded and no further add is attempted; for
  // example, three are recorded when the fourth add fails.
  for (int nth : {1, 4, 10, 12}) {
    SCOPED_TRACE(nth);
    FakeHost host;
    // A value planted beforehand must survive, so a failed set-up leaves the reported parameter
    // count as it found it.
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
