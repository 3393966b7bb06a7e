// SSE2 helpers shared by the x86-64 kernels: the over operators of each depth
// on one vector of pixels, bit-exact to CompOver8, CompOver16 and
// CompOverFloat. Internal to render/.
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

// Lanes of a where mask is set, of b elsewhere.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// CompOver16 on two pixels: out = s + d * (32768 - a) / 32768, saturating at
// 32768; a = 0 keeps d, a >= 32768 gives s.
inline __m128i Over16x2(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k32768 = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0), 0);
  const __m128i inv = _mm_sub_epi16(k32768, a);
  // d * inv < 2^31, so (d * inv) >> 15 = (high half << 1) | (low half >> 15)
  // fits a 16-bit lane.
  const __m128i q = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epu16(d, inv), 1),
                                 _mm_srli_epi16(_mm_mullo_epi16(d, inv), 15));
  __m128i v = _mm_adds_epu16(s, q);
  v = _mm_sub_epi16(v, _mm_subs_epu16(v, k32768));  // min(v, 32768)
  v = Select(_mm_cmplt_epi16(a, zero), s, v);       // a >= 32768 (sign bit set)
  return Select(_mm_cmpeq_epi16(a, zero), d, v);
}

// CompOverFloat on one pixel: a = s.alpha clamped to [0, 1] (NaN as 0),
// out = s + d * (1 - a); a = 0 keeps d, a = 1 gives s.
inline __m128 OverFloat1(__m128 s, __m128 d) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 raw = _mm_shuffle_ps(s, s, 0);
  const __m128 a = _mm_and_ps(_mm_cmpgt_ps(raw, zero), _mm_min_ps(raw, one));
  __m128 r = _mm_add_ps(s, _mm_mul_ps(d, _mm_sub_ps(one, a)));
  const __m128 opaque = _mm_cmpeq_ps(a, one), clear = _mm_cmpeq_ps(a, zero);
  r = _mm_or_ps(_mm_and_ps(opaque, s), _mm_andnot_ps(opaque, r));
  return _mm_or_ps(_mm_and_ps(clear, d), _mm_andnot_ps(clear, r));
}

}  // namespace ostra::simd

#endif
