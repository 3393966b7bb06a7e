// One smooth sample, in single precision in a fixed order: the definition
// the plain smooth stamp uses for every pixel and that every kernel repeats
// operation for operation. Internal to render/.
#pragma once

#include <cstdint>

#include "hostapi/ae_pixel.h"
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
struct SmoothTexel<PF_Pixel> {
  static constexpr float kMax = 255.0f;
  static SmoothAcc Read(const PF_Pixel& p) {
    return SmoothAcc{static_cast<float>(p.alpha), static_cast<float>(p.red),
                     static_cast<float>(p.green), static_cast<float>(p.blue)};
  }
};

template <>
struct SmoothTexel<PF_Pixel16> {
  static constexpr float kMax = 32768.0f;
  static SmoothAcc Read(const PF_Pixel16& p) {
    const unsigned a = p.alpha < PF_MAX_CHAN16 ? p.alpha : PF_MAX_CHAN16;
    return SmoothAcc{static_cast<float>(a), static_cast<float>(p.red), static_cast<float>(p.green),
                     static_cast<float>(p.blue)};
  }
};

template <>
struct SmoothTexel<PF_PixelFloat> {
  static constexpr float kMax = 1.0f;
  static SmoothAcc Read(const PF_PixelFloat& p) {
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

// The sample at (u, v), straight colour; false when its alpha is not above 0
// (the pixel stays as it is). With two levels: a = a0 (1 - t) + a1 t, the
// same for each premultiplied colour; then colour = c * (1 / a).
template <typename P>
inline bool SmoothSampleAt(const SmoothSource& src, float u, float v, SmoothAcc* out) {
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
struct SmoothOut<PF_Pixel, P> {
  static constexpr float kScale = 255.0f / SmoothTexel<P>::kMax;
  static A_u_char Chan(float x) { return static_cast<A_u_char>(SmoothRound(x * kScale, 255.0f)); }
  static PF_Pixel Of(const SmoothAcc& s) {
    return PF_Pixel{Chan(s.a), Chan(s.r), Chan(s.g), Chan(s.b)};
  }
};

template <typename P>
struct SmoothOut<PF_Pixel16, P> {
  static constexpr float kScale = 32768.0f / SmoothTexel<P>::kMax;
  static A_u_short Chan(float x) {
    return static_cast<A_u_short>(SmoothRound(x * kScale, 32768.0f));
  }
  static PF_Pixel16 Of(const SmoothAcc& s) {
    return PF_Pixel16{Chan(s.a), Chan(s.r), Chan(s.g), Chan(s.b)};
  }
};

template <typename P>
struct SmoothOut<PF_PixelFloat, P> {
  static constexpr float kScale = 1.0f / SmoothTexel<P>::kMax;
  static PF_PixelFloat Of(const SmoothAcc& s) {
    return PF_PixelFloat{s.a * kScale, s.r * kScale, s.g * kScale, s.b * kScale};
  }
};

// Row constants of a smooth stamp: u = (cs dx + sndy + fhalf) / fsize and
// v = (csdy - sn dx + fhalf_v) / fsize_v with dx = (x - cx) + 0.5 and
// sndy = sn dy, csdy = cs dy for dy = (y - cy) + 0.5.
struct SmoothRow {
  float cs, sn, sndy, csdy, fhalf, fsize, fhalf_v, fsize_v;
};

inline float SmoothU(const SmoothRow& r, float dx) {
  return (r.cs * dx + r.sndy + r.fhalf) / r.fsize;
}
inline float SmoothV(const SmoothRow& r, float dx) {
  return (r.csdy - r.sn * dx + r.fhalf_v) / r.fsize_v;
}

// Samples and composites n pixels of a row, the first at offset dx0 from the
// centre column: the scalar loop every kernel set falls back on.
template <typename D, typename P>
void SmoothSpanScalar(const SmoothSource& src, const SmoothRow& r, D* dst, std::int32_t dx0,
                      std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    const float dx = static_cast<float>(dx0 + i) + 0.5f;
    SmoothAcc s;
    if (SmoothSampleAt<P>(src, SmoothU(r, dx), SmoothV(r, dx), &s))
      dst[i] = CompOver(dst[i], SmoothOut<D, P>::Of(s));
  }
}

}  // namespace ostra
