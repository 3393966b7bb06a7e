// SSE2 helpers shared by the x86-64 kernels: the 8-bit over operator on four
// pixels, bit-exact to CompOver8. Internal to render/.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

namespace ostra::simd {

// Signed 32-bit minimum (SSE4.1 has it, the SSE2 baseline does not).
inline __m128i MinEpi32Sse2(__m128i a, __m128i b) {
  const __m128i a_less = _mm_cmplt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(a_less, a), _mm_andnot_si128(a_less, b));
}

// n / 255 for 16-bit lanes, exact for every n < 2^16: (n * 0x8081) >> 23.
inline __m128i Div255Epu16(__m128i n) {
  return _mm_srli_epi16(_mm_mulhi_epu16(n, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

// Two pixels widened to 16-bit lanes: s + d * (255 - s.alpha) / 255.
inline __m128i OverWide(__m128i s16, __m128i d16) {
  // Alpha is the first word of each pixel: spread it over the pixel's four.
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0), 0);
  const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), a);
  // d * inv <= 255 * 255 fits an unsigned 16-bit lane.
  return _mm_add_epi16(s16, Div255Epu16(_mm_mullo_epi16(d16, inv)));
}

// CompOver8 on four pixels: sums above 255 saturate (packus), and a
// transparent source leaves the destination pixel as it was.
inline __m128i Over8x4(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = OverWide(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
  const __m128i hi = OverWide(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
  const __m128i r = _mm_packus_epi16(lo, hi);
  const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(s, _mm_set1_epi32(0xFF)), zero);
  return _mm_or_si128(_mm_and_si128(clear, d), _mm_andnot_si128(clear, r));
}

}  // namespace ostra::simd

#endif
