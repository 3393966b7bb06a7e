// The value a render sees of each parameter type: the key at the frame, the
// scene's constant, or the default (a point's in percent of the layer).
#include "fxhost/runtime/param_values.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fxhost/param_defs.h"

namespace fxhost::test {
namespace {

TEST(ParamValueAtRender, PointDefaultsArePercentOfTheLayerInPixels) {
  PF_ParamDef p = Point();
  ParamValueAtRender(&p, nullptr, nullptr, 200, 120);
  // With a null key and a null constant the default is used, and the call turns its percentages
  // into pixels of the 200 by 120 layer.
  EXPECT_EQ(As<PF_PointDef>(p).x_value, Fix(100));  // 50% of 200
  EXPECT_EQ(As<PF_PointDef>(p).y_value, Fix(30));   // 25% of 120
  // An odd size gives a half pixel, kept exactly.
  ParamValueAtRender(&p, nullptr, nullptr, 101, 2);
  // The second call uses the same record on a 101 by 2 layer: 50% of 101 is 50.5 and 25% of 2 is
  // 0.5, and the exact match with Fix shows the half is not rounded away.
  EXPECT_EQ(As<PF_PointDef>(p).x_value, Fix(50.5));
  EXPECT_EQ(As<PF_PointDef>(p).y_value, Fix(0.5));
}

TEST(ParamValueAtRender, ConstantsReplaceDefaults) {
  PF_ParamDef point = Point(), color = Color(), point3 = Point3D();
  // The constant starts as a copy of the default record, so its type and name match and only its
  // values differ.
  PF_ParamDef c = point;
  As<PF_PointDef>(c).x_value = Fix(7), As<PF_PointDef>(c).y_value = Fix(9);
  ParamValueAtRender(&point, nullptr, &c, 200, 120);
  EXPECT_EQ(As<PF_PointDef>(point).x_value, Fix(7));
  EXPECT_EQ(As<PF_PointDef>(point).y_value, Fix(9));

  c = color;
  // The channels are given in PF_Pixel order: alpha, red, green, blue.
  As<PF_ColorDef>(c).value = PF_Pixel{0x40, 1, 2, 3};
  ParamValueAtRender(&color, nullptr, &c, 200, 120);
  const PF_Pixel got = As<PF_ColorDef>(color).value;
  EXPECT_EQ(got.alpha, 0x40);
  EXPECT_EQ(got.red, 1);
  EXPECT_EQ(got.blue, 3);

  c = point3;
  As<PF_Point3DDef>(c).x_value = 4, As<PF_Point3DDef>(c).y_value = 5;
  As<PF_Point3DDef>(c).z_value = 6;
  ParamValueAtRender(&point3, nullptr, &c, 200, 120);
  // The 3D values are plain numbers, not Fix, so z compares with 6 as given.
  EXPECT_EQ(As<PF_Point3DDef>(point3).z_value, 6);
}

// The key is a double; the fixed-point types receive Fix(key), while checkbox and popup receive
// the number itself.
TEST(ParamValueAtRender, KeyedValuesReachEveryNumericType) {
  struct Case {
    PF_ParamDef (*def)();
    double key;
  };
  // The checkbox runs with both 0 and 1, so a value left at either default fails one of the two
  // cases.
  for (const Case& c : {Case{FixedSlider, 2.5}, Case{Angle, -30}, Case{Checkbox, 0},
                        Case{Checkbox, 1}, Case{Popup, 3}}) {
    PF_ParamDef d = c.def();
    // The trace names the type and the key of a failing case.
    SCOPED_TRACE(std::string(d.name) + " " + std::to_string(c.key));
    ParamValueAtRender(&d, &c.key, nullptr, 10, 10);
    switch (d.param_type) {
      case PF_Param_FIX_SLIDER:
        EXPECT_EQ(As<PF_FixedSliderDef>(d).value, Fix(c.key));
        break;
      case PF_Param_ANGLE:
        EXPECT_EQ(As<PF_AngleDef>(d).value, Fix(c.key));
        break;
      case PF_Param_CHECKBOX:
        EXPECT_EQ(As<PF_CheckBoxDef>(d).value, c.key);
        break;
      // The default branch covers Popup, the only other type in the list.
      default:
        EXPECT_EQ(As<PF_PopupDef>(d).value, c.key);
    }
  }
}

// An arbitrary-data parameter with neither key nor constant takes its dephault handle as its
// value, and the handle is compared as a pointer.
TEST(ParamValueAtRender, ArbitraryDataDefaultStandsForTheValue) {
  PF_ParamDef a = Def(PF_Param_ARBITRARY_DATA, "Curve");
  PF_Handle dflt = reinterpret_cast<PF_Handle>(&a);  // never followed
  As<PF_ArbitraryDef>(a).dephault = dflt;
  ParamValueAtRender(&a, nullptr, nullptr, 10, 10);
  EXPECT_EQ(As<PF_ArbitraryDef>(a).value, dflt);
}

}  // namespace
}  // namespace fxhost::test
