// AVX2 helpers shared by the x86-64 kernels: the 8-bit over operator on
// eight pixels, bit-exact to CompOver8. Compiled per function for AVX2; the
// callers run them only where the processor reports it. Internal to
// render/.
#pragma once

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#include <immintrin.h>

#include "render/pixel.h"

#define OSTRA_AVX2 __attribute__((target("avx2")))

namespace ostra::simd {

// (s * a + d * inv + 127) / 255 on 16-bit lanes: the sum is at most 65152,
// and (n * 0x8081) >> 23 is n / 255 for every 16-bit n.
OSTRA_AVX2 inline __m256i OverLanes(__m256i s16, __m256i d16, __m256i a, __m256i inv) {
  const __m256i div = _mm256_set1_epi16(static_cast<short>(0x8081));
  const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(s16, a), _mm256_mullo_epi16(d16, inv));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(127)), div), 7);
}

// CompOver8 on eight pixels whose destination alpha is 255 (the reduced
// formula, alpha 255; a = 0 gives dst, a = 255 src), without shuffles:
// channels 0 and 2 of each pixel in the even bytes, 1 and 3 in the odd ones,
// each widened to a 16-bit lane by masking; the sprite's alpha (byte 0)
// spread over both lanes of its pixel by shifts.
OSTRA_AVX2 inline __m256i Over8OpaqueDst8(__m256i s, __m256i d) {
  const __m256i low = _mm256_set1_epi32(0x00FF00FF), alpha_mask = _mm256_set1_epi32(0xFF);
  const __m256i alpha = _mm256_and_si256(s, alpha_mask);
  const __m256i a = _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 16));
  const __m256i inv = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
  const __m256i even = OverLanes(_mm256_and_si256(s, low), _mm256_and_si256(d, low), a, inv);
  const __m256i odd = OverLanes(_mm256_srli_epi16(s, 8), _mm256_srli_epi16(d, 8), a, inv);
  return _mm256_or_si256(_mm256_or_si256(even, _mm256_slli_epi16(odd, 8)), alpha_mask);
}

// WithOpacity on eight pixels, F (below 65536) in every 32-bit lane of f:
// (alpha * F + 32768) >> 16 in 32-bit lanes (below 2^24), written over the
// alpha bytes.
OSTRA_AVX2 inline __m256i ScaleAlpha8(__m256i s, __m256i f) {
  const __m256i alpha_mask = _mm256_set1_epi32(0xFF);
  const __m256i a = _mm256_mullo_epi32(_mm256_and_si256(s, alpha_mask), f);
  const __m256i scaled = _mm256_srli_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(32768)), 16);
  return _mm256_or_si256(_mm256_andnot_si256(alpha_mask, s), scaled);
}

// True when the alpha of every pixel is 255.
OSTRA_AVX2 inline bool AllOpaque8(__m256i p) {
  const __m256i alpha_mask = _mm256_set1_epi32(0xFF);
  return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(p, alpha_mask), alpha_mask)) ==
         -1;
}

// CompOver8 on eight pixels: runs of opaque or transparent sprite pixels
// (most of a typical sprite) are a copy or nothing, an opaque destination
// takes the vector operator, any other the scalar one pixel by pixel.
OSTRA_AVX2 inline void Over8Store(Pixel8* dst, __m256i s) {
  const __m256i alpha_mask = _mm256_set1_epi32(0xFF);
  if (AllOpaque8(s)) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), s);
    return;
  }
  if (_mm256_testz_si256(s, alpha_mask)) return;
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
  if (AllOpaque8(d)) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), Over8OpaqueDst8(s, d));
    return;
  }
  Pixel8 sp[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sp), s);
  for (int j = 0; j < 8; ++j) dst[j] = CompOver8(dst[j], sp[j]);
}

}  // namespace ostra::simd

#endif
