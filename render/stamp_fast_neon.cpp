// NEON kernels of the fast stamp (AArch64, where NEON is always present).
#include <cstdint>

#include "render/stamp_fast.h"

namespace ostra {
namespace {

// DivRound255 below relies on t = x + 128, (t + (t >> 8)) >> 8 being x / 255
// rounded for every x <= 255 * 255. Checked on every build, in slices to stay
// inside the compilers' constant-evaluation step limits.
constexpr bool DivRound255Exact(std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t x = from; x < to; ++x) {
    const std::uint32_t t = x + 128u;
    if ((t + (t >> 8)) >> 8 != (2 * x + 255u) / 510u) return false;
  }
  return true;
}
static_assert(DivRound255Exact(0, 8192) && DivRound255Exact(8192, 16384) &&
              DivRound255Exact(16384, 24576) && DivRound255Exact(24576, 32768));
static_assert(DivRound255Exact(32768, 40960) && DivRound255Exact(40960, 49152) &&
              DivRound255Exact(49152, 57344) && DivRound255Exact(57344, 255u * 255u + 1u));

}  // namespace
}  // namespace ostra

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>

#include "render/pixel.h"

namespace ostra {
namespace {

void CoordsNeon(const SpanCoords& c, std::int32_t dx0, std::int32_t n, std::int32_t* sx,
                std::int32_t* sy) {
  const ReciprocalSampling r = MakeReciprocalSampling(c);
  const float32x4_t cs = vdupq_n_f32(c.cs), sn = vdupq_n_f32(c.sn);
  const float32x4_t sndy = vdupq_n_f32(c.sndy), csdy = vdupq_n_f32(c.csdy);
  const float32x4_t fhalf = vdupq_n_f32(c.fhalf), fsize = vdupq_n_f32(c.fsize);
  const float32x4_t fw = vdupq_n_f32(c.fw), fh = vdupq_n_f32(c.fh);
  const float32x4_t rsize = vdupq_n_f32(r.rsize);
  const int32x4_t wmax = vdupq_n_s32(c.wmax), hmax = vdupq_n_s32(c.hmax);
  const std::int32_t lane_init[4] = {0, 1, 2, 3};
  const int32x4_t lanes = vld1q_s32(lane_init);
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const float32x4_t dx = vcvtq_f32_s32(vaddq_s32(vdupq_n_s32(dx0 + i), lanes));
    // Separate multiplies and adds (no fused multiply-add), as the plain
    // path; by the reciprocal where it is exact (see ReciprocalSampling).
    const float32x4_t nu = vaddq_f32(vaddq_f32(vmulq_f32(cs, dx), sndy), fhalf);
    const float32x4_t nv = vaddq_f32(vsubq_f32(csdy, vmulq_f32(sn, dx)), fhalf);
    const float32x4_t u = r.exact ? vmulq_f32(nu, rsize) : vdivq_f32(nu, fsize);
    const float32x4_t v = r.exact ? vmulq_f32(nv, rsize) : vdivq_f32(nv, fsize);
    // Truncating conversions; u and v lie in [0, 1), so only the upper clamp bites.
    vst1q_s32(sx + i, vminq_s32(vcvtq_s32_f32(vmulq_f32(u, fw)), wmax));
    vst1q_s32(sy + i, vminq_s32(vcvtq_s32_f32(vmulq_f32(v, fh)), hmax));
  }
  for (; i < n; ++i) SpanPixelCoords(c, static_cast<float>(dx0 + i), sx + i, sy + i);
}

// x / 255 rounded, for x <= 255 * 255: t = x + 128, (t + (t >> 8)) >> 8
// (no ties: 255 is odd).
inline uint16x8_t DivRound255(uint16x8_t x) {
  const uint16x8_t t = vaddq_u16(x, vdupq_n_u16(128));
  return vshrq_n_u16(vaddq_u16(t, vshrq_n_u16(t, 8)), 8);
}

// CompOver8 on four pixels whose destination alpha is 255: the reduced
// formula (s * a + d * (255 - a)) / 255 rounded, alpha 255; it also gives dst
// for a = 0 and src for a = 255.
inline uint8x16_t Over8OpaqueDst4(uint8x16_t s, uint8x16_t d) {
  static const std::uint8_t kAlpha[16] = {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12};
  const uint8x16_t a = vqtbl1q_u8(s, vld1q_u8(kAlpha));
  const uint8x16_t inv = vmvnq_u8(a);  // 255 - a
  const uint16x8_t lo =
      vmlal_u8(vmull_u8(vget_low_u8(s), vget_low_u8(a)), vget_low_u8(d), vget_low_u8(inv));
  const uint16x8_t hi = vmlal_high_u8(vmull_high_u8(s, a), d, inv);
  const uint8x16_t r = vcombine_u8(vmovn_u16(DivRound255(lo)), vmovn_u16(DivRound255(hi)));
  return vorrq_u8(r, vreinterpretq_u8_u32(vdupq_n_u32(0xFF)));
}

// Four pixels at a time: runs of opaque or transparent sprite pixels are a
// copy or nothing, an opaque destination takes the vector operator, any
// other the scalar one pixel by pixel.
void Over8Neon(Pixel8* dst, const Pixel8* src, std::int32_t n) {
  std::int32_t i = 0;
  const uint32x4_t alpha_mask = vdupq_n_u32(0xFF);
  for (; i + 4 <= n; i += 4) {
    const uint8x16_t s = vld1q_u8(reinterpret_cast<const std::uint8_t*>(src + i));
    const uint32x4_t alpha = vandq_u32(vreinterpretq_u32_u8(s), alpha_mask);
    if (vminvq_u32(alpha) == 0xFF) {
      vst1q_u8(reinterpret_cast<std::uint8_t*>(dst + i), s);
      continue;
    }
    if (vmaxvq_u32(alpha) == 0) continue;
    const uint8x16_t d = vld1q_u8(reinterpret_cast<const std::uint8_t*>(dst + i));
    if (vminvq_u32(vandq_u32(vreinterpretq_u32_u8(d), alpha_mask)) == 0xFF) {
      vst1q_u8(reinterpret_cast<std::uint8_t*>(dst + i), Over8OpaqueDst4(s, d));
      continue;
    }
    for (std::int32_t j = i; j < i + 4; ++j) dst[j] = CompOver8(dst[j], src[j]);
  }
  for (; i < n; ++i) dst[i] = CompOver8(dst[i], src[i]);
}

// CompOver16 on two pixels whose destination alpha is at least 32768:
// (s * a + d * (32768 - a) + 16384) >> 15 (a rounding narrowing shift of
// the 32-bit sum, below 2^31), alpha 32768; a = 0 keeps d, a >= 32768 gives s.
inline uint16x8_t Over16OpaqueDst2(uint16x8_t s, uint16x8_t d) {
  static const std::uint8_t kAlpha[16] = {0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9};
  static const std::uint16_t kAlphaLane[8] = {0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0};
  const uint16x8_t k32768 = vdupq_n_u16(0x8000);
  const uint16x8_t a = vreinterpretq_u16_u8(vqtbl1q_u8(vreinterpretq_u8_u16(s), vld1q_u8(kAlpha)));
  const uint16x8_t inv = vsubq_u16(k32768, a);
  const uint32x4_t lo =
      vmlal_u16(vmull_u16(vget_low_u16(s), vget_low_u16(a)), vget_low_u16(d), vget_low_u16(inv));
  const uint32x4_t hi = vmlal_high_u16(vmull_high_u16(s, a), d, inv);
  uint16x8_t v = vcombine_u16(vrshrn_n_u32(lo, 15), vrshrn_n_u32(hi, 15));
  v = vbslq_u16(vld1q_u16(kAlphaLane), k32768, v);
  v = vbslq_u16(vcgeq_u16(a, k32768), s, v);
  return vbslq_u16(vceqzq_u16(a), d, v);
}

// CompOver16 on the two pixels at dst from s: an opaque destination (both
// alpha words at least 32768) takes the vector operator, any other the
// scalar one.
inline void Over16Pair(Pixel16* dst, uint16x8_t s) {
  const uint16x8_t d = vld1q_u16(&dst->alpha);
  // Alpha words are the low words of the 64-bit lanes.
  const uint64x2_t low_alpha =
      vcltq_u64(vandq_u64(vreinterpretq_u64_u16(d), vdupq_n_u64(0xFFFF)), vdupq_n_u64(0x8000));
  if (vmaxvq_u32(vreinterpretq_u32_u64(low_alpha)) == 0)
    return vst1q_u16(&dst->alpha, Over16OpaqueDst2(s, d));
  Pixel16 sp[2];
  vst1q_u16(&sp[0].alpha, s);
  dst[0] = CompOver16(dst[0], sp[0]);
  dst[1] = CompOver16(dst[1], sp[1]);
}

void Over16Neon(Pixel16* dst, const Pixel16* src, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 2 <= n; i += 2) Over16Pair(dst + i, vld1q_u16(&src[i].alpha));
  for (; i < n; ++i) dst[i] = CompOver16(dst[i], src[i]);
}

// CompOverFloat on the pixel at dst from s (the operator's order; multiplies
// and adds kept separate), without the division over a destination of alpha
// 1 or more.
inline void OverFloat1(PixelFloat* dst, float32x4_t s) {
  const float32x4_t zero = vdupq_n_f32(0.0f), one = vdupq_n_f32(1.0f);
  auto clamp = [zero, one](float32x4_t raw) {
    return vbslq_f32(vcgtq_f32(raw, zero), vminq_f32(raw, one), zero);
  };
  const float32x4_t d = vld1q_f32(&dst->alpha);
  const float32x4_t a = clamp(vdupq_laneq_f32(s, 0));
  float32x4_t r;
  if (vgetq_lane_f32(d, 0) >= 1.0f) {
    // Destination alpha 1: out.alpha is exactly 1 (see CompOverFloat), the
    // division by it the identity.
    r = vaddq_f32(vmulq_f32(s, a), vmulq_f32(d, vsubq_f32(one, a)));
    r = vsetq_lane_f32(1.0f, r, 0);
  } else {
    const float32x4_t w = vmulq_f32(clamp(vdupq_laneq_f32(d, 0)), vsubq_f32(one, a));
    const float32x4_t oa = vaddq_f32(a, w);
    r = vdivq_f32(vaddq_f32(vmulq_f32(s, a), vmulq_f32(d, w)), oa);
    r = vsetq_lane_f32(vgetq_lane_f32(oa, 0), r, 0);
  }
  r = vbslq_f32(vceqq_f32(a, one), s, r);
  vst1q_f32(&dst->alpha, vbslq_f32(vceqq_f32(a, zero), d, r));
}

void OverFloatNeon(PixelFloat* dst, const PixelFloat* src, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) OverFloat1(dst + i, vld1q_f32(&src[i].alpha));
}

// The fused deep spans: sprite coordinates a chunk at a time (kept in L1),
// then each sprite pixel loaded from its place straight into the operator,
// with no buffer of sprite pixels between. draw(dst, sx, sy, m) composites
// the m pixels of a chunk.
template <typename Pixel, typename Draw>
void FusedChunks(const SpanCoords& c, Pixel* dst, std::int32_t dx0, std::int32_t n, Draw draw) {
  constexpr std::int32_t kChunk = 64;
  std::int32_t sx[kChunk], sy[kChunk];
  for (std::int32_t i = 0; i < n; i += kChunk) {
    const std::int32_t m = n - i < kChunk ? n - i : kChunk;
    CoordsNeon(c, dx0 + i, m, sx, sy);
    draw(dst + i, sx, sy, m);
  }
}

void Span16Neon(const SpanCoords& c, const World& sprite, Pixel16* dst, std::int32_t dx0,
                std::int32_t n) {
  FusedChunks(
      c, dst, dx0, n,
      [&sprite](Pixel16* d, const std::int32_t* sx, const std::int32_t* sy, std::int32_t m) {
        auto at = [&](std::int32_t j) { return PixelAt<Pixel16>(sprite, sx[j], sy[j]); };
        std::int32_t j = 0;
        for (; j + 2 <= m; j += 2)
          Over16Pair(d + j, vcombine_u16(vld1_u16(&at(j)->alpha), vld1_u16(&at(j + 1)->alpha)));
        for (; j < m; ++j) d[j] = CompOver16(d[j], *at(j));
      });
}

void SpanFloatNeon(const SpanCoords& c, const World& sprite, PixelFloat* dst, std::int32_t dx0,
                   std::int32_t n) {
  FusedChunks(
      c, dst, dx0, n,
      [&sprite](PixelFloat* d, const std::int32_t* sx, const std::int32_t* sy, std::int32_t m) {
        for (std::int32_t j = 0; j < m; ++j)
          OverFloat1(d + j, vld1q_f32(&PixelAt<PixelFloat>(sprite, sx[j], sy[j])->alpha));
      });
}

}  // namespace

const StampKernels* NeonKernels() {
  static constexpr StampKernels k{"neon",         &CoordsNeon, &Over8Neon,  &Over16Neon,
                                  &OverFloatNeon, nullptr,     &Span16Neon, &SpanFloatNeon,
                                  nullptr,        nullptr,     nullptr};
  return &k;
}

}  // namespace ostra

#else

namespace ostra {
const StampKernels* NeonKernels() { return nullptr; }
}  // namespace ostra

#endif
