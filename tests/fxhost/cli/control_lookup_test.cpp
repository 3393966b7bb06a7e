// --set naming a control: by its name, or by its number as `info` lists it
// ("#4"), which is the only way to reach controls that share a name or whose
// names cannot be typed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fxhost/cli/controls.h"
#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

using cli::FindControl;

std::vector<PF_ParamDef> Controls(std::initializer_list<const char*> names) {
  std::vector<PF_ParamDef> defs;
  for (const char* n : names) {
    PF_ParamDef d{};
    std::strncpy(d.name, n, sizeof d.name - 1);
    d.param_type = PF_Param_SLIDER;
    defs.push_back(d);
  }
  return defs;
}

TEST(ControlLookup, ByNameOrNumber) {
  const auto defs = Controls({"mode", "luma_level", "gain", "luma_level", "#2", "luma_level"});
  struct Case {
    const char* key;
    int index;          // -1: refused
    const char* error;  // expected in the error
  } cases[] = {
      {"mode", 1, ""},
      {"gain", 3, ""},
      {"#1", 1, ""},
      {"#4", 4, ""},
      {"#6", 6, ""},
      {"#006", 6, ""},
      // "#" and digits is always a number, also where a control has that name.
      {"#2", 2, ""},
      {"luma_level", -1,
       "controls #2, #4 and #6 are all named \"luma_level\"; set one by its number (--set "
       "\"#2=VALUE\")"},
      {"Mode", 1, ""},  // case aside
      {"LUMA_LEVEL", -1,
       "\"LUMA_LEVEL\" names controls #2 \"luma_level\", #4 \"luma_level\" and #6 "
       "\"luma_level\" when case is ignored"},
      {"zzz", -1, "unknown control \"zzz\"; the controls are \"mode\", \"luma_level\""},
      {"", -1, "unknown control \"\""},
      {"#0", -1, "#0 is the effect's own layer (--layer sets it), not a control"},
      {"#00", -1, "#0 is the effect's own layer"},
      {"#7", -1, "no control #7; its controls are #1 to #6"},
      {"#99999999999999999999999", -1, "no control #99999999999999999999999"},
      {"#", -1, "\"#\" is not a control number; its controls are #1 to #6"},
      {"#x", -1, "\"#x\" is not a control number"},
      {"#-1", -1, "\"#-1\" is not a control number"},
      {"#2.0", -1, "\"#2.0\" is not a control number"},
      {"# 2", -1, "\"# 2\" is not a control number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::string error;
    EXPECT_EQ(FindControl(defs, c.key, &error), c.index);
    if (c.index < 0)
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    else
      EXPECT_EQ(error, "");
  }
  std::string error;
  EXPECT_EQ(FindControl({}, "#1", &error), -1);
  EXPECT_NE(error.find("this effect has no controls"), std::string::npos) << error;
}

// A name not found with case aside suggests the nearest ones; only when none
// is near are all listed.
TEST(ControlLookup, CaseAsideAndTheNearestName) {
  const auto defs = Controls({"PNG Layer", "Matte Layer", "PNG Count", "PNG Size", "Random Seed",
                              "Max Rotation (deg)", "X Offset", "Y Offset", "Global Rotation (deg)",
                              "Global Scale", "Gain", "gain"});
  struct Case {
    const char* key;
    int index;
    const char* error;  // the whole error
  } cases[] = {
      {"png count", 3, ""},
      {"MAX ROTATION (DEG)", 6, ""},
      {"gain", 12, ""},  // the exact name first
      {"GAIN", -1,
       "\"GAIN\" names controls #11 \"Gain\" and #12 \"gain\" when case is ignored; write the "
       "name as info shows it or set one by its number (--set \"#11=VALUE\")"},
      {"Max Rotaton", -1, "unknown control \"Max Rotaton\"; did you mean \"Max Rotation (deg)\"?"},
      {"max rotation", -1,
       "unknown control \"max rotation\"; did you mean \"Max Rotation (deg)\"?"},
      {"PNG Cout", -1, "unknown control \"PNG Cout\"; did you mean \"PNG Count\"?"},
      {"xoffset", -1, "unknown control \"xoffset\"; did you mean \"X Offset\"?"},
      {"seed", -1, "unknown control \"seed\"; did you mean \"Random Seed\"?"},
      {"rotation", -1,
       "unknown control \"rotation\"; did you mean \"Max Rotation (deg)\" or \"Global Rotation "
       "(deg)\"?"},
      {"Opacity", -1,
       "unknown control \"Opacity\"; the controls are \"PNG Layer\", \"Matte Layer\", \"PNG "
       "Count\", \"PNG Size\", \"Random Seed\", \"Max Rotation (deg)\", \"X Offset\", \"Y "
       "Offset\", \"Global Rotation (deg)\", \"Global Scale\", \"Gain\", \"gain\" (or #1 to #12, "
       "numbered as info lists them)"},
      {"ab", -1, "unknown control \"ab\"; the controls are"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::string error;
    EXPECT_EQ(FindControl(defs, c.key, &error), c.index);
    if (c.index < 0)
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    else
      EXPECT_EQ(error, "");
  }
}

// Through the command line: a number sets the same control as its name, and
// a bad number is a usage error with one line.
TEST(ControlLookup, CommandLineTakesNumbers) {
  ScratchDir dir;
  // The sprite (control 1, a layer) set by number too.
  const std::vector<std::string> base = {
      "render",  kPlugin,
      "--layer", (kFixtures / "fxhost" / "layer.png").string(),
      "--set",   "#1=" + (kFixtures / "fxhost" / "sprite.png").string()};
  auto run = [&](const std::string& set, const std::string& raw) {
    auto args = base;
    for (const std::string& a : {std::string("--set"), set, std::string("--out"), dir / "o.png",
                                 std::string("--raw"), dir / raw})
      args.push_back(a);
    return RunFxhost(args);
  };
  ASSERT_EQ(run("PNG Count=40", "name.bin").code, 0);
  ASSERT_EQ(run("png count=40", "lower.bin").code, 0);
  EXPECT_EQ(ReadBytes(dir / "lower.bin"), ReadBytes(dir / "name.bin"));
  const RunResult r = run("#3=40", "number.bin");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir / "number.bin"), ReadBytes(dir / "name.bin"));
  // Check it was set at all: the default count gives other bytes.
  ASSERT_EQ(run("#3=10", "default.bin").code, 0);
  EXPECT_NE(ReadBytes(dir / "default.bin"), ReadBytes(dir / "name.bin"));
  for (const auto& [set, message] : std::vector<std::pair<std::string, std::string>>{
           {"#0=", "fxhost: #0 is the effect's own layer"},
           {"#17=1", "fxhost: no control #17; its controls are #1 to #16"},
           {"#3=5000", "fxhost: \"#3\" must be between 1 and 1000 (got 5000)"},
           {"Max Rotation=90",
            "fxhost: unknown control \"Max Rotation\"; did you mean \"Max Rotation (deg)\"?"}}) {
    SCOPED_TRACE(set);
    const RunResult bad = run(set, "bad.bin");
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err.rfind(message, 0), 0u) << bad.err;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  }
}

}  // namespace
}  // namespace fxhost::test
