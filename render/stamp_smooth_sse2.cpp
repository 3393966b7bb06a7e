// SSE2 sampler of the smooth stamp: the arithmetic four samples at a time,
// the sprite pixels read one by one (SSE2 has no gather).
#include "render/stamp_smooth_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

#include <cstring>

namespace ostra {
namespace {

struct Acc4 {
  __m128 a, r, g, b;
};

// floor(clamp(*s, -1e9, 1e9)) as SmoothFloor computes it; *s is clamped.
inline __m128i Floor4(__m128* s) {
  // max(x, c) is x > c ? x : c, NaN giving c; min(x, c) is x < c ? x : c.
  const __m128 c = _mm_min_ps(_mm_max_ps(*s, _mm_set1_ps(-1e9f)), _mm_set1_ps(1e9f));
  *s = c;
  const __m128i i = _mm_cvttps_epi32(c);
  const __m128 above = _mm_cmpgt_ps(_mm_cvtepi32_ps(i), c);
  return _mm_add_epi32(i, _mm_castps_si128(above));  // -1 where above
}

inline Acc4 Unpack4(__m128i p) {
  const __m128i ff = _mm_set1_epi32(0xFF);
  return Acc4{_mm_cvtepi32_ps(_mm_and_si128(p, ff)),
              _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 8), ff)),
              _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 16), ff)),
              _mm_cvtepi32_ps(_mm_srli_epi32(p, 24))};
}

// SmoothSampleLevel<PF_Pixel> for four samples.
inline Acc4 SampleLevel4(const SmoothLevel& lv, __m128 u, __m128 v) {
  const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
  __m128 s = _mm_sub_ps(_mm_mul_ps(u, _mm_set1_ps(lv.kx)), half);
  __m128 t = _mm_sub_ps(_mm_mul_ps(v, _mm_set1_ps(lv.ky)), half);
  const __m128i i0 = Floor4(&s), j0 = Floor4(&t);
  const __m128 fx = _mm_sub_ps(s, _mm_cvtepi32_ps(i0));
  const __m128 fy = _mm_sub_ps(t, _mm_cvtepi32_ps(j0));
  const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
  alignas(16) std::int32_t is[4], js[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(is), i0);
  _mm_store_si128(reinterpret_cast<__m128i*>(js), j0);
  alignas(16) std::uint32_t q[4][4];
  for (int k = 0; k < 4; ++k) {
    q[0][k] = SmoothTexelBits(lv.world, is[k], js[k]);
    q[1][k] = SmoothTexelBits(lv.world, is[k] + 1, js[k]);
    q[2][k] = SmoothTexelBits(lv.world, is[k], js[k] + 1);
    q[3][k] = SmoothTexelBits(lv.world, is[k] + 1, js[k] + 1);
  }
  const Acc4 p0 = Unpack4(_mm_load_si128(reinterpret_cast<const __m128i*>(q[0])));
  const Acc4 p1 = Unpack4(_mm_load_si128(reinterpret_cast<const __m128i*>(q[1])));
  const Acc4 p2 = Unpack4(_mm_load_si128(reinterpret_cast<const __m128i*>(q[2])));
  const Acc4 p3 = Unpack4(_mm_load_si128(reinterpret_cast<const __m128i*>(q[3])));
  const __m128 w0 = _mm_mul_ps(_mm_mul_ps(gx, gy), p0.a);
  const __m128 w1 = _mm_mul_ps(_mm_mul_ps(fx, gy), p1.a);
  const __m128 w2 = _mm_mul_ps(_mm_mul_ps(gx, fy), p2.a);
  const __m128 w3 = _mm_mul_ps(_mm_mul_ps(fx, fy), p3.a);
  auto sum = [&](__m128 c0, __m128 c1, __m128 c2, __m128 c3) {
    return _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(w0, c0), _mm_mul_ps(w1, c1)), _mm_mul_ps(w2, c2)),
        _mm_mul_ps(w3, c3));
  };
  return Acc4{_mm_add_ps(_mm_add_ps(_mm_add_ps(w0, w1), w2), w3), sum(p0.r, p1.r, p2.r, p3.r),
              sum(p0.g, p1.g, p2.g, p3.g), sum(p0.b, p1.b, p2.b, p3.b)};
}

// SmoothOut<PF_Pixel, PF_Pixel>::Chan of four values (the scale is 1).
inline __m128i Chan4(__m128 x) {
  const __m128 c = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  return _mm_cvttps_epi32(_mm_add_ps(c, _mm_set1_ps(0.5f)));
}

void Sample8Sse2(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0, std::int32_t n,
                 PF_Pixel* out) {
  const __m128 cs = _mm_set1_ps(r.cs), sn = _mm_set1_ps(r.sn);
  const __m128 sndy = _mm_set1_ps(r.sndy), csdy = _mm_set1_ps(r.csdy);
  const __m128 fhalf = _mm_set1_ps(r.fhalf), fsize = _mm_set1_ps(r.fsize);
  const __m128 fhalf_v = _mm_set1_ps(r.fhalf_v), fsize_v = _mm_set1_ps(r.fsize_v);
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  const __m128 m = _mm_set1_ps(src.one_minus_t), tt = _mm_set1_ps(src.t);
  const bool two = src.levels == 2;
  static_assert(SmoothOut<PF_Pixel, PF_Pixel>::kScale == 1.0f);
  for (std::int32_t i = 0; i < n; i += 4) {
    const __m128 dx = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(dx0 + i), lanes)),
                                 _mm_set1_ps(0.5f));
    const __m128 u = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(cs, dx), sndy), fhalf), fsize);
    const __m128 v = _mm_div_ps(_mm_add_ps(_mm_sub_ps(csdy, _mm_mul_ps(sn, dx)), fhalf_v), fsize_v);
    Acc4 c = SampleLevel4(src.level[0], u, v);
    if (two) {
      const Acc4 d = SampleLevel4(src.level[1], u, v);
      c = Acc4{_mm_add_ps(_mm_mul_ps(c.a, m), _mm_mul_ps(d.a, tt)),
               _mm_add_ps(_mm_mul_ps(c.r, m), _mm_mul_ps(d.r, tt)),
               _mm_add_ps(_mm_mul_ps(c.g, m), _mm_mul_ps(d.g, tt)),
               _mm_add_ps(_mm_mul_ps(c.b, m), _mm_mul_ps(d.b, tt))};
    }
    const __m128i keep = _mm_castps_si128(_mm_cmpgt_ps(c.a, _mm_setzero_ps()));
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), c.a);
    const __m128i px =
        _mm_or_si128(_mm_or_si128(Chan4(c.a), _mm_slli_epi32(Chan4(_mm_mul_ps(c.r, inv)), 8)),
                     _mm_or_si128(_mm_slli_epi32(Chan4(_mm_mul_ps(c.g, inv)), 16),
                                  _mm_slli_epi32(Chan4(_mm_mul_ps(c.b, inv)), 24)));
    const __m128i res = _mm_and_si128(px, keep);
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
  static constexpr SmoothKernels k{"sse2", &Sample8Sse2, nullptr, nullptr};
  return &k;
}

}  // namespace ostra

#else

namespace ostra {
const SmoothKernels* SmoothSse2Kernels() { return nullptr; }
}  // namespace ostra

#endif
