// The run search of the fast stamp: for each row of a stamp's scan square,
// the exact interval of columns the plain stamp composites (see
// stamp_fast.h for why it is one interval). Internal to render/.
#pragma once

#include <cstdint>

#include "render/stamp.h"
#include "render/types.h"

namespace ostra {

// Rounding margin, in units of u and v. Within the scan square |dx|, |dy| <=
// r <= 0.71 size + 1 and half <= size / 2, so the single-precision u and v
// differ from their real values by less than about 12 * 2^-24 (about 1e-6)
// when dx and dy are exact: a pixel whose real u or v lies a margin of 1e-5
// outside [0, 1) fails the plain test, and one lying a margin inside passes it.
constexpr double kMargin = 1e-5;

// One stamp, prepared: geometry and the constants every row shares.
struct Stamp {
  StampGeometry g;
  std::int32_t cx, cy;
  SpanCoords base;         // sndy and csdy filled per row
  double inv_cs, inv_msn;  // 1 / cs and 1 / -sn for the run estimates, 0 when flat
  double margin_x;         // kMargin in columns, plus 1e-4 for the double arithmetic
  bool fits_kernels;       // FitsKernels: the kernels and run estimates apply
  bool sloped;             // inv_cs and inv_msn both non-zero
};

// What the vector kernels and the run estimates require of a stamp (see
// StampKernels): offsets from the centre of at most rx, ry columns and rows,
// and sprite sizes, below 2^24 (exact in int32 and float), and every sprite
// byte offset within int32. The fast stamp hands stamps outside them to the
// plain one.
bool FitsKernels(std::int64_t rx, std::int64_t ry, const World& sprite);

// Prepares a stamp; false when it draws nothing (empty scan square, NaN
// angle).
bool PrepareStamp(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
                  std::int32_t size, float angle_deg, Stamp* s);

// The run of columns of row y that the plain stamp composites, or false.
// *c holds s.base; its row fields are set for row y.
bool RowSpan(const Stamp& s, std::int32_t y, SpanCoords* c, std::int32_t* first,
             std::int32_t* last);

// floor and ceil of a double known to lie within int64 range, without a
// library call.
inline std::int64_t FloorI(double d) {
  const auto i = static_cast<std::int64_t>(d);
  return i - (static_cast<double>(i) > d ? 1 : 0);
}
inline std::int64_t CeilI(double d) {
  const auto i = static_cast<std::int64_t>(d);
  return i + (static_cast<double>(i) < d ? 1 : 0);
}

}  // namespace ostra
