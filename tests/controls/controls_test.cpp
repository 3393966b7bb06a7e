// The resolution every adapter hands its controls' values to.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "controls/settings.h"

namespace ostra::controls {
namespace {

// The defaults draw what an untouched effect draws: 10 copies of side 100,
// seed 42, unturned, unshifted, at scale 1, Sharp, filling a square.
TEST(ResolveSettings, DefaultsAreTheUntouchedEffect) {
  const ScatterSettings st = ResolveSettings(DefaultValues());
  EXPECT_EQ(st.count, 10);
  EXPECT_EQ(st.size, 100);
  EXPECT_EQ(st.seed, 42);
  EXPECT_EQ(st.max_rotation, 0.0f);
  EXPECT_EQ(st.offset_x, 0);
  EXPECT_EQ(st.offset_y, 0);
  EXPECT_EQ(st.global_rotation, 0.0f);
  EXPECT_EQ(st.global_scale, 1.0f);
  EXPECT_EQ(st.sampling, Sampling::kSharp);
  EXPECT_FALSE(st.keep_aspect);
}

// A host that lacks the later controls sends them as zero: they draw as
// their defaults do.
TEST(ResolveSettings, ZeroPopupsAndCheckboxesAreTheirDefaults) {
  ControlValues v = DefaultValues();
  v[kSampling] = 0;
  v[kKeepAspect] = 0;
  const ScatterSettings st = ResolveSettings(v);
  EXPECT_EQ(st.sampling, Sampling::kSharp);
  EXPECT_FALSE(st.keep_aspect);
  v[kSampling] = kSamplingSmooth;
  v[kKeepAspect] = 1;
  EXPECT_EQ(ResolveSettings(v).sampling, Sampling::kSmooth);
  EXPECT_TRUE(ResolveSettings(v).keep_aspect);
}

// A host that ignores the declared ranges gets them anyway: a count of
// 2^31 - 1 draws 1000 copies, not a frame that never ends.
TEST(ResolveSettings, ValuesAreHeldInsideTheDeclaredRanges) {
  ControlValues v = DefaultValues();
  v[kPngCount] = 2147483647;
  v[kGlobalScale] = 1e9;
  v[kMaxRotation] = -1;
  v[kPngSize] = std::numeric_limits<double>::quiet_NaN();
  const ScatterSettings st = ResolveSettings(v);
  EXPECT_EQ(st.count, 1000);
  EXPECT_EQ(st.global_scale, 5.0f);
  EXPECT_EQ(st.max_rotation, 0.0f);
  EXPECT_EQ(st.size, 100);  // NaN: the default
}

TEST(ToFloat, NearestFloatSaturatingToInfinity) {
  EXPECT_EQ(ToFloat(1.25), 1.25f);
  EXPECT_EQ(ToFloat(0.1), 0.1f);
  EXPECT_EQ(ToFloat(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(ToFloat(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(ToFloat(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace ostra::controls
