// SSE2 sampler of the smooth stamp: Smooth8SampleAt four samples at a time,
// each sample's two table rows read as two 16-byte loads and weighted by
// madd.
#include "render/stamp_smooth_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

namespace ostra {
namespace {

// Smooth8Step of four numerators.
inline __m128i Step4(__m128 n, __m128 scale, __m128 max) {
  const __m128 p = _mm_add_ps(_mm_mul_ps(n, scale), _mm_set1_ps(192.0f));
  // max(x, c) is x > c ? x : c, NaN giving c; min(x, c) is x < c ? x : c.
  return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(p, _mm_setzero_ps()), max));
}

// A sample's two texels of a table row at p, weighted by the two words of w
// and summed: [a r g b].
inline __m128i RowSum(const char* p, std::int32_t w) {
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_madd_epi16(_mm_unpacklo_epi16(t, _mm_srli_si128(t, 8)), _mm_set1_epi32(w));
}

// Smooth8Level of four samples, the channels gathered: x[0] the four alpha
// sums, x[1..3] the colours.
inline void Sums4(const SmoothLevel& lv, const SmoothRow& r, __m128 nu, __m128 nv, __m128i x[4]) {
  const __m128i s = Step4(nu, _mm_set1_ps(Smooth8Scale(lv.kx, r.fsize)), _mm_set1_ps(lv.pm.smax));
  const __m128i t = Step4(nv, _mm_set1_ps(Smooth8Scale(lv.ky, r.fsize_v)), _mm_set1_ps(lv.pm.tmax));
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
  const auto* base = reinterpret_cast<const char*>(lv.pm.origin);
  const std::ptrdiff_t rb = lv.pm.rowbytes;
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
                 PF_Pixel* out) {
  const __m128 cs = _mm_set1_ps(r.cs), sn = _mm_set1_ps(r.sn);
  const __m128 sndy = _mm_set1_ps(r.sndy), csdy = _mm_set1_ps(r.csdy);
  const __m128 fhalf = _mm_set1_ps(r.fhalf), fhalf_v = _mm_set1_ps(r.fhalf_v);
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i m = _mm_set1_epi32(128 - src.t128), tt = _mm_set1_epi32(src.t128);
  const bool two = src.levels == 2;
  static_assert(SmoothOut<PF_Pixel, PF_Pixel>::kScale == 1.0f);
  for (std::int32_t i = 0; i < n; i += 4) {
    const __m128 dx = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(dx0 + i), lanes)),
                                 _mm_set1_ps(0.5f));
    const __m128 nu = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cs, dx), sndy), fhalf);
    const __m128 nv = _mm_add_ps(_mm_sub_ps(csdy, _mm_mul_ps(sn, dx)), fhalf_v);
    __m128i x[4];
    Sums4(src.level[0], r, nu, nv, x);
    if (two) {
      __m128i y[4];
      Sums4(src.level[1], r, nu, nv, y);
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
      alignas(16) PF_Pixel tail[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(tail), res);
      for (std::int32_t k = 0; k < n - i; ++k) out[i + k] = tail[k];
    }
  }
}

}  // namespace

const SmoothKernels* SmoothSse2Kernels() {
  static constexpr SmoothKernels k{"sse2", &Sample8Sse2, nullptr, nullptr, nullptr};
  return &k;
}

}  // namespace ostra

#else

namespace ostra {
const SmoothKernels* SmoothSse2Kernels() { return nullptr; }
}  // namespace ostra

#endif
