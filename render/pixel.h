// Per-pixel helpers of the renderer: addressing, the mask test, the over
// operators for each depth and conversions between depths. Internal to
// render/ (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostapi/ae_pixel.h"
#include "render/scatter.h"

namespace ostra {

// Address of pixel (x, y). Offsets are computed at pointer width so that
// worlds of 30000 x 30000 and more do not overflow 32-bit arithmetic.
template <typename Pixel>
inline Pixel* PixelAt(const World& w, std::int32_t x, std::int32_t y) {
  return reinterpret_cast<Pixel*>(
      static_cast<std::uint8_t*>(w.data) + static_cast<std::ptrdiff_t>(y) * w.rowbytes +
      static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(sizeof(Pixel)));
}

// True when (x, y) lies inside the world and the pixel's alpha is non-zero.
// Only alpha decides; for 16-bit worlds the whole word is tested.
inline bool PixelInMask(const World& w, std::int32_t x, std::int32_t y) {
  if (w.data == nullptr || x < 0 || y < 0 || x >= w.width || y >= w.height) return false;
  switch (w.format) {
    case PixelFormat::k16Bit:
      return PixelAt<PF_Pixel16>(w, x, y)->alpha > 0;
    case PixelFormat::kFloat:
      return PixelAt<PF_PixelFloat>(w, x, y)->alpha > 0.0f;
    case PixelFormat::k8Bit:
      break;
  }
  return PixelAt<PF_Pixel>(w, x, y)->alpha > 0;
}

// 8-bit source-over: out = src + dst * (255 - src.alpha) / 255 per channel,
// alpha included, truncating; a sum above 255 saturates.
inline PF_Pixel CompOver8(PF_Pixel dst, PF_Pixel src) {
  if (src.alpha == 0) return dst;
  if (src.alpha == 255) return src;
  const unsigned inv = 255u - src.alpha;
  auto ch = [inv](unsigned s, unsigned d) -> A_u_char {
    const unsigned v = s + d * inv / 255u;
    return static_cast<A_u_char>(v > 255u ? 255u : v);
  };
  return PF_Pixel{ch(src.alpha, dst.alpha), ch(src.red, dst.red), ch(src.green, dst.green),
                  ch(src.blue, dst.blue)};
}

// 16-bit source-over on channels 0..32768, the same rule as CompOver8.
inline PF_Pixel16 CompOver16(PF_Pixel16 dst, PF_Pixel16 src) {
  constexpr unsigned kMax = PF_MAX_CHAN16;
  if (src.alpha == 0) return dst;
  if (src.alpha >= kMax) return src;
  const unsigned inv = kMax - src.alpha;
  auto ch = [inv](unsigned s, unsigned d) -> A_u_short {
    const unsigned v = s + d * inv / kMax;
    return static_cast<A_u_short>(v > kMax ? kMax : v);
  };
  return PF_Pixel16{ch(src.alpha, dst.alpha), ch(src.red, dst.red), ch(src.green, dst.green),
                    ch(src.blue, dst.blue)};
}

// Float source-over: out = src + dst * (1 - a), a = src.alpha clamped to
// [0, 1] (NaN counts as 0). Not clamped: over-range light is legal. As at the
// integer depths, a transparent source leaves dst untouched and an opaque one
// replaces it.
inline PF_PixelFloat CompOverFloat(PF_PixelFloat dst, PF_PixelFloat src) {
  const float a = src.alpha > 0.0f ? (src.alpha < 1.0f ? src.alpha : 1.0f) : 0.0f;
  if (a == 0.0f) return dst;
  if (a == 1.0f) return src;
  const float inv = 1.0f - a;
  return PF_PixelFloat{src.alpha + dst.alpha * inv, src.red + dst.red * inv,
                       src.green + dst.green * inv, src.blue + dst.blue * inv};
}

// Depth conversions of single channels: integer depths round to nearest,
// float takes value / maximum; float to integer clamps to [0, 1] first.
inline A_u_short Chan8To16(unsigned v) {
  return static_cast<A_u_short>((v * 32768u + 127u) / 255u);
}
inline A_u_char Chan16To8(unsigned v) {
  if (v > PF_MAX_CHAN16) v = PF_MAX_CHAN16;
  return static_cast<A_u_char>((v * 255u + 16384u) / 32768u);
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
struct PixelConvert<PF_Pixel> {
  static PF_Pixel From(PF_Pixel p) { return p; }
  static PF_Pixel From(PF_Pixel16 p) {
    return PF_Pixel{Chan16To8(p.alpha), Chan16To8(p.red), Chan16To8(p.green), Chan16To8(p.blue)};
  }
  static PF_Pixel From(PF_PixelFloat p) {
    auto c = [](float v) { return static_cast<A_u_char>(ChanFToInt(v, 255.0f)); };
    return PF_Pixel{c(p.alpha), c(p.red), c(p.green), c(p.blue)};
  }
};

template <>
struct PixelConvert<PF_Pixel16> {
  static PF_Pixel16 From(PF_Pixel p) {
    return PF_Pixel16{Chan8To16(p.alpha), Chan8To16(p.red), Chan8To16(p.green), Chan8To16(p.blue)};
  }
  static PF_Pixel16 From(PF_Pixel16 p) { return p; }
  static PF_Pixel16 From(PF_PixelFloat p) {
    auto c = [](float v) { return static_cast<A_u_short>(ChanFToInt(v, 32768.0f)); };
    return PF_Pixel16{c(p.alpha), c(p.red), c(p.green), c(p.blue)};
  }
};

template <>
struct PixelConvert<PF_PixelFloat> {
  static PF_PixelFloat From(PF_Pixel p) {
    return PF_PixelFloat{Chan8ToF(p.alpha), Chan8ToF(p.red), Chan8ToF(p.green), Chan8ToF(p.blue)};
  }
  static PF_PixelFloat From(PF_Pixel16 p) {
    return PF_PixelFloat{Chan16ToF(p.alpha), Chan16ToF(p.red), Chan16ToF(p.green),
                         Chan16ToF(p.blue)};
  }
  static PF_PixelFloat From(PF_PixelFloat p) { return p; }
};

inline PF_Pixel CompOver(PF_Pixel d, PF_Pixel s) { return CompOver8(d, s); }
inline PF_Pixel16 CompOver(PF_Pixel16 d, PF_Pixel16 s) { return CompOver16(d, s); }
inline PF_PixelFloat CompOver(PF_PixelFloat d, PF_PixelFloat s) { return CompOverFloat(d, s); }

}  // namespace ostra
