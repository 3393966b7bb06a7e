// NEON kernels of the fast stamp (AArch64, where NEON is always present).
#include "render/stamp_fast.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>

#include "render/pixel.h"

namespace ostra {
namespace {

void CoordsNeon(const SpanCoords& c, std::int32_t dx0, std::int32_t n, std::int32_t* sx,
                std::int32_t* sy) {
  const float32x4_t cs = vdupq_n_f32(c.cs), sn = vdupq_n_f32(c.sn);
  const float32x4_t sndy = vdupq_n_f32(c.sndy), csdy = vdupq_n_f32(c.csdy);
  const float32x4_t fhalf = vdupq_n_f32(c.fhalf), fsize = vdupq_n_f32(c.fsize);
  const float32x4_t fw = vdupq_n_f32(c.fw), fh = vdupq_n_f32(c.fh);
  const int32x4_t wmax = vdupq_n_s32(c.wmax), hmax = vdupq_n_s32(c.hmax);
  const std::int32_t lane_init[4] = {0, 1, 2, 3};
  const int32x4_t lanes = vld1q_s32(lane_init);
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const float32x4_t dx = vcvtq_f32_s32(vaddq_s32(vdupq_n_s32(dx0 + i), lanes));
    // Separate multiplies and adds (no fused multiply-add), as the plain path.
    const float32x4_t u = vdivq_f32(vaddq_f32(vaddq_f32(vmulq_f32(cs, dx), sndy), fhalf), fsize);
    const float32x4_t v = vdivq_f32(vaddq_f32(vsubq_f32(csdy, vmulq_f32(sn, dx)), fhalf), fsize);
    // Truncating conversions; u and v lie in [0, 1), so only the upper clamp bites.
    vst1q_s32(sx + i, vminq_s32(vcvtq_s32_f32(vmulq_f32(u, fw)), wmax));
    vst1q_s32(sy + i, vminq_s32(vcvtq_s32_f32(vmulq_f32(v, fh)), hmax));
  }
  for (; i < n; ++i) SpanPixelCoords(c, static_cast<float>(dx0 + i), sx + i, sy + i);
}

// n / 255 for n <= 255 * 255: (n + 1 + (n >> 8)) >> 8, exact in that range.
inline uint16x8_t Div255(uint16x8_t n) {
  return vshrq_n_u16(vaddq_u16(vaddq_u16(n, vdupq_n_u16(1)), vshrq_n_u16(n, 8)), 8);
}

// CompOver8 on four pixels.
inline uint8x16_t Over8x4(uint8x16_t s, uint8x16_t d) {
  static const std::uint8_t kAlpha[16] = {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12};
  const uint8x16_t a = vqtbl1q_u8(s, vld1q_u8(kAlpha));
  const uint8x16_t inv = vmvnq_u8(a);  // 255 - a
  const uint16x8_t lo =
      vaddw_u8(Div255(vmull_u8(vget_low_u8(d), vget_low_u8(inv))), vget_low_u8(s));
  const uint16x8_t hi = vaddw_u8(Div255(vmull_high_u8(d, inv)), vget_high_u8(s));
  const uint8x16_t r = vcombine_u8(vqmovn_u16(lo), vqmovn_u16(hi));  // saturate at 255
  return vbslq_u8(vceqzq_u8(a), d, r);                               // transparent source: keep dst
}

void Over8Neon(PF_Pixel* dst, const PF_Pixel* src, std::int32_t n) {
  std::int32_t i = 0;
  const uint32x4_t alpha_mask = vdupq_n_u32(0xFF);
  for (; i + 4 <= n; i += 4) {
    const uint8x16_t s = vld1q_u8(reinterpret_cast<const std::uint8_t*>(src + i));
    // Runs of opaque or transparent sprite pixels are a copy or nothing.
    const uint32x4_t alpha = vandq_u32(vreinterpretq_u32_u8(s), alpha_mask);
    if (vminvq_u32(alpha) == 0xFF) {
      vst1q_u8(reinterpret_cast<std::uint8_t*>(dst + i), s);
      continue;
    }
    if (vmaxvq_u32(alpha) == 0) continue;
    const uint8x16_t d = vld1q_u8(reinterpret_cast<const std::uint8_t*>(dst + i));
    vst1q_u8(reinterpret_cast<std::uint8_t*>(dst + i), Over8x4(s, d));
  }
  for (; i < n; ++i) dst[i] = CompOver8(dst[i], src[i]);
}

// CompOver16 on two pixels: out = s + d * (32768 - a) / 32768, saturating
// at 32768; a = 0 keeps d, a >= 32768 gives s.
inline uint16x8_t Over16x2(uint16x8_t s, uint16x8_t d) {
  static const std::uint8_t kAlpha[16] = {0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9};
  const uint16x8_t k32768 = vdupq_n_u16(0x8000);
  const uint16x8_t a = vreinterpretq_u16_u8(vqtbl1q_u8(vreinterpretq_u8_u16(s), vld1q_u8(kAlpha)));
  const uint16x8_t inv = vsubq_u16(k32768, a);
  // d * inv < 2^31: the shifted product fits 16 bits.
  const uint16x8_t q = vcombine_u16(vshrn_n_u32(vmull_u16(vget_low_u16(d), vget_low_u16(inv)), 15),
                                    vshrn_n_u32(vmull_high_u16(d, inv), 15));
  uint16x8_t v = vminq_u16(vqaddq_u16(s, q), k32768);
  v = vbslq_u16(vcgeq_u16(a, k32768), s, v);
  return vbslq_u16(vceqzq_u16(a), d, v);
}

void Over16Neon(PF_Pixel16* dst, const PF_Pixel16* src, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const uint16x8_t s = vld1q_u16(&src[i].alpha);
    const uint16x8_t d = vld1q_u16(&dst[i].alpha);
    vst1q_u16(&dst[i].alpha, Over16x2(s, d));
  }
  for (; i < n; ++i) dst[i] = CompOver16(dst[i], src[i]);
}

// CompOverFloat on one pixel: a = s.alpha clamped to [0, 1] (NaN as 0),
// out = s + d * (1 - a), multiply and add kept separate.
void OverFloatNeon(PF_PixelFloat* dst, const PF_PixelFloat* src, std::int32_t n) {
  const float32x4_t zero = vdupq_n_f32(0.0f), one = vdupq_n_f32(1.0f);
  for (std::int32_t i = 0; i < n; ++i) {
    const float32x4_t s = vld1q_f32(&src[i].alpha);
    const float32x4_t d = vld1q_f32(&dst[i].alpha);
    const float32x4_t raw = vdupq_laneq_f32(s, 0);
    const float32x4_t a = vbslq_f32(vcgtq_f32(raw, zero), vminq_f32(raw, one), zero);
    float32x4_t r = vaddq_f32(s, vmulq_f32(d, vsubq_f32(one, a)));
    r = vbslq_f32(vceqq_f32(a, one), s, r);
    vst1q_f32(&dst[i].alpha, vbslq_f32(vceqq_f32(a, zero), d, r));
  }
}

}  // namespace

const StampKernels* NeonKernels() {
  static constexpr StampKernels k{"neon",      &CoordsNeon,    &Over8Neon,
                                  &Over16Neon, &OverFloatNeon, nullptr};
  return &k;
}

}  // namespace ostra

#else

namespace ostra {
const StampKernels* NeonKernels() { return nullptr; }
}  // namespace ostra

#endif
