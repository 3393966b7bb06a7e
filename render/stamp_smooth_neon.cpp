// NEON sampler of the smooth stamp: Smooth8SampleAt four samples at a time,
// each sample's four texels weighted by widening multiply-adds.
// Comparisons and selects stand in for min and max, whose NaN rules differ
// from the scalar code's.
#include "render/stamp_smooth_kernels.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>

#include <cstring>

namespace ostra {
namespace {

// x > c ? x : c (NaN gives c) and x < c ? x : c.
inline float32x4_t AtLeast(float32x4_t x, float32x4_t c) {
  return vbslq_f32(vcgtq_f32(x, c), x, c);
}
inline float32x4_t AtMost(float32x4_t x, float32x4_t c) { return vbslq_f32(vcltq_f32(x, c), x, c); }

// Smooth8Step of four numerators.
inline uint32x4_t Step4(float32x4_t n, float scale, float max) {
  const float32x4_t p = vaddq_f32(vmulq_f32(n, vdupq_n_f32(scale)), vdupq_n_f32(192.0f));
  return vcvtq_u32_f32(AtMost(AtLeast(p, vdupq_n_f32(0.0f)), vdupq_n_f32(max)));
}

// Smooth8Level of four samples, the channels gathered: x.val[0] the four
// alpha sums, x.val[1..3] the colours.
inline uint32x4x4_t Sums4(const SmoothLevel& lv, const SmoothRow& r, float32x4_t nu,
                          float32x4_t nv) {
  const uint32x4_t s = Step4(nu, Smooth8Scale(lv.kx, r.fsize), lv.pm.smax);
  const uint32x4_t t = Step4(nv, Smooth8Scale(lv.ky, r.fsize_v), lv.pm.tmax);
  const uint32x4_t m127 = vdupq_n_u32(127), k128 = vdupq_n_u32(128);
  const uint32x4_t fx = vandq_u32(s, m127), fy = vandq_u32(t, m127);
  const uint32x4_t gx = vsubq_u32(k128, fx), gy = vsubq_u32(k128, fy);
  std::uint32_t w[4][4], ss[4], ts[4];
  vst1q_u32(w[0], vmulq_u32(gx, gy));
  vst1q_u32(w[1], vmulq_u32(fx, gy));
  vst1q_u32(w[2], vmulq_u32(gx, fy));
  vst1q_u32(w[3], vmulq_u32(fx, fy));
  vst1q_u32(ss, vshrq_n_u32(s, 7));
  vst1q_u32(ts, vshrq_n_u32(t, 7));
  const std::uint8_t* base = lv.pm.origin;
  const std::ptrdiff_t rb = lv.pm.rowbytes;
  std::uint32_t sums[16];
  for (int k = 0; k < 4; ++k) {
    const std::uint8_t* a =
        base + static_cast<std::ptrdiff_t>(ts[k]) * rb + static_cast<std::ptrdiff_t>(ss[k]) * 8;
    const uint16x8_t top = vld1q_u16(reinterpret_cast<const std::uint16_t*>(a));
    const uint16x8_t bottom = vld1q_u16(reinterpret_cast<const std::uint16_t*>(a + rb));
    uint32x4_t x = vmull_n_u16(vget_low_u16(top), static_cast<std::uint16_t>(w[0][k]));
    x = vmlal_n_u16(x, vget_high_u16(top), static_cast<std::uint16_t>(w[1][k]));
    x = vmlal_n_u16(x, vget_low_u16(bottom), static_cast<std::uint16_t>(w[2][k]));
    x = vmlal_n_u16(x, vget_high_u16(bottom), static_cast<std::uint16_t>(w[3][k]));
    vst1q_u32(sums + 4 * k, x);
  }
  return vld4q_u32(sums);
}

// A colour sum times q, rounded (halves up).
inline uint32x4_t StraightChan4(uint32x4_t c, float32x4_t q) {
  return vcvtq_u32_f32(vaddq_f32(vmulq_f32(vcvtq_f32_u32(c), q), vdupq_n_f32(0.5f)));
}

void Sample8Neon(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0, std::int32_t n,
                 PF_Pixel* out) {
  const float32x4_t cs = vdupq_n_f32(r.cs), sn = vdupq_n_f32(r.sn);
  const float32x4_t sndy = vdupq_n_f32(r.sndy), csdy = vdupq_n_f32(r.csdy);
  const float32x4_t fhalf = vdupq_n_f32(r.fhalf), fhalf_v = vdupq_n_f32(r.fhalf_v);
  const std::int32_t lane_init[4] = {0, 1, 2, 3};
  const int32x4_t lanes = vld1q_s32(lane_init);
  const uint32x4_t m = vdupq_n_u32(static_cast<std::uint32_t>(128 - src.t128));
  const uint32x4_t tt = vdupq_n_u32(static_cast<std::uint32_t>(src.t128));
  const bool two = src.levels == 2;
  static_assert(SmoothOut<PF_Pixel, PF_Pixel>::kScale == 1.0f);
  for (std::int32_t i = 0; i < n; i += 4) {
    const float32x4_t dx =
        vaddq_f32(vcvtq_f32_s32(vaddq_s32(vdupq_n_s32(dx0 + i), lanes)), vdupq_n_f32(0.5f));
    const float32x4_t nu = vaddq_f32(vaddq_f32(vmulq_f32(cs, dx), sndy), fhalf);
    const float32x4_t nv = vaddq_f32(vsubq_f32(csdy, vmulq_f32(sn, dx)), fhalf_v);
    uint32x4x4_t x = Sums4(src.level[0], r, nu, nv);
    if (two) {
      const uint32x4x4_t y = Sums4(src.level[1], r, nu, nv);
      for (int k = 0; k < 4; ++k)
        x.val[k] = vaddq_u32(vmulq_u32(vshrq_n_u32(x.val[k], 7), m),
                             vmulq_u32(vshrq_n_u32(y.val[k], 7), tt));
    }
    const float32x4_t af = vcvtq_f32_u32(x.val[0]);
    const float32x4_t q = vdivq_f32(vdupq_n_f32(255.0f), af);
    const uint32x4_t alpha =
        vcvtq_u32_f32(vaddq_f32(vmulq_f32(af, vdupq_n_f32(1.0f / 2097152.0f)), vdupq_n_f32(0.5f)));
    const uint32x4_t px = vorrq_u32(vorrq_u32(alpha, vshlq_n_u32(StraightChan4(x.val[1], q), 8)),
                                    vorrq_u32(vshlq_n_u32(StraightChan4(x.val[2], q), 16),
                                              vshlq_n_u32(StraightChan4(x.val[3], q), 24)));
    std::uint32_t res[4];
    vst1q_u32(res, vandq_u32(px, vcgtq_u32(x.val[0], vdupq_n_u32(0))));
    const std::int32_t m4 = n - i < 4 ? n - i : 4;
    std::memcpy(out + i, res, static_cast<std::size_t>(m4) * sizeof(PF_Pixel));
  }
}

}  // namespace

const SmoothKernels* SmoothNeonKernels() {
  static constexpr SmoothKernels k{"neon", &Sample8Neon, nullptr, nullptr, nullptr};
  return &k;
}

}  // namespace ostra

#else

namespace ostra {
const SmoothKernels* SmoothNeonKernels() { return nullptr; }
}  // namespace ostra

#endif
