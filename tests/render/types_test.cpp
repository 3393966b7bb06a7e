// Truncation toward zero into 32 bits, as the renderer and the parameter
// values use it: saturated at both ends, NaN as 0, in double and float.
#include "render/types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace ostra {
namespace {

TEST(TruncToInt32, TowardZeroNeverOverflows) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    std::int32_t want;
  };
  const Case cases[] = {
      {10.9, 10},
      {-3.7, -3},
      {0.99, 0},
      {-0.99, 0},
      {nan, 0},
      {inf, INT32_MAX},
      {-inf, INT32_MIN},
      {1e10, INT32_MAX},
      {-1e10, INT32_MIN},
      {2147483647.9, INT32_MAX},
      {-2147483648.9, INT32_MIN},
      {2147483648.0, INT32_MAX},
      {-2147483649.0, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncToInt32(c.in), c.want) << c.in;
  // The renderer's single-precision values follow the same rule.
  const struct {
    float in;
    std::int32_t want;
  } float_cases[] = {{-3.7f, -3},
                     {std::numeric_limits<float>::quiet_NaN(), 0},
                     {-2147483648.0f, INT32_MIN},
                     {2147483520.0f, 2147483520},
                     {2147483648.0f, INT32_MAX},
                     {-1e20f, INT32_MIN}};
  for (const auto& c : float_cases) EXPECT_EQ(TruncToInt32(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ostra
