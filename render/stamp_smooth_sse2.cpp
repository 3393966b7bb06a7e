// SSE2 sampler of the smooth stamp: Smooth8SampleAt four samples at a time,
// each sample's two table rows read as two 16-byte loads and weighted by
// madd.
#include "render/stamp_smooth_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

namespace ostra {
namespace {

// The positions of four pixels along one axis of a level (see
// Smooth8Axis) in 32-bit lanes, and their change to the next four.
struct Axis4 {
  __m128i p, step, max;
};

inline Axis4 AxisOf4(const Smooth8Axis& a, std::int64_t j0) {
  const auto p = static_cast<std::int32_t>(a.p0 + j0 * a.dp);
  const auto dp = static_cast<std::int32_t>(a.dp);
  return Axis4{_mm_setr_epi32(p, p + dp, p + 2 * dp, p + 3 * dp), _mm_set1_epi32(4 * dp),
               _mm_set1_epi32(a.max)};
}

// Smooth8Step of the axis' four pixels (SSE2 has no 32-bit minimum and
// maximum: by comparisons); then on to the next four.
inline __m128i Steps4(Axis4* a, __m128i shift) {
  __m128i p = _mm_sra_epi32(a->p, shift);
  p = _mm_and_si128(p, _mm_cmpgt_epi32(p, _mm_setzero_si128()));
  const __m128i above = _mm_cmpgt_epi32(p, a->max);
  a->p = _mm_add_epi32(a->p, a->step);
  return _mm_or_si128(_mm_andnot_si128(above, p), _mm_and_si128(above, a->max));
}

// A level's positions for a run.
struct Level4 {
  Axis4 u, v;
  __m128i shift;
};

inline Level4 LevelOf4(const Smooth8Rows& pos, std::int64_t j0) {
  return Level4{AxisOf4(pos.u, j0), AxisOf4(pos.v, j0), _mm_cvtsi32_si128(pos.shift)};
}

// A sample's two texels of a table row at p, weighted by the two words of w
// and summed: [a r g b].
inline __m128i RowSum(const char* p, std::int32_t w) {
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_madd_epi16(_mm_unpacklo_epi16(t, _mm_srli_si128(t, 8)), _mm_set1_epi32(w));
}

// Smooth8Level of four samples, the channels gathered: x[0] the four alpha
// sums, x[1..3] the colours.
inline void Sums4(const SmoothLevel& lv, Level4* pos, __m128i x[4]) {
  const __m128i s = Steps4(&pos->u, pos->shift), t = Steps4(&pos->v, pos->shift);
  const __m128i m127 = _mm_set1_epi32(127), k128 = _mm_set1_epi32(128);
  const __m128i fx = _mm_and_si128(s, m127), fy = _mm_and_si128(t, m127);
  const __m128i gx = _mm_sub_epi32(k128, fx), gy = _mm_sub_epi32(k128, fy);
  // Products below 2^15 in the low word of each lane; the high words are 0.
  alignas(16) std::int32_t top[4], bottom[4], ss[4], ts[4];
  _mm_store_si128(
      reinterpret_cast<__m128i*>(top),
      _mm_or_si128(_mm_mullo_epi16(gx, gy), _mm_slli_epi32(_mm_mullo_epi16(fx, gy), 16)));
  _mm_store_si128(
      reinterpret_cast<__m128i*>(bottom),
      _mm_or_si128(_mm_mullo_epi16(gx, fy), _mm_slli_epi32(_mm_mullo_epi16(fx, fy), 16)));
  _mm_store_si128(reinterpret_cast<__m128i*>(ss), _mm_srli_epi32(s, 7));
  _mm_store_si128(reinterpret_cast<__m128i*>(ts), _mm_srli_epi32(t, 7));
  const auto* base = reinterpret_cast<const char*>(lv.table.origin);
  const std::ptrdiff_t rb = lv.table.rowbytes;
  __m128i p[4];
  for (int k = 0; k < 4; ++k) {
    const char* a = base + ts[k] * rb + static_cast<std::ptrdiff_t>(ss[k]) * 8;
    p[k] = _mm_add_epi32(RowSum(a, top[k]), RowSum(a + rb, bottom[k]));
  }
  const __m128i t0 = _mm_unpacklo_epi32(p[0], p[1]), t1 = _mm_unpackhi_epi32(p[0], p[1]);
  const __m128i t2 = _mm_unpacklo_epi32(p[2], p[3]), t3 = _mm_unpackhi_epi32(p[2], p[3]);
  x[0] = _mm_unpacklo_epi64(t0, t2);
  x[1] = _mm_unpackhi_epi64(t0, t2);
  x[2] = _mm_unpacklo_epi64(t1, t3);
  x[3] = _mm_unpackhi_epi64(t1, t3);
}

// Smooth8Blend of four lanes: a * b for a below 2^23 and b at most 128
// (the products fit 32 bits), by the even and odd 64-bit products.
inline __m128i Blend4(__m128i x0, __m128i x1, __m128i m, __m128i t) {
  auto mul = [](__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
  };
  return _mm_add_epi32(mul(_mm_srli_epi32(x0, 7), m), mul(_mm_srli_epi32(x1, 7), t));
}

// A colour sum times q, rounded (halves up).
inline __m128i StraightChan4(__m128i c, __m128 q) {
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(c), q), _mm_set1_ps(0.5f)));
}

void Sample8Sse2(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0, std::int32_t n,
                 Pixel8* out) {
  if (!Smooth8RunFits32(src, r, dx0, std::int64_t{dx0} + n - 1))
    return SmoothSample8Scalar(src, r, dx0, n, out);
  Level4 l0 = LevelOf4(r.pos[0], dx0), l1 = src.levels == 2 ? LevelOf4(r.pos[1], dx0) : l0;
  const __m128i m = _mm_set1_epi32(128 - src.t128), tt = _mm_set1_epi32(src.t128);
  const bool two = src.levels == 2;
  static_assert(SmoothOut<Pixel8, Pixel8>::kScale == 1.0f);
  for (std::int32_t i = 0; i < n; i += 4) {
    __m128i x[4];
    Sums4(src.level[0], &l0, x);
    if (two) {
      __m128i y[4];
      Sums4(src.level[1], &l1, y);
      for (int k = 0; k < 4; ++k) x[k] = Blend4(x[k], y[k], m, tt);
    }
    const __m128 af = _mm_cvtepi32_ps(x[0]);
    const __m128 q = _mm_div_ps(_mm_set1_ps(255.0f), af);
    const __m128i alpha = _mm_cvttps_epi32(
        _mm_add_ps(_mm_mul_ps(af, _mm_set1_ps(1.0f / 2097152.0f)), _mm_set1_ps(0.5f)));
    const __m128i px = _mm_or_si128(_mm_or_si128(alpha, _mm_slli_epi32(StraightChan4(x[1], q), 8)),
                                    _mm_or_si128(_mm_slli_epi32(StraightChan4(x[2], q), 16),
                                                 _mm_slli_epi32(StraightChan4(x[3], q), 24)));
    const __m128i res = _mm_and_si128(px, _mm_cmpgt_epi32(x[0], _mm_setzero_si128()));
    if (n - i >= 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), res);
    } else {
      alignas(16) Pixel8 tail[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(tail), res);
      for (std::int32_t k = 0; k < n - i; ++k) out[i + k] = tail[k];
    }
  }
}

}  // namespace

const SmoothKernels* SmoothSse2Kernels() {
  static constexpr SmoothKernels k{"sse2", &Sample8Sse2, nullptr, nullptr, nullptr, nullptr};
  return &k;
}

}  // namespace ostra

#else

namespace ostra {
const SmoothKernels* SmoothSse2Kernels() { return nullptr; }
}  // namespace ostra

#endif
