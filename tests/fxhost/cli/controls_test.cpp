// Controls as the command line shows and sets them: the --set values of
// each type (accepted, refused with a reason), the descriptions `info`
// prints, and every type through fxhost to an effect's render.
#include "fxhost/cli/controls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fxhost/param_defs.h"
#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

using cli::DescribeParam;
using cli::IsNumericParam;
using cli::ParamText;
using cli::ParseConstantParam;
using cli::ParseNumericParam;
using cli::PopupChoices;

// --- Numbers: sliders, checkboxes, popups, fixed sliders, angles -------------------

struct NumericCase {
  // A function that builds the control's definition, so every case gets its own copy and can never
  // change another case's definition.
  PF_ParamDef (*def)();
  const char* text;
  bool ok;
  // Compared with EXPECT_EQ on a double, so accepted values must come out exact: "1e2" on the
  // integer slider must give 100 exactly.
  double value;       // when ok
  // Only a substring has to match. Short fragments such as "1..3" let several rows share one
  // message.
  const char* error;  // part of the message when refused
};

// Cases go by control type. For the integer slider, "1e2" is accepted because it is the whole
// number 100, while "2.5", "ten" and "inf" are refused as not whole. Popup rows accept a choice's
// name in any letter case or its 1-based index.
const NumericCase kNumericCases[] = {
    {Slider, "1000", true, 1000, nullptr},
    {Slider, "-3", true, -3, nullptr},
    {Slider, "1e2", true, 100, nullptr},
    {Slider, "1001", false, 0, "\"Count\" must be between -3 and 1000 (got 1001)"},
    {Slider, "2.5", false, 0, "\"Count\" takes a whole number (got \"2.5\")"},
    {Slider, "ten", false, 0, "takes a whole number"},
    {Slider, "inf", false, 0, "takes a whole number"},
    // The range is a float's: "0.1" is inside a range that starts at 0.1f.
    {FloatSlider, "0.1", true, 0.1, nullptr},
    {FloatSlider, "5", true, 5, nullptr},
    {FloatSlider, "0.0999", false, 0, "\"Scale\" must be between 0.1 and 5 (got 0.0999)"},
    {FloatSlider, "big", false, 0, "\"Scale\" takes a number (got \"big\")"},
    {Checkbox, "on", true, 1, nullptr},
    {Checkbox, "OFF", true, 0, nullptr},
    {Checkbox, "true", true, 1, nullptr},
    {Checkbox, "False", true, 0, nullptr},
    {Checkbox, "1", true, 1, nullptr},
    {Checkbox, "0", true, 0, nullptr},
    {Checkbox, "2", false, 0, "\"Invert\" takes on or off (got \"2\")"},
    {Checkbox, "yes", false, 0, "takes on or off"},
    {Checkbox, "", false, 0, "takes on or off"},
    {Popup, "Screen", true, 2, nullptr},
    {Popup, "soft light", true, 3, nullptr},
    {Popup, "1", true, 1, nullptr},
    {Popup, "3", true, 3, nullptr},
    {Popup, "0", false, 0, "a number 1..3 (Add, Screen, Soft Light; got \"0\")"},
    {Popup, "4", false, 0, "1..3"},
    {Popup, "2.5", false, 0, "1..3"},
    {Popup, "Multiply", false, 0, "got \"Multiply\""},
    {Popup, "", false, 0, "1..3"},
    {FixedSlider, "-10", true, -10, nullptr},
    {FixedSlider, "10", true, 10, nullptr},
    {FixedSlider, "2.25", true, 2.25, nullptr},
    {FixedSlider, "10.01", false, 0, "must be between -10 and 10 (got 10.01)"},
    {FixedSlider, "-11", false, 0, "between -10 and 10"},
    // Values whose 16.16 form would wrap around to one inside the range.
    {FixedSlider, "65536", false, 0, "between -10 and 10"},
    {FixedSlider, "1e300", false, 0, "between -10 and 10"},
    {FixedSlider, "x", false, 0, "takes a number (got \"x\")"},
    {FixedSlider, "nan", false, 0, "takes a number"},
    {Angle, "-720.5", true, -720.5, nullptr},
    {Angle, "32767", true, 32767, nullptr},
    {Angle, "32768", false, 0, "an angle in degrees"},
    {Angle, "90deg", false, 0, "an angle in degrees"},
};

// Names each case in gtest's output by control name and input text, such as Count "1001".
void PrintTo(const NumericCase& c, std::ostream* os) {
  *os << c.def().name << " \"" << c.text << "\"";
}

class NumericParse : public ::testing::TestWithParam<NumericCase> {};

// Each row parses its text against a fresh definition from c.def(). An accepted row must yield
// exactly its value with an empty error. A refused row must give a one-line error that contains
// the row's fragment.
TEST_P(NumericParse, AcceptsOrRefusesWithTheReason) {
  const NumericCase& c = GetParam();
  const PF_ParamDef def = c.def();
  // Starts at a value that no accepted case expects, so a parse that reports success without
  // writing its result fails the comparison.
  double v = -99;
  std::string error;
  const bool ok = ParseNumericParam(def, def.name, c.text, &v, &error);
  // ASSERT stops the case here, so the value checks never run on a refused parse, and the error
  // checks never run on an accepted one.
  ASSERT_EQ(ok, c.ok) << error;
  if (ok) {
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The reason must fit on one line, because the command line prints it as a single message.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Params, NumericParse, ::testing::ValuesIn(kNumericCases));

// Colour, point, button and layer controls are not numeric. ParseNumericParam refuses them even
// when given "1", and the error says they are not set by number.
TEST(NumericParse, OtherTypesAreNotNumeric) {
  for (PF_ParamType t : {PF_Param_COLOR, PF_Param_POINT, PF_Param_BUTTON, PF_Param_LAYER}) {
    EXPECT_FALSE(IsNumericParam(t)) << t;
    std::string error;
    double v = 0;
    EXPECT_FALSE(ParseNumericParam(Def(t, "X"), "X", "1", &v, &error));
    EXPECT_NE(error.find("is not set by number"), std::string::npos) << error;
  }
  // These six types are numeric. Together with the loop above, both answers of IsNumericParam are
  // tested.
  for (PF_ParamType t : {PF_Param_SLIDER, PF_Param_FLOAT_SLIDER, PF_Param_FIX_SLIDER,
                         PF_Param_ANGLE, PF_Param_CHECKBOX, PF_Param_POPUP})
    EXPECT_TRUE(IsNumericParam(t)) << t;
}

// --- Constants: colours and points -------------------------------------------------

struct ConstantCase {
  PF_ParamDef (*def)();
  const char* text;
  bool ok;
  // Aggregate order follows PF_Pixel: alpha, red, green, blue. So "#FF8000" expects {255, 255,
  // 128, 0}: the six-digit form gives alpha 255.
  PF_Pixel color;  // colours: the value when ok
  // 2D points are compared after Fix(). 3D points are compared as plain doubles.
  double x, y, z;  // points: the value when ok (pixels)
};

// The r,g,b form sets alpha to 255 unless a fourth number is given. So "10,20,30,40" gives alpha
// 40, and "#80ff8000" gives alpha 0x80 = 128.
const ConstantCase kConstantCases[] = {
    {Color, "#FF8000", true, {255, 255, 128, 0}, 0, 0, 0},
    {Color, "#80ff8000", true, {128, 255, 128, 0}, 0, 0, 0},
    {Color, "#00000000", true, {0, 0, 0, 0}, 0, 0, 0},
    {Color, "10,20,30", true, {255, 10, 20, 30}, 0, 0, 0},
    {Color, "10,20,30,40", true, {40, 10, 20, 30}, 0, 0, 0},
    {Color, "0,0,255,255", true, {255, 0, 0, 255}, 0, 0, 0},
    {Color, "256,0,0", false, {}, 0, 0, 0},
    {Color, "-1,0,0", false, {}, 0, 0, 0},
    {Color, "1.5,0,0", false, {}, 0, 0, 0},
    {Color, "1,2", false, {}, 0, 0, 0},
    {Color, "1,2,3,4,5", false, {}, 0, 0, 0},
    {Color, "1,,3", false, {}, 0, 0, 0},
    {Color, "#FF800", false, {}, 0, 0, 0},
    {Color, "#GG8000", false, {}, 0, 0, 0},
    // Only hexadecimal digits after the '#': no sign, space or "0x".
    {Color, "#-FFFFF", false, {}, 0, 0, 0},
    {Color, "#+12345", false, {}, 0, 0, 0},
    {Color, "# 12345", false, {}, 0, 0, 0},
    {Color, "#0x1234", false, {}, 0, 0, 0},
    {Color, "red", false, {}, 0, 0, 0},
    {Point, "12,34.5", true, {}, 12, 34.5, 0},
    {Point, "-5,0", true, {}, -5, 0, 0},
    {Point, "1,2,3", false, {}, 0, 0, 0},
    {Point, "1", false, {}, 0, 0, 0},
    {Point, "a,b", false, {}, 0, 0, 0},
    {Point, "1e9,0", false, {}, 0, 0, 0},
    {Point3D, "1.5,-2,300", true, {}, 1.5, -2, 300},
    {Point3D, "1,2", false, {}, 0, 0, 0},
    {Point3D, "1,2,z", false, {}, 0, 0, 0},
};

void PrintTo(const ConstantCase& c, std::ostream* os) {
  *os << c.def().name << " \"" << c.text << "\"";
}

class ConstantParse : public ::testing::TestWithParam<ConstantCase> {};

TEST_P(ConstantParse, AcceptsOrRefusesWithTheForm) {
  const ConstantCase& c = GetParam();
  const PF_ParamDef def = c.def();
  PF_ParamDef v;
  std::string error;
  // v receives a whole definition, not just a value, so it is checked below for its type, name and
  // default as well.
  const bool ok = ParseConstantParam(def, def.name, c.text, &v, &error);
  ASSERT_EQ(ok, c.ok) << error;
  if (!ok) {
    // The refusal must name the accepted form for the control's type. Colours list all three
    // forms; 3D points use x,y,z and 2D points use x,y.
    const char* form = def.param_type == PF_Param_COLOR      ? "#RRGGBB, #AARRGGBB or r,g,b[,a]"
                       : def.param_type == PF_Param_POINT_3D ? "x,y,z"
                                                             : "x,y";
    EXPECT_NE(error.find(form), std::string::npos) << error;
    // It must also quote the input exactly as given, inside (got "...").
    EXPECT_NE(error.find(std::string("(got \"") + c.text + "\")"), std::string::npos) << error;
    return;
  }
  EXPECT_EQ(v.param_type, def.param_type);
  EXPECT_STREQ(v.name, def.name);
  if (def.param_type == PF_Param_COLOR) {
    const PF_ColorDef& cd = As<PF_ColorDef>(v);
    EXPECT_EQ(cd.value.alpha, c.color.alpha);
    EXPECT_EQ(cd.value.red, c.color.red);
    EXPECT_EQ(cd.value.green, c.color.green);
    EXPECT_EQ(cd.value.blue, c.color.blue);
    // The default colour must come through byte for byte from def. Setting a colour changes only
    // its value.
    EXPECT_EQ(std::memcmp(&cd.dephault, &As<PF_ColorDef>(const_cast<PF_ParamDef&>(def)).dephault,
                          sizeof(PF_Pixel)),
              0);
  } else if (def.param_type == PF_Param_POINT) {
    // 2D points are given in pixels and stored in fixed point, so "12,34.5" must equal Fix(12) and
    // Fix(34.5).
    EXPECT_EQ(As<PF_PointDef>(v).x_value, Fix(c.x));
    EXPECT_EQ(As<PF_PointDef>(v).y_value, Fix(c.y));
  } else {
    const PF_Point3DDef& p = As<PF_Point3DDef>(v);
    EXPECT_EQ(p.x_value, c.x);
    EXPECT_EQ(p.y_value, c.y);
    EXPECT_EQ(p.z_value, c.z);
    // The 3D point's default z of -3, the same default that `info` shows as 1,2,-3, survives the
    // set.
    EXPECT_EQ(p.z_dephault, -3);
  }
}

INSTANTIATE_TEST_SUITE_P(Params, ConstantParse, ::testing::ValuesIn(kConstantCases));

TEST(ConstantParse, OtherTypesCannotBeSetThisWay) {
  PF_ParamDef v;
  std::string error;
  EXPECT_FALSE(ParseConstantParam(Def(PF_Param_BUTTON, "Reset"), "Reset", "1", &v, &error));
  // Buttons have no value to set. The exact message names the control and its type.
  EXPECT_EQ(error, "\"Reset\" (button) cannot be set from the command line");
}

// --- Descriptions --------------------------------------------------------------------

TEST(DescribeParam, EachTypeShowsItsRangeAndDefault) {
  // The valid range and the slider range are set to different values, so the two description
  // columns cannot be mixed up.
  PF_ParamDef slider = Def(PF_Param_SLIDER, "Count");
  slider.u.sd.valid_min = 0, slider.u.sd.valid_max = 1000;
  slider.u.sd.slider_min = 1, slider.u.sd.slider_max = 100;
  slider.u.sd.dephault = 40;
  PF_ParamDef fslider = Def(PF_Param_FLOAT_SLIDER, "Scale");
  fslider.u.fs_d.valid_min = -2, fslider.u.fs_d.valid_max = 8;
  fslider.u.fs_d.slider_min = 0, fslider.u.fs_d.slider_max = 4;
  fslider.u.fs_d.dephault = 1.25f, fslider.u.fs_d.precision = 3;
  PF_ParamDef layer = Def(PF_Param_LAYER, "Matte");
  // PF_LayerDefault_MYSELF is described as "this layer". A layer definition left at its default
  // from Def is described as "none".
  layer.u.ld.dephault = PF_LayerDefault_MYSELF;
  PF_ParamDef translucent = Color();
  // Changing only the alpha to 128 adds "alpha 128" after the hex colour. The untouched Color()
  // shows no alpha.
  As<PF_ColorDef>(translucent).dephault.alpha = 128;
  PF_ParamDef off = Checkbox();
  As<PF_CheckBoxDef>(off).dephault = 0;

  struct Case {
    PF_ParamDef def;
    // The six text columns are type, valid range, slider range, default, precision and note. "-"
    // marks a column that does not apply to the type.
    ParamText want;
  };
  const Case cases[] = {
      {layer, {"layer", "-", "-", "this layer", "-", ""}},
      {Def(PF_Param_LAYER, "Other"), {"layer", "-", "-", "none", "-", ""}},
      {slider, {"integer slider", "0 .. 1000", "1 .. 100", "40", "-", ""}},
      {fslider, {"float slider", "-2 .. 8", "0 .. 4", "1.25", "3", ""}},
      {FixedSlider(), {"fixed slider", "-10 .. 10", "0 .. 5", "1.5", "2", ""}},
      {Angle(), {"angle", "-", "-", "45 deg", "-", ""}},
      {Checkbox(), {"checkbox", "on/off", "-", "on", "-", ""}},
      {off, {"checkbox", "on/off", "-", "off", "-", ""}},
      {Color(), {"color", "-", "-", "#112233", "-", ""}},
      {translucent, {"color", "-", "-", "#112233 alpha 128", "-", ""}},
      {Point(),
       {"point", "-", "-", "50%,25%", "-", "default in percent of the layer; set in pixels"}},
      {Point3D(), {"3D point", "-", "-", "1,2,-3", "-", ""}},
      {Popup(), {"popup", "1 .. 3", "-", "2 (Screen)", "-", "choices Add|Screen|Soft Light"}},
      {Def(PF_Param_BUTTON, "Reset"), {"button", "-", "-", "-", "-", ""}},
      {Def(PF_Param_GROUP_START, "Look"), {"group start", "-", "-", "-", "-", ""}},
      {Def(PF_Param_GROUP_END, ""), {"group end", "-", "-", "-", "-", ""}},
      {Def(PF_Param_ARBITRARY_DATA, "Curve"),
       {"arbitrary data", "-", "-", "-", "-", "opaque; the default is kept"}},
  };
  for (const Case& c : cases) {
    // The group end has an empty name, so its trace line is blank. Its row's type text still
    // identifies it.
    SCOPED_TRACE(c.def.name);
    const ParamText t = DescribeParam(c.def);
    EXPECT_EQ(t.type, c.want.type);
    EXPECT_EQ(t.valid, c.want.valid);
    EXPECT_EQ(t.slider, c.want.slider);
    EXPECT_EQ(t.dflt, c.want.dflt);
    EXPECT_EQ(t.precision, c.want.precision);
    EXPECT_EQ(t.note, c.want.note);
  }
}

TEST(DescribeParam, PopupChoicesStopAtTheCount) {
  PF_ParamDef p = Popup();
  // Lowering num_choices to 2 must stop the list after two of the three names.
  As<PF_PopupDef>(p).num_choices = 2;
  EXPECT_EQ(PopupChoices(p), (std::vector<std::string>{"Add", "Screen"}));
  // With no names pointer, the list is empty and the names are not read.
  As<PF_PopupDef>(p).u.namesptr = nullptr;
  EXPECT_TRUE(PopupChoices(p).empty());
}

// --- Every type through the command line, to the effect's render --------------------

const std::string kAllParams = std::string(OSTRA_TEST_EFFECTS) + "/all_params.so";

// `info` on the test effect must exit 0 with nothing on stderr. It must print a header with
// num_params and one row per control.
TEST(AllParamTypes, InfoListsEachControlWithItsTypeAndDefault) {
  const RunResult r = RunFxhost({"info", kAllParams});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Controls (num_params 15)"), std::string::npos) << r.out;
  // Rows are matched as exact substrings, so column padding matters: row 2 ends in a space, and
  // row 10 is one row joined from adjacent literals.
  const char* rows[] = {
      " 1  Other Layer             layer           -                -                none",
      " 2  Count                   integer slider  0 .. 100         0 .. 100         10 ",
      " 3  Gain                    fixed slider    -10 .. 10        -10 .. 10        1.5       2",
      " 4  Scale                   float slider    0 .. 8           0 .. 8           1         1",
      " 5  Direction               angle           -                -                45 deg",
      " 6  Invert                  checkbox        on/off           -                off",
      " 7  Tint                    color           -                -                #112233",
      " 8  Center                  point           -                -                50%,25%",
      " 9  Position                3D point        -                -                1,2,3",
      "10  Mode                    popup           1 .. 3           -                2 (Screen)  - "
      " "
      "choices Add|Screen|Soft Light",
      "11  Reset                   button",
      "12  Advanced                group start",
      "13  Curve                   arbitrary data  -                -                -         -  "
      "opaque; the default is kept",
      "14                          group end",
  };
  for (const char* row : rows)
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
}

// Lines the effect writes: index, type, value.
const char kDefaults[] =
    "1 0\n2 1 10\n3 2 1.5000\n4 10 1.0000\n5 3 45.0000\n6 4 0\n7 5 255 17 34 51\n"
    "8 6 24.0000 8.0000\n9 18 1.0000 2.0000 3.0000\n10 7 2\n11 15\n12 13\n13 11 ARB1\n14 14\n";
// Each line is index, type number, value. With --set, Tint "#80102030" is written as alpha 128 and
// then 16 32 48, and Mode "soft light" as choice 3. Button, group and arbitrary-data lines stay as
// in kDefaults.
const char kSet[] =
    "1 0\n2 1 77\n3 2 -2.2500\n4 10 3.5000\n5 3 -90.0000\n6 4 1\n7 5 128 16 32 48\n"
    "8 6 5.5000 7.0000\n9 18 -1.0000 0.5000 100.0000\n10 7 3\n11 15\n12 13\n13 11 ARB1\n14 14\n";

// Both protocols, each with defaults and with every --set, must hand the effect the same values.
// The effect writes what it received to the file named in FXHOST_ALL_PARAMS_OUT.
TEST(AllParamTypes, SetValuesOfEachTypeReachTheRender) {
  ScratchDir dir;
  const std::string layer = (kFixtures / "fxhost" / "layer.png").string();
  const std::vector<std::string> sets = {
      "Other Layer=" + layer, "Count=77",       "Gain=-2.25",     "Scale=3.5",
      "Direction=-90",        "Invert=on",      "Tint=#80102030", "Center=5.5,7",
      "Position=-1,0.5,100",  "Mode=soft light"};
  for (const char* protocol : {"smart", "legacy"})
    for (const bool set : {false, true}) {
      SCOPED_TRACE(std::string(protocol) + (set ? " with --set" : " with defaults"));
      const std::string report = dir / "values.txt";
      std::vector<std::string> args = {"render",      kAllParams,   "--layer", layer,    "--out",
                                       dir / "o.png", "--protocol", protocol,  "--quiet"};
      // Each assignment becomes its own --set argument followed by its text.
      if (set)
        for (const auto& s : sets) args.insert(args.end(), {"--set", s});
      const RunResult r = RunFxhost(args, "FXHOST_ALL_PARAMS_OUT=" + report);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const auto bytes = ReadBytes(report);
      // The report is compared as a whole. Any missing, extra or reordered control line fails the
      // case.
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), set ? kSet : kDefaults);
    }
}

// Controls that cannot take a value, and values the type refuses, end the run with exit 1 and the
// parse's reason. No output file is written.
TEST(AllParamTypes, ControlsWithoutAValueAreRefused) {
  ScratchDir dir;
  const std::string layer = (kFixtures / "fxhost" / "layer.png").string();
  struct Case {
    const char* set;
    const char* error;
  };
  const Case cases[] = {
      {"Reset=1", "\"Reset\" (button) cannot be set from the command line"},
      {"Advanced=1", "\"Advanced\" (group start) cannot be set from the command line"},
      {"Curve=1", "\"Curve\" (arbitrary data) cannot be set from the command line"},
      {"Tint=#12345", "\"Tint\" takes a colour"},
      {"Mode=4", "\"Mode\" takes a choice's name or a number 1..3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const RunResult r =
        RunFxhost({"render", kAllParams, "--layer", layer, "--out", dir / "o.png", "--set", c.set});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "o.png"));
  }
}

}  // namespace
}  // namespace fxhost::test
