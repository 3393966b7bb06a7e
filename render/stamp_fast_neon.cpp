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
    const float32x4_t u =
        vdivq_f32(vaddq_f32(vaddq_f32(vmulq_f32(cs, dx), sndy), fhalf), fsize);
    const float32x4_t v =
        vdivq_f32(vaddq_f32(vsubq_f32(csdy, vmulq_f32(sn, dx)), fhalf), fsize);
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
  const uint16x8_t lo = vaddw_u8(Div255(vmull_u8(vget_low_u8(d), vget_low_u8(inv))),
                                 vget_low_u8(s));
  const uint16x8_t hi = vaddw_u8(Div255(vmull_high_u8(d, inv)), vget_high_u8(s));
  const uint8x16_t r = vcombine_u8(vqmovn_u16(lo), vqmovn_u16(hi));  // saturate at 255
  return vbslq_u8(vceqzq_u8(a), d, r);  // transparent source: keep dst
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

}  // namespace

const StampKernels* NeonKernels() {
  static constexpr StampKernels k{"neon", &CoordsNeon, &Over8Neon, nullptr};
  return &k;
}

}  // namespace ostra

#else

namespace ostra {
const StampKernels* NeonKernels() { return nullptr; }
}  // namespace ostra

#endif
