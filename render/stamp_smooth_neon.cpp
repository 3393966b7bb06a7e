// NEON sampler of the smooth stamp: Smooth8SampleAt four samples at a time,
// each sample's four texels weighted by widening multiply-adds.
#include "render/stamp_smooth_kernels.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>

#include <cstring>

namespace ostra {
namespace {

// The positions of four pixels along one axis of a level (see
// Smooth8Axis) in 32-bit lanes, and their change to the next four.
struct Axis4 {
  int32x4_t p, step, max;
};

inline Axis4 AxisOf4(const Smooth8Axis& a, std::int64_t j0) {
  const auto p = static_cast<std::int32_t>(a.p0 + j0 * a.dp);
  const auto dp = static_cast<std::int32_t>(a.dp);
  const std::int32_t lanes[4] = {p, p + dp, p + 2 * dp, p + 3 * dp};
  return Axis4{vld1q_s32(lanes), vdupq_n_s32(4 * dp), vdupq_n_s32(a.max)};
}

// Smooth8Step of the axis' four pixels (shift as a negative left shift);
// then on to the next four.
inline uint32x4_t Steps4(Axis4* a, int32x4_t shift) {
  const int32x4_t p = vshlq_s32(a->p, shift);
  a->p = vaddq_s32(a->p, a->step);
  return vreinterpretq_u32_s32(vminq_s32(vmaxq_s32(p, vdupq_n_s32(0)), a->max));
}

// A level's positions for a run.
struct Level4 {
  Axis4 u, v;
  int32x4_t shift;
};

inline Level4 LevelOf4(const Smooth8Rows& pos, std::int64_t j0) {
  return Level4{AxisOf4(pos.u, j0), AxisOf4(pos.v, j0), vdupq_n_s32(-pos.shift)};
}

// Smooth8Level of four samples, the channels gathered: x.val[0] the four
// alpha sums, x.val[1..3] the colours.
inline uint32x4x4_t Sums4(const SmoothLevel& lv, Level4* pos) {
  const uint32x4_t s = Steps4(&pos->u, pos->shift), t = Steps4(&pos->v, pos->shift);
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
  const std::uint8_t* base = lv.table.origin;
  const std::ptrdiff_t rb = lv.table.rowbytes;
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
                 Pixel8* out) {
  if (!Smooth8RunFits32(src, r, dx0, std::int64_t{dx0} + n - 1))
    return SmoothSample8Scalar(src, r, dx0, n, out);
  Level4 l0 = LevelOf4(r.pos[0], dx0), l1 = src.levels == 2 ? LevelOf4(r.pos[1], dx0) : l0;
  const uint32x4_t m = vdupq_n_u32(static_cast<std::uint32_t>(128 - src.t128));
  const uint32x4_t tt = vdupq_n_u32(static_cast<std::uint32_t>(src.t128));
  const bool two = src.levels == 2;
  static_assert(SmoothOut<Pixel8, Pixel8>::kScale == 1.0f);
  for (std::int32_t i = 0; i < n; i += 4) {
    uint32x4x4_t x = Sums4(src.level[0], &l0);
    if (two) {
      const uint32x4x4_t y = Sums4(src.level[1], &l1);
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
    std::memcpy(out + i, res, static_cast<std::size_t>(m4) * sizeof(Pixel8));
  }
}

}  // namespace

const SmoothKernels* SmoothNeonKernels() {
  static constexpr SmoothKernels k{"neon", &Sample8Neon, nullptr, nullptr, nullptr, nullptr};
  return &k;
}

}  // namespace ostra

#else

namespace ostra {
const SmoothKernels* SmoothNeonKernels() { return nullptr; }
}  // namespace ostra

#endif
