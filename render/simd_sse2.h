// SSE2 helpers shared by the x86-64 kernels: the over operators of each depth
// on one vector of pixels, bit-exact to CompOver8 and CompOver16 where the
// destination is opaque (the kernels take the scalar operator elsewhere) and
// to CompOverFloat everywhere. Internal to render/.
#pragma once

#include <cstdint>

namespace ostra::simd {

// Div255Epu16 below relies on (n * 0x8081) >> 23 == n / 255 for every 16-bit
// n (the kernels feed it at most 65152). Checked in slices to stay inside the
// compilers' constant-evaluation step limits.
constexpr bool Div255ByMultiplyExact(std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t n = from; n < to; ++n)
    if ((n * 0x8081u) >> 23 != n / 255u) return false;
  return true;
}
static_assert(Div255ByMultiplyExact(0, 8192) && Div255ByMultiplyExact(8192, 16384) &&
              Div255ByMultiplyExact(16384, 24576) && Div255ByMultiplyExact(24576, 32768));
static_assert(Div255ByMultiplyExact(32768, 40960) && Div255ByMultiplyExact(40960, 49152) &&
              Div255ByMultiplyExact(49152, 57344) && Div255ByMultiplyExact(57344, 65536));

}  // namespace ostra::simd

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

// Two pixels widened to 16-bit lanes, over an opaque destination:
// (s * a + d * (255 - a) + 127) / 255, at most 65152, so no lane wraps.
inline __m128i OverOpaqueWide(__m128i s16, __m128i d16) {
  // Alpha is the first word of each pixel: spread it over the pixel's four.
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0), 0);
  const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), a);
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(s16, a), _mm_mullo_epi16(d16, inv));
  return Div255Epu16(_mm_add_epi16(x, _mm_set1_epi16(127)));
}

// CompOver8 on four pixels whose destination alpha is 255: the reduced
// formula, alpha 255. It also gives dst for a = 0 and src for a = 255.
inline __m128i Over8OpaqueDst4(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = OverOpaqueWide(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
  const __m128i hi = OverOpaqueWide(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
  return _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(0xFF));
}

// True when all four destination pixels are opaque.
inline bool AllOpaque8(__m128i d) {
  const __m128i alpha_mask = _mm_set1_epi32(0xFF);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(d, alpha_mask), alpha_mask)) == 0xFFFF;
}

// Lanes of a where mask is set, of b elsewhere.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// CompOver16 on two pixels whose destination alpha is at least 32768:
// (s * a + d * (32768 - a) + 16384) >> 15 in 32-bit lanes (below 2^32),
// alpha 32768; a = 0 keeps d, a >= 32768 gives s.
inline __m128i Over16OpaqueDst2(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k32768 = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0), 0);
  const __m128i inv = _mm_sub_epi16(k32768, a);
  const __m128i sl = _mm_mullo_epi16(s, a), sh = _mm_mulhi_epu16(s, a);
  const __m128i dl = _mm_mullo_epi16(d, inv), dh = _mm_mulhi_epu16(d, inv);
  const __m128i half = _mm_set1_epi32(16384);
  auto round = [half](__m128i p, __m128i q) {
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(p, q), half), 15);
  };
  const __m128i lo = round(_mm_unpacklo_epi16(sl, sh), _mm_unpacklo_epi16(dl, dh));
  const __m128i hi = round(_mm_unpackhi_epi16(sl, sh), _mm_unpackhi_epi16(dl, dh));
  // Pack 32-bit lanes of at most 65535 to 16 bits (SSE2 packs signed only).
  const __m128i bias = _mm_set1_epi32(32768);
  __m128i v =
      _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias)), k32768);
  const __m128i alpha_lane = _mm_set_epi16(0, 0, 0, -1, 0, 0, 0, -1);
  v = Select(alpha_lane, k32768, v);
  v = Select(_mm_cmplt_epi16(a, zero), s, v);  // a >= 32768 (sign bit set)
  return Select(_mm_cmpeq_epi16(a, zero), d, v);
}

// True when both destination pixels have alpha at least 32768.
inline bool AllOpaque16(__m128i d) {
  const __m128i alpha_lane = _mm_set_epi16(0, 0, 0, -1, 0, 0, 0, -1);
  // Alpha words with the sign bit set are >= 32768.
  const __m128i low = _mm_andnot_si128(_mm_srai_epi16(d, 15), alpha_lane);
  return _mm_movemask_epi8(_mm_cmpeq_epi16(low, _mm_setzero_si128())) == 0xFFFF;
}

// CompOverFloat on one pixel: a and b the clamped alphas (NaN as 0),
// w = b * (1 - a), out.alpha = a + w, out.c = (s.c * a + d.c * w) / out.alpha;
// a = 0 keeps d, a = 1 gives s. Over a destination of alpha 1 (or more)
// without the division.
inline __m128 OverFloat1(__m128 s, __m128 d) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  auto clamp = [zero, one](__m128 raw) {
    return _mm_and_ps(_mm_cmpgt_ps(raw, zero), _mm_min_ps(raw, one));
  };
  const __m128 a = clamp(_mm_shuffle_ps(s, s, 0));
  __m128 r;
  if (_mm_comige_ss(d, one)) {
    // Destination alpha 1: out.alpha is exactly 1 (see CompOverFloat), the
    // division by it the identity.
    r = _mm_move_ss(_mm_add_ps(_mm_mul_ps(s, a), _mm_mul_ps(d, _mm_sub_ps(one, a))), one);
  } else {
    const __m128 w = _mm_mul_ps(clamp(_mm_shuffle_ps(d, d, 0)), _mm_sub_ps(one, a));
    const __m128 oa = _mm_add_ps(a, w);
    r = _mm_div_ps(_mm_add_ps(_mm_mul_ps(s, a), _mm_mul_ps(d, w)), oa);
    r = _mm_move_ss(r, oa);  // alpha is the first lane
  }
  const __m128 opaque = _mm_cmpeq_ps(a, one), clear = _mm_cmpeq_ps(a, zero);
  r = _mm_or_ps(_mm_and_ps(opaque, s), _mm_andnot_ps(opaque, r));
  return _mm_or_ps(_mm_and_ps(clear, d), _mm_andnot_ps(clear, r));
}

}  // namespace ostra::simd

#endif
