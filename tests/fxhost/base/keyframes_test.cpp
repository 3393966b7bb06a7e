// A parameter's value over time, as a host plays its keys: linear between
// keys unless the earlier one holds, the first value before the first key
// and the last after the last; layers and other stepped controls hold;
// integer sliders round the interpolated value, halves away from zero.
#include "fxhost/base/keyframes.h"

#include <gtest/gtest.h>

#include <string>

namespace fxhost {
namespace {

TEST(Keyframes, ValuesBetweenAndBeyondTheKeys) {
  const Track ramp = {{0, 10}, {4, 20}};
  const Track held = {{0, 10, true}, {4, 20}, {8, 30}};
  const Track falling = {{2, 1}, {6, -1}};
  const struct Case {
    const char* what;
    const Track* track;
    double frame;
    bool interpolate;
    double value;  // ValueAt
    double whole;  // WholeValueAt
  } cases[] = {
      {"before the first key", &ramp, -3, true, 10, 10},
      {"on the first key", &ramp, 0, true, 10, 10},
      {"a quarter of the way", &ramp, 1, true, 12.5, 13},  // half rounds up
      {"three quarters", &ramp, 3, true, 17.5, 18},
      {"between whole frames", &ramp, 0.4, true, 11, 11},
      {"on the last key", &ramp, 4, true, 20, 20},
      {"after the last key", &ramp, 100, true, 20, 20},
      {"stepped: the last key holds", &ramp, 3.9, false, 10, 10},
      {"stepped: from its frame on", &ramp, 4, false, 20, 20},
      {"a hold key holds", &held, 3, true, 10, 10},
      {"until the next key", &held, 4, true, 20, 20},
      {"which interpolates on", &held, 6, true, 25, 25},
      {"negative halves round away from zero", &falling, 5, true, -0.5, -1},
      {"positive halves too", &falling, 3, true, 0.5, 1},
      {"through zero", &falling, 4, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.frame));
    EXPECT_EQ(ValueAt(*c.track, c.frame, c.interpolate), c.value);
    if (c.interpolate) {
      EXPECT_EQ(WholeValueAt(*c.track, c.frame), c.whole);
    }
  }
  EXPECT_EQ(ValueAt({}, 5, true), 0);  // no keys: the caller's default applies
  EXPECT_EQ(ValueAt({{7, 3}}, 0, true), 3);
}

}  // namespace
}  // namespace fxhost
