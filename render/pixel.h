// Per-pixel helpers of the renderer: addressing, the mask test, the over
// operators for each depth and conversions between depths. Internal to
// render/ (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/types.h"

namespace ostra {

// Address of pixel (x, y). Offsets are computed at pointer width so that
// worlds of 30000 x 30000 and more do not overflow 32-bit arithmetic.
template <typename Pixel>
inline Pixel* PixelAt(const World& w, std::int32_t x, std::int32_t y) {
  return reinterpret_cast<Pixel*>(
      static_cast<std::uint8_t*>(w.data) + static_cast<std::ptrdiff_t>(y) * w.rowbytes +
      static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(sizeof(Pixel)));
}

// The one dispatch from a run-time pixel format to code written for a pixel
// type: calls f with a value-initialised pixel of the format's type
// (Pixel8, Pixel16 or PixelFloat) and returns what it returns.
//   WithPixelType(w.format, [&](auto pixel) { using Pixel = decltype(pixel); ... });
template <typename F>
decltype(auto) WithPixelType(PixelFormat format, F&& f) {
  switch (format) {
    case PixelFormat::k16Bit:
      return f(Pixel16{});
    case PixelFormat::kFloat:
      return f(PixelFloat{});
    case PixelFormat::k8Bit:
      break;
  }
  return f(Pixel8{});
}

// The same for two formats at once (an output depth and a sprite depth):
// f(destination pixel, source pixel).
template <typename F>
decltype(auto) WithPixelTypes(PixelFormat dst, PixelFormat src, F&& f) {
  return WithPixelType(dst, [&](auto d) -> decltype(auto) {
    return WithPixelType(src, [&](auto s) -> decltype(auto) { return f(d, s); });
  });
}

// True when the pixel's alpha is above zero: what makes a mask pixel count.
// For 16-bit pixels the whole word is tested; a NaN float alpha does not count.
template <typename Pixel>
constexpr bool AlphaAboveZero(const Pixel& p) {
  return p.alpha > decltype(p.alpha){0};
}

// True when (x, y) lies inside the world and the pixel's alpha is non-zero.
inline bool PixelInMask(const World& w, std::int32_t x, std::int32_t y) {
  if (w.data == nullptr || x < 0 || y < 0 || x >= w.width || y >= w.height) return false;
  return WithPixelType(
      w.format, [&](auto pixel) { return AlphaAboveZero(*PixelAt<decltype(pixel)>(w, x, y)); });
}

// Source-over on straight (unassociated) colour, as the host's layers and
// PNG files hold it: alpha says how much of a pixel is there, the colour
// channels what colour it is. With a = src.alpha and b = dst.alpha on the
// depth's scale (max = 255, 32768 or 1):
//   out.alpha = a + b * (max - a) / max
//   out.c     = (src.c * a * max + dst.c * b * (max - a)) / (out.alpha * max)
// a colour weighted by how much of each pixel shows, so it always lies
// between src.c and dst.c. a = 0 returns dst and a = max returns src, byte
// for byte. Where b = max the formula reduces exactly to
// out.c = (src.c * a + dst.c * (max - a)) / max with out.alpha = max; the
// operators take that branch for speed, with the same result. out.alpha is
// above 0 whenever a is (so the division is defined); a transparent result
// only comes from a = 0, which keeps dst as it is.
//
// Integer depths: every quotient is computed exactly, its denominator the
// exact out.alpha * max = a * max + b * (max - a) (never the rounded alpha),
// and rounded to nearest with ties going up (away from zero; all quantities
// are non-negative): q = (2n + d) / (2d) in integers.

// Rounded n / d, ties up, for n, d >= 0 and d > 0.
template <typename U>
constexpr U DivRound(U n, U d) {
  return (2 * n + d) / (2 * d);
}

// 8-bit: all products fit 32 bits (n < 2^25).
inline Pixel8 CompOver8(Pixel8 dst, Pixel8 src) {
  const std::uint32_t a = src.alpha, b = dst.alpha;
  if (a == 0) return dst;
  if (a == 255) return src;
  if (b == 255) {
    // (x + 127) / 255 is x / 255 rounded, ties up (255 is odd: no ties).
    auto ch = [a](std::uint32_t s, std::uint32_t d) {
      return static_cast<std::uint8_t>((s * a + d * (255u - a) + 127u) / 255u);
    };
    return Pixel8{255, ch(src.red, dst.red), ch(src.green, dst.green), ch(src.blue, dst.blue)};
  }
  const std::uint32_t ws = a * 255u, wd = b * (255u - a), den = ws + wd;
  auto ch = [ws, wd, den](std::uint32_t s, std::uint32_t d) {
    return static_cast<std::uint8_t>(DivRound(s * ws + d * wd, den));
  };
  return Pixel8{static_cast<std::uint8_t>(DivRound(den, 255u)), ch(src.red, dst.red),
                ch(src.green, dst.green), ch(src.blue, dst.blue)};
}

// 16-bit on channels 0..32768. A source alpha above 32768 counts as opaque
// (src returned as is), a destination alpha above it as 32768. Colour words
// above 32768 are blended as they are. Products need 64 bits (n < 2^47).
inline Pixel16 CompOver16(Pixel16 dst, Pixel16 src) {
  constexpr std::uint32_t kMax = kMaxChannel16;
  const std::uint32_t a = src.alpha, b = dst.alpha < kMax ? dst.alpha : kMax;
  if (a == 0) return dst;
  if (a >= kMax) return src;
  if (b == kMax) {
    // x < 2^31: (x + 16384) >> 15 is x / 32768 rounded, ties up.
    auto ch = [a](std::uint32_t s, std::uint32_t d) {
      return static_cast<std::uint16_t>((s * a + d * (kMax - a) + 16384u) >> 15);
    };
    return Pixel16{kMax, ch(src.red, dst.red), ch(src.green, dst.green), ch(src.blue, dst.blue)};
  }
  const std::uint64_t ws = std::uint64_t{a} * kMax, wd = std::uint64_t{b} * (kMax - a);
  const std::uint64_t den = ws + wd;
  auto ch = [ws, wd, den](std::uint64_t s, std::uint64_t d) {
    return static_cast<std::uint16_t>(DivRound(s * ws + d * wd, den));
  };
  return Pixel16{static_cast<std::uint16_t>(DivRound<std::uint64_t>(den, kMax)),
                 ch(src.red, dst.red), ch(src.green, dst.green), ch(src.blue, dst.blue)};
}

// Float alpha clamped to [0, 1], NaN as 0.
inline float ClampAlpha(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Float, in single precision, in this order: a = ClampAlpha(src.alpha),
// b = ClampAlpha(dst.alpha), w = b * (1 - a), out.alpha = a + w,
// out.c = (src.c * a + dst.c * w) / out.alpha. Colours are not clamped
// (over-range light is legal). For b = 1, out.alpha is exactly 1 for every
// a in (0, 1) (1 - a is exact for a >= 1/2; below, it is off by at most
// 2^-25, which the sum rounds away), so the result is exactly
// src.c * a + dst.c * (1 - a).
inline PixelFloat CompOverFloat(PixelFloat dst, PixelFloat src) {
  const float a = ClampAlpha(src.alpha);
  if (a == 0.0f) return dst;
  if (a == 1.0f) return src;
  const float w = ClampAlpha(dst.alpha) * (1.0f - a);
  const float oa = a + w;  // >= a > 0
  return PixelFloat{oa, (src.red * a + dst.red * w) / oa, (src.green * a + dst.green * w) / oa,
                    (src.blue * a + dst.blue * w) / oa};
}

// Depth conversions of single channels: integer depths round to nearest,
// float takes value / maximum; float to integer clamps to [0, 1] first.
inline std::uint16_t Chan8To16(unsigned v) {
  return static_cast<std::uint16_t>((v * 32768u + 127u) / 255u);
}
inline std::uint8_t Chan16To8(unsigned v) {
  if (v > kMaxChannel16) v = kMaxChannel16;
  return static_cast<std::uint8_t>((v * 255u + 16384u) / 32768u);
}
inline float Chan8ToF(unsigned v) { return static_cast<float>(v) / 255.0f; }
inline float Chan16ToF(unsigned v) { return static_cast<float>(v) / 32768.0f; }
inline unsigned ChanFToInt(float v, float max) {
  const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return static_cast<unsigned>(c * max + 0.5f);
}

template <typename To>
struct PixelConvert;

template <>
struct PixelConvert<Pixel8> {
  static Pixel8 From(Pixel8 p) { return p; }
  static Pixel8 From(Pixel16 p) {
    return Pixel8{Chan16To8(p.alpha), Chan16To8(p.red), Chan16To8(p.green), Chan16To8(p.blue)};
  }
  static Pixel8 From(PixelFloat p) {
    auto c = [](float v) { return static_cast<std::uint8_t>(ChanFToInt(v, 255.0f)); };
    return Pixel8{c(p.alpha), c(p.red), c(p.green), c(p.blue)};
  }
};

template <>
struct PixelConvert<Pixel16> {
  static Pixel16 From(Pixel8 p) {
    return Pixel16{Chan8To16(p.alpha), Chan8To16(p.red), Chan8To16(p.green), Chan8To16(p.blue)};
  }
  static Pixel16 From(Pixel16 p) { return p; }
  static Pixel16 From(PixelFloat p) {
    auto c = [](float v) { return static_cast<std::uint16_t>(ChanFToInt(v, 32768.0f)); };
    return Pixel16{c(p.alpha), c(p.red), c(p.green), c(p.blue)};
  }
};

template <>
struct PixelConvert<PixelFloat> {
  static PixelFloat From(Pixel8 p) {
    return PixelFloat{Chan8ToF(p.alpha), Chan8ToF(p.red), Chan8ToF(p.green), Chan8ToF(p.blue)};
  }
  static PixelFloat From(Pixel16 p) {
    return PixelFloat{Chan16ToF(p.alpha), Chan16ToF(p.red), Chan16ToF(p.green), Chan16ToF(p.blue)};
  }
  static PixelFloat From(PixelFloat p) { return p; }
};

// A stamp's opacity: each of its pixels' alpha, as composited (in the
// destination's depth), is multiplied by q = F / 65536 before the over
// operator, F a whole number from 0 to kFullOpacity. F = kFullOpacity leaves
// every pixel as it is, and every stamp of factor 1 takes the drawing of a
// stamp without opacity. The products, one definition for every path:
//   8-bit:   alpha' = (alpha * F + 32768) >> 16
//   16-bit:  alpha' = (min(alpha, 32768) * F + 32768) >> 16
//   float:   alpha' = ClampAlpha(alpha) * q, in single precision
// (integer depths: the product rounded to nearest, halves up; neither
// exceeds the depth's maximum). Colour is left as it is. (kFullOpacity is
// in render/types.h.)

inline Pixel8 WithOpacity(Pixel8 p, std::uint32_t f) {
  p.alpha = static_cast<std::uint8_t>((p.alpha * f + 32768u) >> 16);
  return p;
}
inline Pixel16 WithOpacity(Pixel16 p, std::uint32_t f) {
  const std::uint32_t a = p.alpha < kMaxChannel16 ? p.alpha : kMaxChannel16;
  p.alpha = static_cast<std::uint16_t>((a * f + 32768u) >> 16);
  return p;
}
inline float OpacityScale(std::uint32_t f) { return static_cast<float>(f) * (1.0f / 65536.0f); }
inline PixelFloat WithOpacity(PixelFloat p, std::uint32_t f) {
  p.alpha = ClampAlpha(p.alpha) * OpacityScale(f);
  return p;
}

// WithOpacity on n pixels in place.
inline void ScaleAlphas(Pixel8* p, std::int32_t n, std::uint32_t f) {
  for (std::int32_t i = 0; i < n; ++i)
    p[i].alpha = static_cast<std::uint8_t>((p[i].alpha * f + 32768u) >> 16);
}
inline void ScaleAlphas(Pixel16* p, std::int32_t n, std::uint32_t f) {
  for (std::int32_t i = 0; i < n; ++i) p[i] = WithOpacity(p[i], f);
}
inline void ScaleAlphas(PixelFloat* p, std::int32_t n, std::uint32_t f) {
  const float q = OpacityScale(f);
  for (std::int32_t i = 0; i < n; ++i) p[i].alpha = ClampAlpha(p[i].alpha) * q;
}

// True when opacity f leaves every pixel of a destination of this depth
// transparent, so that the stamp changes nothing: 8-bit F <= 128, deeper
// F = 0.
constexpr bool OpacityHidesAll(std::uint32_t f, PixelFormat dst) {
  return dst == PixelFormat::k8Bit ? f <= 128u : f == 0u;
}

inline Pixel8 CompOver(Pixel8 d, Pixel8 s) { return CompOver8(d, s); }
inline Pixel16 CompOver(Pixel16 d, Pixel16 s) { return CompOver16(d, s); }
inline PixelFloat CompOver(PixelFloat d, PixelFloat s) { return CompOverFloat(d, s); }

}  // namespace ostra
