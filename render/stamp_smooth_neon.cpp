// NEON sampler of the smooth stamp: the arithmetic four samples at a time,
// the sprite pixels read one by one. Comparisons and selects stand in for
// min and max, whose NaN rules differ from the scalar code's.
#include "render/stamp_smooth_kernels.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>

#include <cstring>

namespace ostra {
namespace {

struct Acc4 {
  float32x4_t a, r, g, b;
};

// x > c ? x : c (NaN gives c) and x < c ? x : c.
inline float32x4_t AtLeast(float32x4_t x, float32x4_t c) {
  return vbslq_f32(vcgtq_f32(x, c), x, c);
}
inline float32x4_t AtMost(float32x4_t x, float32x4_t c) { return vbslq_f32(vcltq_f32(x, c), x, c); }

// floor(clamp(*s, -1e9, 1e9)) as SmoothFloor computes it; *s is clamped.
inline int32x4_t Floor4(float32x4_t* s) {
  const float32x4_t c = AtMost(AtLeast(*s, vdupq_n_f32(-1e9f)), vdupq_n_f32(1e9f));
  *s = c;
  const int32x4_t i = vcvtq_s32_f32(c);
  const uint32x4_t above = vcgtq_f32(vcvtq_f32_s32(i), c);
  return vaddq_s32(i, vreinterpretq_s32_u32(above));  // -1 where above
}

inline Acc4 Unpack4(uint32x4_t p) {
  const uint32x4_t ff = vdupq_n_u32(0xFF);
  return Acc4{vcvtq_f32_u32(vandq_u32(p, ff)), vcvtq_f32_u32(vandq_u32(vshrq_n_u32(p, 8), ff)),
              vcvtq_f32_u32(vandq_u32(vshrq_n_u32(p, 16), ff)), vcvtq_f32_u32(vshrq_n_u32(p, 24))};
}

inline float32x4_t Sum4(float32x4_t w0, float32x4_t w1, float32x4_t w2, float32x4_t w3,
                        float32x4_t c0, float32x4_t c1, float32x4_t c2, float32x4_t c3) {
  return vaddq_f32(vaddq_f32(vaddq_f32(vmulq_f32(w0, c0), vmulq_f32(w1, c1)), vmulq_f32(w2, c2)),
                   vmulq_f32(w3, c3));
}

// SmoothSampleLevel<PF_Pixel> for four samples.
inline Acc4 SampleLevel4(const SmoothLevel& lv, float32x4_t u, float32x4_t v) {
  const float32x4_t half = vdupq_n_f32(0.5f), one = vdupq_n_f32(1.0f);
  float32x4_t s = vsubq_f32(vmulq_f32(u, vdupq_n_f32(lv.kx)), half);
  float32x4_t t = vsubq_f32(vmulq_f32(v, vdupq_n_f32(lv.ky)), half);
  const int32x4_t i0 = Floor4(&s), j0 = Floor4(&t);
  const float32x4_t fx = vsubq_f32(s, vcvtq_f32_s32(i0));
  const float32x4_t fy = vsubq_f32(t, vcvtq_f32_s32(j0));
  const float32x4_t gx = vsubq_f32(one, fx), gy = vsubq_f32(one, fy);
  std::int32_t is[4], js[4];
  vst1q_s32(is, i0);
  vst1q_s32(js, j0);
  std::uint32_t q[4][4];
  for (int k = 0; k < 4; ++k) {
    q[0][k] = SmoothTexelBits(lv.world, is[k], js[k]);
    q[1][k] = SmoothTexelBits(lv.world, is[k] + 1, js[k]);
    q[2][k] = SmoothTexelBits(lv.world, is[k], js[k] + 1);
    q[3][k] = SmoothTexelBits(lv.world, is[k] + 1, js[k] + 1);
  }
  const Acc4 p0 = Unpack4(vld1q_u32(q[0])), p1 = Unpack4(vld1q_u32(q[1]));
  const Acc4 p2 = Unpack4(vld1q_u32(q[2])), p3 = Unpack4(vld1q_u32(q[3]));
  const float32x4_t w0 = vmulq_f32(vmulq_f32(gx, gy), p0.a);
  const float32x4_t w1 = vmulq_f32(vmulq_f32(fx, gy), p1.a);
  const float32x4_t w2 = vmulq_f32(vmulq_f32(gx, fy), p2.a);
  const float32x4_t w3 = vmulq_f32(vmulq_f32(fx, fy), p3.a);
  return Acc4{
      vaddq_f32(vaddq_f32(vaddq_f32(w0, w1), w2), w3), Sum4(w0, w1, w2, w3, p0.r, p1.r, p2.r, p3.r),
      Sum4(w0, w1, w2, w3, p0.g, p1.g, p2.g, p3.g), Sum4(w0, w1, w2, w3, p0.b, p1.b, p2.b, p3.b)};
}

// SmoothOut<PF_Pixel, PF_Pixel>::Chan of four values (the scale is 1).
inline uint32x4_t Chan4(float32x4_t x) {
  const float32x4_t c = AtMost(AtLeast(x, vdupq_n_f32(0.0f)), vdupq_n_f32(255.0f));
  return vreinterpretq_u32_s32(vcvtq_s32_f32(vaddq_f32(c, vdupq_n_f32(0.5f))));
}

void Sample8Neon(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0, std::int32_t n,
                 PF_Pixel* out) {
  const float32x4_t cs = vdupq_n_f32(r.cs), sn = vdupq_n_f32(r.sn);
  const float32x4_t sndy = vdupq_n_f32(r.sndy), csdy = vdupq_n_f32(r.csdy);
  const float32x4_t fhalf = vdupq_n_f32(r.fhalf), fsize = vdupq_n_f32(r.fsize);
  const float32x4_t fhalf_v = vdupq_n_f32(r.fhalf_v), fsize_v = vdupq_n_f32(r.fsize_v);
  const std::int32_t lane_init[4] = {0, 1, 2, 3};
  const int32x4_t lanes = vld1q_s32(lane_init);
  const float32x4_t m = vdupq_n_f32(src.one_minus_t), tt = vdupq_n_f32(src.t);
  const bool two = src.levels == 2;
  static_assert(SmoothOut<PF_Pixel, PF_Pixel>::kScale == 1.0f);
  for (std::int32_t i = 0; i < n; i += 4) {
    const float32x4_t dx =
        vaddq_f32(vcvtq_f32_s32(vaddq_s32(vdupq_n_s32(dx0 + i), lanes)), vdupq_n_f32(0.5f));
    const float32x4_t u = vdivq_f32(vaddq_f32(vaddq_f32(vmulq_f32(cs, dx), sndy), fhalf), fsize);
    const float32x4_t v =
        vdivq_f32(vaddq_f32(vsubq_f32(csdy, vmulq_f32(sn, dx)), fhalf_v), fsize_v);
    Acc4 c = SampleLevel4(src.level[0], u, v);
    if (two) {
      const Acc4 d = SampleLevel4(src.level[1], u, v);
      c = Acc4{vaddq_f32(vmulq_f32(c.a, m), vmulq_f32(d.a, tt)),
               vaddq_f32(vmulq_f32(c.r, m), vmulq_f32(d.r, tt)),
               vaddq_f32(vmulq_f32(c.g, m), vmulq_f32(d.g, tt)),
               vaddq_f32(vmulq_f32(c.b, m), vmulq_f32(d.b, tt))};
    }
    const uint32x4_t keep = vcgtq_f32(c.a, vdupq_n_f32(0.0f));
    const float32x4_t inv = vdivq_f32(vdupq_n_f32(1.0f), c.a);
    const uint32x4_t px =
        vorrq_u32(vorrq_u32(Chan4(c.a), vshlq_n_u32(Chan4(vmulq_f32(c.r, inv)), 8)),
                  vorrq_u32(vshlq_n_u32(Chan4(vmulq_f32(c.g, inv)), 16),
                            vshlq_n_u32(Chan4(vmulq_f32(c.b, inv)), 24)));
    std::uint32_t res[4];
    vst1q_u32(res, vandq_u32(px, keep));
    const std::int32_t m4 = n - i < 4 ? n - i : 4;
    std::memcpy(out + i, res, static_cast<std::size_t>(m4) * sizeof(PF_Pixel));
  }
}

}  // namespace

const SmoothKernels* SmoothNeonKernels() {
  static constexpr SmoothKernels k{"neon", &Sample8Neon, nullptr, nullptr};
  return &k;
}

}  // namespace ostra

#else

namespace ostra {
const SmoothKernels* SmoothNeonKernels() { return nullptr; }
}  // namespace ostra

#endif
