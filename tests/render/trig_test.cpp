#include "render/trig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace ostra {
namespace {

// The platform's double-precision cos/sin rounded to float is the value our
// own evaluation is built to reproduce; every angle the effect can produce
// (whole and fractional degrees in [-360, 360]) must agree bit for bit.
TEST(CosSinOf, MatchesRoundedDoubleOverTheEffectsRange) {
  int mismatches = 0;
  for (int i = -360000; i <= 360000; ++i) {
    const float deg = static_cast<float>(i) / 1000.0f;
    const float rad = DegToRad(deg);
    const CosSin t = CosSinOf(rad);
    const float c = static_cast<float>(std::cos(static_cast<double>(rad)));
    const float s = static_cast<float>(std::sin(static_cast<double>(rad)));
    if (std::memcmp(&c, &t.cos, 4) != 0 || std::memcmp(&s, &t.sin, 4) != 0) {
      if (++mismatches < 5) ADD_FAILURE() << "angle " << deg;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(CosSinOf, QuarterTurnsGiveTheSinglePrecisionValues) {
  // rad(90) is the float just above pi/2, so its cosine is a tiny negative.
  const CosSin q = CosSinOf(DegToRad(90.0f));
  EXPECT_EQ(q.sin, 1.0f);
  EXPECT_EQ(q.cos, -4.37113883e-08f);
  const CosSin h = CosSinOf(DegToRad(180.0f));
  EXPECT_EQ(h.cos, -1.0f);
  EXPECT_EQ(h.sin, -8.74227766e-08f);
  const CosSin z = CosSinOf(0.0f);
  EXPECT_EQ(z.cos, 1.0f);
  EXPECT_EQ(z.sin, 0.0f);
}

TEST(CosSinOf, NonFiniteInputsGiveNaN) {
  EXPECT_TRUE(std::isnan(CosSinOf(INFINITY).cos));
  EXPECT_TRUE(std::isnan(CosSinOf(NAN).sin));
}

}  // namespace
}  // namespace ostra
