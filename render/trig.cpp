#include "render/trig.h"

#include <cmath>

namespace ostra {
namespace {

// Minimax polynomials for sin and cos on [-pi/4, pi/4] (the classic fdlibm
// kernels); accurate to well below one double ulp, so rounding to float gives
// the correctly rounded result except in vanishingly rare halfway cases, and
// the same result everywhere.
double KernelSin(double x) {
  constexpr double S1 = -1.66666666666666324348e-01;
  constexpr double S2 = 8.33333333332248946124e-03;
  constexpr double S3 = -1.98412698298579493134e-04;
  constexpr double S4 = 2.75573137070700676789e-06;
  constexpr double S5 = -2.50507602534068634195e-08;
  constexpr double S6 = 1.58969099521155010221e-10;
  const double z = x * x;
  const double v = z * x;
  const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  return x + v * (S1 + z * r);
}

double KernelCos(double x) {
  constexpr double C1 = 4.16666666666666019037e-02;
  constexpr double C2 = -1.38888888887411977429e-03;
  constexpr double C3 = 2.48015872894767294178e-05;
  constexpr double C4 = -2.75573143513906633035e-07;
  constexpr double C5 = 2.08757232129817482790e-09;
  constexpr double C6 = -1.13596475577881948265e-11;
  const double z = x * x;
  const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + z * r);
}

}  // namespace

CosSin CosSinOf(float radians) {
  const double x = radians;
  // Cody-Waite reduction by pi/2 split in two parts; n * kPio2Hi is exact for
  // |n| < 2^20, which covers every angle the effect can produce by far.
  constexpr double kTwoOverPi = 6.36619772367581382433e-01;
  constexpr double kPio2Hi = 1.57079632673412561417e+00;  // first 33 bits of pi/2
  constexpr double kPio2Lo = 6.07710050650619224932e-11;  // pi/2 - kPio2Hi
  if (!(std::fabs(x) < 1.0e5)) {
    // NaN, infinities and angles the effect never produces: the library's
    // values (see trig.h for what that means for the bits).
    return CosSin{static_cast<float>(std::cos(x)), static_cast<float>(std::sin(x))};
  }
  const double n = std::nearbyint(x * kTwoOverPi);
  const double y = (x - n * kPio2Hi) - n * kPio2Lo;
  const double s = KernelSin(y);
  const double c = KernelCos(y);
  double cs = 0, sn = 0;
  switch (static_cast<long long>(n) & 3) {
    case 0:
      cs = c;
      sn = s;
      break;
    case 1:
      cs = -s;
      sn = c;
      break;
    case 2:
      cs = -c;
      sn = -s;
      break;
    default:
      cs = s;
      sn = -c;
      break;
  }
  return CosSin{static_cast<float>(cs), static_cast<float>(sn)};
}

}  // namespace ostra
