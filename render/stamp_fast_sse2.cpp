// SSE2 kernels of the fast stamp (the x86-64 baseline, so no runtime check).
#include "render/stamp_fast.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

#include "render/pixel.h"
#include "render/simd_sse2.h"

namespace ostra {
namespace {

void CoordsSse2(const SpanCoords& c, std::int32_t dx0, std::int32_t n, std::int32_t* sx,
                std::int32_t* sy) {
  const ReciprocalSampling r = MakeReciprocalSampling(c);
  const __m128 cs = _mm_set1_ps(c.cs), sn = _mm_set1_ps(c.sn);
  const __m128 sndy = _mm_set1_ps(c.sndy), csdy = _mm_set1_ps(c.csdy);
  const __m128 fhalf = _mm_set1_ps(c.fhalf), fsize = _mm_set1_ps(c.fsize);
  const __m128 fw = _mm_set1_ps(c.fw), fh = _mm_set1_ps(c.fh), rsize = _mm_set1_ps(r.rsize);
  const __m128i wmax = _mm_set1_epi32(c.wmax), hmax = _mm_set1_epi32(c.hmax);
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 dx = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(dx0 + i), lanes));
    // u = (cs*dx + sn*dy + half) / size, v = (cs*dy - sn*dx + half) / size,
    // by the reciprocal where it is exact (see ReciprocalSampling).
    const __m128 nu = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cs, dx), sndy), fhalf);
    const __m128 nv = _mm_add_ps(_mm_sub_ps(csdy, _mm_mul_ps(sn, dx)), fhalf);
    const __m128 u = r.exact ? _mm_mul_ps(nu, rsize) : _mm_div_ps(nu, fsize);
    const __m128 v = r.exact ? _mm_mul_ps(nv, rsize) : _mm_div_ps(nv, fsize);
    // u and v lie in [0, 1): the truncated index is in [0, extent], only the
    // upper clamp can bite.
    const __m128i x = _mm_cvttps_epi32(_mm_mul_ps(u, fw));
    const __m128i y = _mm_cvttps_epi32(_mm_mul_ps(v, fh));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sx + i), simd::MinEpi32Sse2(x, wmax));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sy + i), simd::MinEpi32Sse2(y, hmax));
  }
  for (; i < n; ++i) SpanPixelCoords(c, static_cast<float>(dx0 + i), sx + i, sy + i);
}

// Four pixels at a time: runs of opaque or transparent sprite pixels are a
// copy or nothing, an opaque destination (the common case) takes the vector
// operator, any other goes pixel by pixel through the scalar one with its
// division.
void Over8Sse2(Pixel8* dst, const Pixel8* src, std::int32_t n) {
  std::int32_t i = 0;
  const __m128i alpha_mask = _mm_set1_epi32(0xFF);
  for (; i + 4 <= n; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i alpha = _mm_and_si128(s, alpha_mask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alpha_mask)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), s);
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_setzero_si128())) == 0xFFFF) continue;
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    if (simd::AllOpaque8(d)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), simd::Over8OpaqueDst4(s, d));
      continue;
    }
    for (std::int32_t j = i; j < i + 4; ++j) dst[j] = CompOver8(dst[j], src[j]);
  }
  for (; i < n; ++i) dst[i] = CompOver8(dst[i], src[i]);
}

void Over16Sse2(Pixel16* dst, const Pixel16* src, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    if (simd::AllOpaque16(d)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), simd::Over16OpaqueDst2(s, d));
    } else {
      dst[i] = CompOver16(dst[i], src[i]);
      dst[i + 1] = CompOver16(dst[i + 1], src[i + 1]);
    }
  }
  for (; i < n; ++i) dst[i] = CompOver16(dst[i], src[i]);
}

void OverFloatSse2(PixelFloat* dst, const PixelFloat* src, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    const __m128 s = _mm_loadu_ps(&src[i].alpha);
    const __m128 d = _mm_loadu_ps(&dst[i].alpha);
    _mm_storeu_ps(&dst[i].alpha, simd::OverFloat1(s, d));
  }
}

}  // namespace

const StampKernels* Sse2Kernels() {
  static constexpr StampKernels k{"sse2",         &CoordsSse2, &Over8Sse2, &Over16Sse2,
                                  &OverFloatSse2, nullptr,     nullptr,    nullptr,
                                  nullptr,        nullptr,     nullptr};
  return &k;
}

}  // namespace ostra

#else

namespace ostra {
const StampKernels* Sse2Kernels() { return nullptr; }
}  // namespace ostra

#endif
