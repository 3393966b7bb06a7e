// One smooth sample, in single precision in a fixed order: the definition
// the plain smooth stamp uses for every pixel and that every kernel repeats
// operation for operation. Internal to render/.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "render/pixel.h"
#include "render/stamp_smooth.h"

namespace ostra {

// A sample: alpha and colour, in the sprite depth's units (0..255,
// 0..32768, 0..1); colour premultiplied while summing, straight at the end.
struct SmoothAcc {
  float a, r, g, b;
};

// A sprite pixel as the sampling reads it: alpha clamped to the depth's
// range (float: NaN as 0), colour as stored, and colour 0 where alpha is 0
// (float only: an infinite or NaN colour under zero alpha never shows).
template <typename P>
struct SmoothTexel;

template <>
struct SmoothTexel<Pixel8> {
  static constexpr float kMax = 255.0f;
};

template <>
struct SmoothTexel<Pixel16> {
  static constexpr float kMax = 32768.0f;
  static SmoothAcc Read(const Pixel16& p) {
    const unsigned a = p.alpha < kMaxChannel16 ? p.alpha : kMaxChannel16;
    return SmoothAcc{static_cast<float>(a), static_cast<float>(p.red), static_cast<float>(p.green),
                     static_cast<float>(p.blue)};
  }
};

template <>
struct SmoothTexel<PixelFloat> {
  static constexpr float kMax = 1.0f;
  static SmoothAcc Read(const PixelFloat& p) {
    const float a = ClampAlpha(p.alpha);
    if (a > 0.0f) return SmoothAcc{a, p.red, p.green, p.blue};
    return SmoothAcc{0.0f, 0.0f, 0.0f, 0.0f};
  }
};

// floor(s) as an integer, s first clamped to [-1e9, 1e9] (NaN to -1e9) so
// that far-off samples convert without overflow and miss every pixel.
inline std::int32_t SmoothFloor(float* s) {
  float c = *s > -1e9f ? *s : -1e9f;
  c = c < 1e9f ? c : 1e9f;
  *s = c;
  const auto i = static_cast<std::int32_t>(c);
  return static_cast<float>(i) > c ? i - 1 : i;
}

// Pixel (i, j) of a level, transparent outside it.
template <typename P>
inline SmoothAcc SmoothFetch(const World& w, std::int32_t i, std::int32_t j) {
  if (static_cast<std::uint32_t>(i) >= static_cast<std::uint32_t>(w.width) ||
      static_cast<std::uint32_t>(j) >= static_cast<std::uint32_t>(w.height))
    return SmoothAcc{0.0f, 0.0f, 0.0f, 0.0f};
  return SmoothTexel<P>::Read(*PixelAt<P>(w, i, j));
}

// Bilinear sample of one level at (u, v): premultiplied colour.
//   s = u * kx - 0.5, i = floor(s), fx = s - i (the same for v: j, fy)
//   weights (1 - fx)(1 - fy), fx (1 - fy), (1 - fx) fy, fx fy of the pixels
//   (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1); wa = weight * alpha;
//   a = ((wa0 + wa1) + wa2) + wa3, c = ((wa0 c0 + wa1 c1) + wa2 c2) + wa3 c3.
template <typename P>
inline SmoothAcc SmoothSampleLevel(const SmoothLevel& lv, float u, float v) {
  float s = u * lv.kx - 0.5f, t = v * lv.ky - 0.5f;
  const std::int32_t i = SmoothFloor(&s), j = SmoothFloor(&t);
  const float fx = s - static_cast<float>(i), fy = t - static_cast<float>(j);
  const float gx = 1.0f - fx, gy = 1.0f - fy;
  const SmoothAcc p0 = SmoothFetch<P>(lv.world, i, j), p1 = SmoothFetch<P>(lv.world, i + 1, j);
  const SmoothAcc p2 = SmoothFetch<P>(lv.world, i, j + 1);
  const SmoothAcc p3 = SmoothFetch<P>(lv.world, i + 1, j + 1);
  const float w0 = gx * gy * p0.a, w1 = fx * gy * p1.a, w2 = gx * fy * p2.a, w3 = fx * fy * p3.a;
  return SmoothAcc{((w0 + w1) + w2) + w3, ((w0 * p0.r + w1 * p1.r) + w2 * p2.r) + w3 * p3.r,
                   ((w0 * p0.g + w1 * p1.g) + w2 * p2.g) + w3 * p3.g,
                   ((w0 * p0.b + w1 * p1.b) + w2 * p2.b) + w3 * p3.b};
}

// Where the samples of a row fall along one axis of an 8-bit level's table
// (see the 8-bit part below): p0 + j dp for the pixel at offset j, in fixed
// point.
struct Smooth8Axis {
  std::int64_t p0, dp;
  std::int32_t max;  // the largest step: (level width + 2) * 128
};
struct Smooth8Rows {
  Smooth8Axis u, v;
  int shift;  // fraction bits
};

// Row constants of a smooth stamp: u = (cs dx + sndy + fhalf) / fsize and
// v = (csdy - sn dx + fhalf_v) / fsize_v with dx = (x - cx) + 0.5 and
// sndy = sn dy, csdy = cs dy for dy = (y - cy) + 0.5; for 8-bit sprites
// also each level's positions (Smooth8PlanRow).
struct SmoothRow {
  float cs, sn, sndy, csdy, fhalf, fsize, fhalf_v, fsize_v;
  Smooth8Rows pos[2];
};

inline float SmoothNu(const SmoothRow& r, float dx) { return r.cs * dx + r.sndy + r.fhalf; }
inline float SmoothNv(const SmoothRow& r, float dx) { return r.csdy - r.sn * dx + r.fhalf_v; }
inline float SmoothU(const SmoothRow& r, float dx) { return SmoothNu(r, dx) / r.fsize; }
inline float SmoothV(const SmoothRow& r, float dx) { return SmoothNv(r, dx) / r.fsize_v; }

// --- 8-bit sprites: integer positions and weights over the premultiplied tables ------
//
// Where a pixel's sample falls along one axis of a level's table, in 1/128
// texel steps from the table's first texel (two texels before the
// level's): p(j) = n * scale + 192 for the pixel at offset j from the row's
// centre column, n the numerator of u (or v) at its centre, scale = k /
// size * 128; that is s = u * k - 0.5 as in the float depths, plus 2,
// times 128. p is affine in j: it is held in fixed point with `shift`
// fraction bits as p0 + j dp, both rounded (halves up) from double
// precision once per row, and a pixel's step is p(j) floored and clamped
// to [0, max]. Exact integers, so a kernel may step along a row by adding
// dp and get every pixel's step exactly. The clamp keeps every read inside
// the table; a clamped sample reads only the transparent border.
//
// shift leaves |p| below 2^30 over the level and a margin of 8 texels,
// and |dp| below 2^30 (scale is at most 128 k, k at most the level's
// width); p0 is held to +-2^61, so p0 + j dp fits 64 bits for any offset
// j between two 32-bit columns (|j| < 2^32).
inline int Smooth8Shift(const SmoothLevel& lv) {
  const std::int32_t side = lv.world.width > lv.world.height ? lv.world.width : lv.world.height;
  const int bits = std::bit_width((static_cast<std::uint64_t>(side) + 8) * 128);
  return bits < 30 ? 30 - bits : 0;
}

// x * 2^shift rounded, halves up (floored after adding 1/2), held to
// +-2^61 (NaN to -2^61).
inline std::int64_t Smooth8Fixed(double x, int shift) {
  constexpr double kLimit = 2305843009213693952.0;  // 2^61
  double y = x * static_cast<double>(std::int64_t{1} << shift) + 0.5;
  y = y > -kLimit ? (y < kLimit ? y : kLimit) : -kLimit;
  const auto t = static_cast<std::int64_t>(y);  // towards 0; exact where y is not whole
  return static_cast<double>(t) > y ? t - 1 : t;
}

// What a level's positions share over a stamp's rows: the scales, the
// change per pixel and the shift.
struct Smooth8Scales {
  double su, sv;
  std::int64_t dpu, dpv;
  int shift;
};

// From any row of the stamp: only the stamp's fields of r are read.
inline Smooth8Scales Smooth8ScalesOf(const SmoothLevel& lv, const SmoothRow& r) {
  const int shift = Smooth8Shift(lv);
  const double su = static_cast<double>(lv.kx) / static_cast<double>(r.fsize) * 128.0;
  const double sv = static_cast<double>(lv.ky) / static_cast<double>(r.fsize_v) * 128.0;
  return Smooth8Scales{su, sv, Smooth8Fixed(static_cast<double>(r.cs) * su, shift),
                       Smooth8Fixed(-static_cast<double>(r.sn) * sv, shift), shift};
}

// A level's positions for a row: n at the centre column's pixel centre
// (dx = 0.5), in double precision.
inline Smooth8Rows Smooth8RowsOf(const SmoothLevel& lv, const Smooth8Scales& sc,
                                 const SmoothRow& r) {
  const double nu = (static_cast<double>(r.cs) * 0.5 + static_cast<double>(r.sndy)) +
                    static_cast<double>(r.fhalf);
  const double nv = (static_cast<double>(r.csdy) - static_cast<double>(r.sn) * 0.5) +
                    static_cast<double>(r.fhalf_v);
  return Smooth8Rows{
      Smooth8Axis{Smooth8Fixed(nu * sc.su + 192.0, sc.shift), sc.dpu, (lv.world.width + 2) * 128},
      Smooth8Axis{Smooth8Fixed(nv * sc.sv + 192.0, sc.shift), sc.dpv, (lv.world.height + 2) * 128},
      sc.shift};
}

// Fills r's positions for the levels of an 8-bit source, with the levels'
// scales for r's stamp (or, without them, working them out).
inline void Smooth8PlanRow(const SmoothSource& src, const Smooth8Scales* scales, SmoothRow* r) {
  if (src.sprite.format != PixelFormat::k8Bit) return;
  for (int k = 0; k < src.levels; ++k)
    r->pos[k] = Smooth8RowsOf(
        src.level[k], scales != nullptr ? scales[k] : Smooth8ScalesOf(src.level[k], *r), *r);
}
inline void Smooth8PlanRow(const SmoothSource& src, SmoothRow* r) {
  Smooth8PlanRow(src, nullptr, r);
}

inline std::int32_t Smooth8Step(const Smooth8Axis& a, int shift, std::int64_t j) {
  const std::int64_t p = (a.p0 + j * a.dp) >> shift;
  return p > 0 ? (p < a.max ? static_cast<std::int32_t>(p) : a.max) : 0;
}

// Whether the kernels may step through pixels j0 .. j1 (and up to eight
// past) in 32-bit lanes: every p of them, and eight times dp, below 2^30.
inline bool Smooth8Fits32(const Smooth8Axis& a, std::int64_t j0, std::int64_t j1) {
  constexpr std::int64_t kLimit = std::int64_t{1} << 30;
  auto fits = [](std::int64_t v) { return v > -kLimit && v < kLimit; };
  return fits(a.dp * 8) && fits(a.p0 + j0 * a.dp) && fits(a.p0 + (j1 + 8) * a.dp);
}
inline bool Smooth8RunFits32(const SmoothSource& src, const SmoothRow& r, std::int64_t j0,
                             std::int64_t j1) {
  for (int k = 0; k < src.levels; ++k)
    if (!Smooth8Fits32(r.pos[k].u, j0, j1) || !Smooth8Fits32(r.pos[k].v, j0, j1)) return false;
  return true;
}

// The bilinear weights of steps s and t, fx = s & 127 and fy = t & 127:
// (128 - fx)(128 - fy), fx (128 - fy), (128 - fx) fy, fx fy (they sum to
// 2^14).
struct Smooth8Weights {
  std::int32_t w00, w10, w01, w11;
};
inline Smooth8Weights Smooth8WeightsOf(std::int32_t s, std::int32_t t) {
  const std::int32_t fx = s & 127, fy = t & 127, gx = 128 - fx, gy = 128 - fy;
  return Smooth8Weights{gx * gy, fx * gy, gx * fy, fx * fy};
}

// Premultiplied sums of a sample: alpha and colours weighted by 2^14 in
// table units, so 255 * 2^21 is opaque.
struct Smooth8Sum {
  std::int32_t c[4];  // alpha, red, green, blue
};

// The sums of one level for the pixel at offset j: the four table texels
// from (s >> 7, t >> 7) weighted exactly (integers: any order gives the
// same).
inline Smooth8Sum Smooth8Level(const SmoothLevel& lv, const Smooth8Rows& pos, std::int64_t j) {
  const std::int32_t s = Smooth8Step(pos.u, pos.shift, j);
  const std::int32_t t = Smooth8Step(pos.v, pos.shift, j);
  const Smooth8Weights w = Smooth8WeightsOf(s, t);
  const auto* p0 = reinterpret_cast<const std::uint16_t*>(
      lv.table.origin + static_cast<std::ptrdiff_t>(t >> 7) * lv.table.rowbytes +
      static_cast<std::ptrdiff_t>(s >> 7) * 8);
  const auto* p2 = reinterpret_cast<const std::uint16_t*>(
      reinterpret_cast<const std::uint8_t*>(p0) + lv.table.rowbytes);
  Smooth8Sum x;
  for (int k = 0; k < 4; ++k)
    x.c[k] = w.w00 * p0[k] + w.w10 * p0[4 + k] + w.w01 * p2[k] + w.w11 * p2[4 + k];
  return x;
}

// Two levels' sums blended by t128: (x0 >> 7) (128 - t128) + (x1 >> 7) t128.
inline std::int32_t Smooth8Blend(std::int32_t x0, std::int32_t x1, std::int32_t t128) {
  return (x0 >> 7) * (128 - t128) + (x1 >> 7) * t128;
}

// The straight sample of the sums in 8-bit units: false when the alpha sum
// is 0; alpha = A * 2^-21 and colour = C * (255 / A), in single precision
// (colour never exceeds 255.00003, alpha 255).
inline bool Smooth8Straight(const Smooth8Sum& x, SmoothAcc* out) {
  if (x.c[0] <= 0) return false;
  const float a = static_cast<float>(x.c[0]);
  const float q = 255.0f / a;
  *out = SmoothAcc{a * (1.0f / 2097152.0f), static_cast<float>(x.c[1]) * q,
                   static_cast<float>(x.c[2]) * q, static_cast<float>(x.c[3]) * q};
  return true;
}

inline bool Smooth8SampleAt(const SmoothSource& src, const SmoothRow& r, std::int64_t j,
                            SmoothAcc* out) {
  Smooth8Sum x = Smooth8Level(src.level[0], r.pos[0], j);
  if (src.levels == 2) {
    const Smooth8Sum y = Smooth8Level(src.level[1], r.pos[1], j);
    for (int k = 0; k < 4; ++k) x.c[k] = Smooth8Blend(x.c[k], y.c[k], src.t128);
  }
  return Smooth8Straight(x, out);
}

// The sample of the pixel at offset j from the row's centre column,
// straight colour; false when its alpha is not above 0 (the pixel stays as
// it is). 8-bit sprites: Smooth8SampleAt (r planned by Smooth8PlanRow).
// Others, in floats, at (SmoothU, SmoothV) of dx = j + 0.5: with two
// levels, a = a0 (1 - t) + a1 t, the same for each premultiplied colour;
// then colour = c * (1 / a).
template <typename P>
inline bool SmoothSampleAt(const SmoothSource& src, const SmoothRow& r, std::int64_t j,
                           SmoothAcc* out) {
  if constexpr (std::is_same_v<P, Pixel8>) {
    return Smooth8SampleAt(src, r, j, out);
  } else {
    const float dx = static_cast<float>(j) + 0.5f;
    const float u = SmoothU(r, dx), v = SmoothV(r, dx);
    SmoothAcc c = SmoothSampleLevel<P>(src.level[0], u, v);
    if (src.levels == 2) {
      const SmoothAcc d = SmoothSampleLevel<P>(src.level[1], u, v);
      const float m = src.one_minus_t, t = src.t;
      c = SmoothAcc{c.a * m + d.a * t, c.r * m + d.r * t, c.g * m + d.g * t, c.b * m + d.b * t};
    }
    if (!(c.a > 0.0f)) return false;
    const float inv = 1.0f / c.a;
    *out = SmoothAcc{c.a, c.r * inv, c.g * inv, c.b * inv};
    return true;
  }
}

// A straight sample in sprite units as a pixel of the destination's depth:
// times (destination maximum / sprite maximum); integer depths clamp to
// [0, maximum] (NaN to 0) and round, halves up; float keeps its range.
// v clamped to [0, max] (NaN to 0) and rounded, halves up.
inline std::int32_t SmoothRound(float v, float max) {
  const float c = v > 0.0f ? (v < max ? v : max) : 0.0f;
  return static_cast<std::int32_t>(c + 0.5f);
}

template <typename D, typename P>
struct SmoothOut;

template <typename P>
struct SmoothOut<Pixel8, P> {
  static constexpr float kScale = 255.0f / SmoothTexel<P>::kMax;
  static std::uint8_t Chan(float x) {
    return static_cast<std::uint8_t>(SmoothRound(x * kScale, 255.0f));
  }
  static Pixel8 Of(const SmoothAcc& s) {
    return Pixel8{Chan(s.a), Chan(s.r), Chan(s.g), Chan(s.b)};
  }
};

template <typename P>
struct SmoothOut<Pixel16, P> {
  static constexpr float kScale = 32768.0f / SmoothTexel<P>::kMax;
  static std::uint16_t Chan(float x) {
    return static_cast<std::uint16_t>(SmoothRound(x * kScale, 32768.0f));
  }
  static Pixel16 Of(const SmoothAcc& s) {
    return Pixel16{Chan(s.a), Chan(s.r), Chan(s.g), Chan(s.b)};
  }
};

template <typename P>
struct SmoothOut<PixelFloat, P> {
  static constexpr float kScale = 1.0f / SmoothTexel<P>::kMax;
  static PixelFloat Of(const SmoothAcc& s) {
    return PixelFloat{s.a * kScale, s.r * kScale, s.g * kScale, s.b * kScale};
  }
};

// Samples and composites n pixels of a row, the first at offset dx0 from the
// centre column: the scalar loop every kernel set falls back on.
// With kOpacity, each sample's alpha is scaled by `opacity` (WithOpacity).
template <typename D, typename P, bool kOpacity = false>
void SmoothSpanScalar(const SmoothSource& src, const SmoothRow& r, D* dst, std::int32_t dx0,
                      std::int32_t n, std::uint32_t opacity = kFullOpacity) {
  for (std::int32_t i = 0; i < n; ++i) {
    SmoothAcc s;
    if (!SmoothSampleAt<P>(src, r, std::int64_t{dx0} + i, &s)) continue;
    if constexpr (kOpacity)
      dst[i] = CompOver(dst[i], WithOpacity(SmoothOut<D, P>::Of(s), opacity));
    else
      dst[i] = CompOver(dst[i], SmoothOut<D, P>::Of(s));
  }
}

}  // namespace ostra
