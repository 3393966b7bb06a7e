// AVX2 sampler of the smooth stamp, compiled per function for AVX2 and used
// only when the processor reports it. No FMA: every product and sum rounds
// as in SmoothSampleAt.
#include "render/stamp_smooth_kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "render/simd_avx2.h"

#define OSTRA_AVX2_INLINE __attribute__((target("avx2"), always_inline))

namespace ostra {
namespace {

struct Acc8 {
  __m256 a, r, g, b;
};

// floor(clamp(*s, -1e9, 1e9)) as SmoothFloor computes it; *s is clamped.
OSTRA_AVX2 inline __m256i Floor8(__m256* s) {
  // max(x, c) is x > c ? x : c, NaN giving c; min(x, c) is x < c ? x : c.
  const __m256 c = _mm256_min_ps(_mm256_max_ps(*s, _mm256_set1_ps(-1e9f)), _mm256_set1_ps(1e9f));
  *s = c;
  const __m256i i = _mm256_cvttps_epi32(c);
  const __m256 above = _mm256_cmp_ps(_mm256_cvtepi32_ps(i), c, _CMP_GT_OQ);
  return _mm256_add_epi32(i, _mm256_castps_si256(above));  // -1 where above
}

// ((w0 c0 + w1 c1) + w2 c2) + w3 c3.
OSTRA_AVX2 inline __m256 Sum8(__m256 w0, __m256 w1, __m256 w2, __m256 w3, __m256 c0, __m256 c1,
                              __m256 c2, __m256 c3) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w0, c0), _mm256_mul_ps(w1, c1)),
                                     _mm256_mul_ps(w2, c2)),
                       _mm256_mul_ps(w3, c3));
}

// The weighted sums of SmoothSampleLevel from the four pixels' channels.
OSTRA_AVX2 inline Acc8 Blend8(__m256 gx, __m256 gy, __m256 fx, __m256 fy, const Acc8& p0,
                              const Acc8& p1, const Acc8& p2, const Acc8& p3) {
  const __m256 w0 = _mm256_mul_ps(_mm256_mul_ps(gx, gy), p0.a);
  const __m256 w1 = _mm256_mul_ps(_mm256_mul_ps(fx, gy), p1.a);
  const __m256 w2 = _mm256_mul_ps(_mm256_mul_ps(gx, fy), p2.a);
  const __m256 w3 = _mm256_mul_ps(_mm256_mul_ps(fx, fy), p3.a);
  return Acc8{_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(w0, w1), w2), w3),
              Sum8(w0, w1, w2, w3, p0.r, p1.r, p2.r, p3.r),
              Sum8(w0, w1, w2, w3, p0.g, p1.g, p2.g, p3.g),
              Sum8(w0, w1, w2, w3, p0.b, p1.b, p2.b, p3.b)};
}

// Where eight samples fall in a level: the pixel up and left of each
// (i0, j0) and the fractions of SmoothSampleLevel.
struct Cell8 {
  __m256i i0, j0;
  __m256 fx, fy, gx, gy;
};

OSTRA_AVX2_INLINE inline Cell8 CellOf8(const SmoothLevel& lv, __m256 u, __m256 v) {
  const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
  __m256 s = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(lv.kx)), half);
  __m256 t = _mm256_sub_ps(_mm256_mul_ps(v, _mm256_set1_ps(lv.ky)), half);
  Cell8 c;
  c.i0 = Floor8(&s);
  c.j0 = Floor8(&t);
  c.fx = _mm256_sub_ps(s, _mm256_cvtepi32_ps(c.i0));
  c.fy = _mm256_sub_ps(t, _mm256_cvtepi32_ps(c.j0));
  c.gx = _mm256_sub_ps(one, c.fx);
  c.gy = _mm256_sub_ps(one, c.fy);
  return c;
}

// A row's constants for eight samples at a time: u and v as SmoothU and
// SmoothV give them, and the blend of two levels.
struct Row8 {
  __m256 cs, sn, sndy, csdy, fhalf, fsize, fhalf_v, fsize_v, m, t;
  __m256i lanes;
};

OSTRA_AVX2_INLINE inline Row8 RowOf8(const SmoothSource& src, const SmoothRow& r) {
  return Row8{_mm256_set1_ps(r.cs),
              _mm256_set1_ps(r.sn),
              _mm256_set1_ps(r.sndy),
              _mm256_set1_ps(r.csdy),
              _mm256_set1_ps(r.fhalf),
              _mm256_set1_ps(r.fsize),
              _mm256_set1_ps(r.fhalf_v),
              _mm256_set1_ps(r.fsize_v),
              _mm256_set1_ps(src.one_minus_t),
              _mm256_set1_ps(src.t),
              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)};
}

// u and v of the eight pixels at offsets dx0, dx0 + 1, ... (sampled at
// their centres).
OSTRA_AVX2_INLINE inline void Coords8(const Row8& k, std::int32_t dx0, __m256* u, __m256* v) {
  const __m256 dx = _mm256_add_ps(
      _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(dx0), k.lanes)), _mm256_set1_ps(0.5f));
  *u = _mm256_div_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.cs, dx), k.sndy), k.fhalf),
                     k.fsize);
  *v = _mm256_div_ps(_mm256_add_ps(_mm256_sub_ps(k.csdy, _mm256_mul_ps(k.sn, dx)), k.fhalf_v),
                     k.fsize_v);
}

// c (1 - t) + d t, channel by channel.
OSTRA_AVX2_INLINE inline Acc8 Mix8(const Row8& k, const Acc8& c, const Acc8& d) {
  return Acc8{_mm256_add_ps(_mm256_mul_ps(c.a, k.m), _mm256_mul_ps(d.a, k.t)),
              _mm256_add_ps(_mm256_mul_ps(c.r, k.m), _mm256_mul_ps(d.r, k.t)),
              _mm256_add_ps(_mm256_mul_ps(c.g, k.m), _mm256_mul_ps(d.g, k.t)),
              _mm256_add_ps(_mm256_mul_ps(c.b, k.m), _mm256_mul_ps(d.b, k.t))};
}

// --- 8-bit sprites ----------------------------------------------------------------------
//
// Smooth8SampleAt for eight samples: steps (advanced along the row in
// integers) and weights eight at a time, the texels of two samples at a
// time (each row's two texels in one 16-byte read, their channels paired
// by a shuffle and weighted by one madd). The two samples of a vector are
// k and k + 4, so that each one's weights are a shuffle within its half
// away and the channels gather in lane order.

// Keeps an array of offsets in memory: read back one by one, each is a
// single load, where extracting them from the vector would take three
// operations each.
inline void InMemory(std::int32_t* p) { __asm__("" : : "r"(p) : "memory"); }

// Two samples' two texels of a table row, at a and at b, each with its
// channels paired: a0 r0 g0 b0 a1 r1 g1 b1 to a0 a1 r0 r1 g0 g1 b0 b1.
OSTRA_AVX2_INLINE inline __m256i TexelPairs(const char* a, const char* b) {
  const __m256i pairs = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1,
                                         8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  return _mm256_shuffle_epi8(
      _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1),
      pairs);
}

// The positions of eight pixels along one axis of a level (see
// Smooth8Axis) in 32-bit lanes, and their change to the next eight.
struct Axis8 {
  __m256i p, step, max;
};

OSTRA_AVX2_INLINE inline Axis8 AxisOf8(const Smooth8Axis& a, std::int64_t j0) {
  const auto p = static_cast<std::int32_t>(a.p0 + j0 * a.dp);
  const auto dp = static_cast<std::int32_t>(a.dp);
  return Axis8{_mm256_add_epi32(_mm256_set1_epi32(p),
                                _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                   _mm256_set1_epi32(dp))),
               _mm256_set1_epi32(8 * dp), _mm256_set1_epi32(a.max)};
}

// Smooth8Step of the axis' eight pixels; then on to the next eight.
OSTRA_AVX2_INLINE inline __m256i Steps8(Axis8* a, __m128i shift) {
  const __m256i p = _mm256_sra_epi32(a->p, shift);
  a->p = _mm256_add_epi32(a->p, a->step);
  return _mm256_min_epi32(_mm256_max_epi32(p, _mm256_setzero_si256()), a->max);
}

// A level's positions for a run.
struct Level8 {
  Axis8 u, v;
  __m128i shift;
};

OSTRA_AVX2_INLINE inline Level8 LevelOf8(const Smooth8Rows& pos, std::int64_t j0) {
  return Level8{AxisOf8(pos.u, j0), AxisOf8(pos.v, j0), _mm_cvtsi32_si128(pos.shift)};
}

// The weights of pair p's two samples (p and p + 4) spread over their
// halves.
template <int p>
OSTRA_AVX2_INLINE inline __m256i Spread8(__m256i w) {
  return _mm256_shuffle_epi32(w, p * 0x55);
}

template <int p>
OSTRA_AVX2_INLINE inline __m256i Pair8(const char* base, const std::int32_t* off, std::int32_t rb,
                                       __m256i top, __m256i bottom) {
  const char* a = base + off[p];
  const char* b = base + off[p + 4];
  return _mm256_add_epi32(_mm256_madd_epi16(TexelPairs(a, b), Spread8<p>(top)),
                          _mm256_madd_epi16(TexelPairs(a + rb, b + rb), Spread8<p>(bottom)));
}

// Where eight samples of a level fall: the byte offsets of their texels
// in the table and their weights, top ((128 - fx)(128 - fy) and
// fx (128 - fy) in one lane's two words) and bottom (the same times fy).
struct Plan8 {
  std::int32_t off[8];
  __m256i top, bottom;
};

OSTRA_AVX2_INLINE inline void PlanOf8(const SmoothLevel& lv, Level8* pos, Plan8* plan) {
  const __m256i s = Steps8(&pos->u, pos->shift), t = Steps8(&pos->v, pos->shift);
  const __m256i m127 = _mm256_set1_epi32(127), k128 = _mm256_set1_epi32(128);
  const __m256i fx = _mm256_and_si256(s, m127), fy = _mm256_and_si256(t, m127);
  const __m256i gx = _mm256_sub_epi32(k128, fx), gy = _mm256_sub_epi32(k128, fy);
  // Products below 2^15 in the low word of each lane; the high words are 0.
  plan->top = _mm256_or_si256(_mm256_mullo_epi16(gx, gy),
                              _mm256_slli_epi32(_mm256_mullo_epi16(fx, gy), 16));
  plan->bottom = _mm256_or_si256(_mm256_mullo_epi16(gx, fy),
                                 _mm256_slli_epi32(_mm256_mullo_epi16(fx, fy), 16));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(plan->off),
                      _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(t, 7),
                                                          _mm256_set1_epi32(lv.table.rowbytes)),
                                       _mm256_slli_epi32(_mm256_srli_epi32(s, 7), 3)));
}

// Smooth8Level of eight planned samples: x[p] holds the sums of samples p
// and p + 4, [a r g b | a r g b].
OSTRA_AVX2_INLINE inline void Sums8(const SmoothLevel& lv, const Plan8& plan, __m256i x[4]) {
  const std::int32_t rb = lv.table.rowbytes;
  const auto* base = reinterpret_cast<const char*>(lv.table.origin);
  const __m256i top = plan.top, bottom = plan.bottom;
  x[0] = Pair8<0>(base, plan.off, rb, top, bottom);
  x[1] = Pair8<1>(base, plan.off, rb, top, bottom);
  x[2] = Pair8<2>(base, plan.off, rb, top, bottom);
  x[3] = Pair8<3>(base, plan.off, rb, top, bottom);
}

// A colour sum times q, rounded (halves up).
OSTRA_AVX2_INLINE inline __m256i StraightChan8(__m256i c, __m256 q) {
  return _mm256_cvttps_epi32(
      _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(c), q), _mm256_set1_ps(0.5f)));
}

// Smooth8Straight of eight samples' sums (x[p] holding samples p and p + 4)
// as SmoothOut<Pixel8, Pixel8> gives them, alpha 0 where the alpha sum
// is 0. The results need no clamp: they lie in [0, 255.00003].
OSTRA_AVX2_INLINE inline __m256i Straight8(const __m256i x[4]) {
  const __m256i t0 = _mm256_unpacklo_epi32(x[0], x[1]), t1 = _mm256_unpackhi_epi32(x[0], x[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(x[2], x[3]), t3 = _mm256_unpackhi_epi32(x[2], x[3]);
  const __m256i a = _mm256_unpacklo_epi64(t0, t2), r = _mm256_unpackhi_epi64(t0, t2);
  const __m256i g = _mm256_unpacklo_epi64(t1, t3), b = _mm256_unpackhi_epi64(t1, t3);
  const __m256 af = _mm256_cvtepi32_ps(a);
  const __m256 q = _mm256_div_ps(_mm256_set1_ps(255.0f), af);
  const __m256i alpha = _mm256_cvttps_epi32(
      _mm256_add_ps(_mm256_mul_ps(af, _mm256_set1_ps(1.0f / 2097152.0f)), _mm256_set1_ps(0.5f)));
  const __m256i px =
      _mm256_or_si256(_mm256_or_si256(alpha, _mm256_slli_epi32(StraightChan8(r, q), 8)),
                      _mm256_or_si256(_mm256_slli_epi32(StraightChan8(g, q), 16),
                                      _mm256_slli_epi32(StraightChan8(b, q), 24)));
  return _mm256_and_si256(px, _mm256_cmpgt_epi32(a, _mm256_setzero_si256()));
}

// The pixels of eight samples whose alpha sums are all opaque, 255 * 2^21
// (every texel of weight above 0 opaque). Straight8 takes 255 / A, exactly
// 2^-21, so each channel, alpha included, is float(sum) * 2^-21 + 0.5
// truncated: no division, and no transpose ([p | p + 4] pairs pack to
// 0-3 | 4-7). From one level the sums are 128 times a number below 2^22,
// exact in a float, so that is (sum + 2^20) >> 21.
OSTRA_AVX2_INLINE inline bool AllOpaqueSums8(const __m256i x[4]) {
  // No alpha sum exceeds 255 * 2^21, whose bits an AND of sums keeps only
  // where every sum has them all, so is equal to it.
  const __m256i full = _mm256_set1_epi32(255 << 21);
  const __m256i all = _mm256_and_si256(_mm256_and_si256(x[0], x[1]), _mm256_and_si256(x[2], x[3]));
  const __m256i e = _mm256_cmpeq_epi32(all, full);
  return (_mm256_movemask_ps(_mm256_castsi256_ps(e)) & 0x11) == 0x11;  // the alpha lanes
}

template <bool kTwo>
OSTRA_AVX2_INLINE inline __m256i OpaqueStraight8(const __m256i x[4]) {
  __m256i c[4];
  for (int p = 0; p < 4; ++p) {
    if constexpr (kTwo) {
      c[p] = _mm256_cvttps_epi32(
          _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(x[p]), _mm256_set1_ps(1.0f / 2097152.0f)),
                        _mm256_set1_ps(0.5f)));
    } else {
      c[p] = _mm256_srli_epi32(_mm256_add_epi32(x[p], _mm256_set1_epi32(1 << 20)), 21);
    }
  }
  return _mm256_packus_epi16(_mm256_packus_epi32(c[0], c[1]), _mm256_packus_epi32(c[2], c[3]));
}

// Where the pixels of a run go, eight at a time (len below 8 only at its
// end; opaque when every alpha is 255): into a buffer, or over the
// destination.
struct StoreOut {
  Pixel8* out;
  void Ahead(std::int32_t) const {}
  OSTRA_AVX2_INLINE void operator()(std::int32_t i, __m256i res, std::int32_t len, bool) const {
    if (len == 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), res);
    } else {
      Pixel8 tail[8];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(tail), res);
      for (std::int32_t j = 0; j < len; ++j) out[i + j] = tail[j];
    }
  }
};
struct OverOut {
  Pixel8* dst;
  std::ptrdiff_t next_row;  // 0: no next row
  // Asks for the line of the next row below pixel i (one call per 16
  // pixels).
  void Ahead(std::int32_t i) const {
    if (next_row != 0) __builtin_prefetch(reinterpret_cast<const char*>(dst + i) + next_row, 1);
  }
  OSTRA_AVX2_INLINE void operator()(std::int32_t i, __m256i res, std::int32_t len,
                                    bool opaque) const {
    if (len == 8) {
      if (opaque)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), res);
      else
        simd::Over8Store(dst + i, res);
    } else {
      Pixel8 tail[8];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(tail), res);
      for (std::int32_t j = 0; j < len; ++j) dst[i + j] = CompOver8(dst[i + j], tail[j]);
    }
  }
};

// OverOut with a stamp's opacity: the samples scaled (WithOpacity) first.
struct OverOutOpacity {
  OverOut over;
  __m256i f;  // F in every 32-bit lane
  std::uint32_t fixed;
  void Ahead(std::int32_t i) const { over.Ahead(i); }
  OSTRA_AVX2_INLINE void operator()(std::int32_t i, __m256i res, std::int32_t len, bool) const {
    const __m256i s = simd::ScaleAlpha8(res, f);
    if (len == 8) {
      simd::Over8Store(over.dst + i, s);
    } else {
      Pixel8 tail[8];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(tail), s);
      for (std::int32_t j = 0; j < len; ++j) over.dst[i + j] = CompOver8(over.dst[i + j], tail[j]);
    }
  }
};

// The straight samples of n pixels at offsets dx0, dx0 + 1, ... from kTwo
// + 1 levels, handed to out eight at a time.
template <bool kTwo, typename Out>
OSTRA_AVX2_INLINE inline void Straight8Run(const SmoothSource& src, const SmoothRow& r,
                                           std::int32_t dx0, std::int32_t n, Out out) {
  Level8 l0 = LevelOf8(r.pos[0], dx0), l1 = kTwo ? LevelOf8(r.pos[1], dx0) : l0;
  const __m256i m = _mm256_set1_epi32(128 - src.t128), t = _mm256_set1_epi32(src.t128);
  static_assert(SmoothOut<Pixel8, Pixel8>::kScale == 1.0f);
  auto emit = [&](std::int32_t i, const __m256i x[4], std::int32_t len) OSTRA_AVX2_INLINE {
    if (AllOpaqueSums8(x))
      out(i, OpaqueStraight8<kTwo>(x), len, true);
    else
      out(i, Straight8(x), len, false);
  };
  // In chunks, in three passes: where every sample falls (arithmetic
  // only), the reads and sums, then the conversions and the over operator.
  // One chain from position to pixel per eight pixels is too long for the
  // processor to overlap many of; split, each pass's chains are short.
  constexpr std::int32_t kChunk = 128;
  Plan8 plan[kTwo ? 2 : 1][kChunk / 8];
  for (std::int32_t base = 0; base < n; base += kChunk) {
    const std::int32_t len = n - base < kChunk ? n - base : kChunk;
    const std::int32_t groups = (len + 7) / 8;
    for (std::int32_t g = 0; g < groups; ++g) {
      PlanOf8(src.level[0], &l0, &plan[0][g]);
      if constexpr (kTwo) PlanOf8(src.level[1], &l1, &plan[kTwo ? 1 : 0][g]);
    }
    InMemory(plan[0][0].off);
    __m256i sums[kChunk / 8][4];
    for (std::int32_t g = 0; g < groups; ++g) {
      __m256i* x = sums[g];
      Sums8(src.level[0], plan[0][g], x);
      if constexpr (kTwo) {
        __m256i y[4];
        Sums8(src.level[1], plan[kTwo ? 1 : 0][g], y);
        for (int p = 0; p < 4; ++p)
          x[p] = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(x[p], 7), m),
                                  _mm256_mullo_epi32(_mm256_srli_epi32(y[p], 7), t));
      }
    }
    for (std::int32_t g = 0; g < groups; ++g) {
      const std::int32_t i = base + g * 8;
      if (g % 2 == 0) out.Ahead(i);
      emit(i, sums[g], n - i < 8 ? n - i : 8);
    }
  }
}

template <typename Out>
OSTRA_AVX2_INLINE inline void Straight8Levels(const SmoothSource& src, const SmoothRow& r,
                                              std::int32_t dx0, std::int32_t n, Out out) {
  if (src.levels == 2)
    Straight8Run<true>(src, r, dx0, n, out);
  else
    Straight8Run<false>(src, r, dx0, n, out);
}

// Whether a run needs the scalar sampler: a level's table too large for
// 32-bit byte offsets, or positions too far out for 32-bit lanes.
inline bool ScalarRun(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0,
                      std::int32_t n) {
  return src.level[0].table.bytes > INT32_MAX || src.level[1].table.bytes > INT32_MAX ||
         !Smooth8RunFits32(src, r, dx0, std::int64_t{dx0} + n - 1);
}

OSTRA_AVX2 void Sample8Avx2(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0,
                            std::int32_t n, Pixel8* out) {
  if (ScalarRun(src, r, dx0, n)) return SmoothSample8Scalar(src, r, dx0, n, out);
  Straight8Levels(src, r, dx0, n, StoreOut{out});
}

OSTRA_AVX2 void Span8Avx2(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0,
                          std::int32_t n, Pixel8* dst, std::ptrdiff_t next_row) {
  if (ScalarRun(src, r, dx0, n)) return SmoothSpanScalar<Pixel8, Pixel8>(src, r, dst, dx0, n);
  Straight8Levels(src, r, dx0, n, OverOut{dst, next_row});
}

OSTRA_AVX2 void Span8OpacityAvx2(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0,
                                 std::int32_t n, Pixel8* dst, std::ptrdiff_t next_row,
                                 std::uint32_t opacity) {
  if (ScalarRun(src, r, dx0, n))
    return SmoothSpanScalar<Pixel8, Pixel8, true>(src, r, dst, dx0, n, opacity);
  Straight8Levels(src, r, dx0, n,
                  OverOutOpacity{OverOut{dst, next_row},
                                 _mm256_set1_epi32(static_cast<int>(opacity)), opacity});
}

// --- 16-bit and float sprites onto layers of their own depth -----------------------------
//
// The texels are read from the level's float table (as SmoothTexel reads
// them), each sample's two texels of a row in one read, and transposed into
// channels; the arithmetic is SmoothSampleLevel's on eight samples at once.
// Levels whose table is too large for 32-bit offsets are read pixel by
// pixel.

// Channel arrays of the four pixels of eight samples: [pixel][channel][lane].
struct Texels8 {
  alignas(32) float v[4][4][8];
};

template <typename P>
OSTRA_AVX2 inline void ReadTexel(const World& w, std::int32_t i, std::int32_t j, Texels8* t, int k,
                                 int lane) {
  SmoothAcc c{0.0f, 0.0f, 0.0f, 0.0f};
  if (static_cast<std::uint32_t>(i) < static_cast<std::uint32_t>(w.width) &&
      static_cast<std::uint32_t>(j) < static_cast<std::uint32_t>(w.height))
    c = SmoothTexel<P>::Read(*PixelAt<P>(w, i, j));
  t->v[k][0][lane] = c.a;
  t->v[k][1][lane] = c.r;
  t->v[k][2][lane] = c.g;
  t->v[k][3][lane] = c.b;
}

// The two texels of a table row of eight samples (at byte offsets off from
// base), transposed: c[4 * texel + channel] holds the eight samples' lanes.
OSTRA_AVX2_INLINE inline void RowTexels8(const char* base, const std::int32_t* off, __m256 c[8]) {
  __m256 r[8];
  for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(reinterpret_cast<const float*>(base + off[k]));
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  c[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  c[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  c[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  c[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  c[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  c[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  c[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  c[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

template <typename P>
OSTRA_AVX2_INLINE inline Acc8 SampleLevelDeep8(const SmoothLevel& lv, __m256 u, __m256 v) {
  const Cell8 cell = CellOf8(lv, u, v);
  const __m256 fx = cell.fx, fy = cell.fy, gx = cell.gx, gy = cell.gy;
  if (lv.table.bytes <= INT32_MAX) {
    // Cells wholly outside the level held to the border's: all four of
    // their texels are transparent either way.
    const __m256i i0 = _mm256_min_epi32(_mm256_max_epi32(cell.i0, _mm256_set1_epi32(-2)),
                                        _mm256_set1_epi32(lv.world.width));
    const __m256i j0 = _mm256_min_epi32(_mm256_max_epi32(cell.j0, _mm256_set1_epi32(-2)),
                                        _mm256_set1_epi32(lv.world.height));
    const __m256i two = _mm256_set1_epi32(2);
    std::int32_t off[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(off),
                        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(j0, two),
                                                            _mm256_set1_epi32(lv.table.rowbytes)),
                                         _mm256_slli_epi32(_mm256_add_epi32(i0, two), 4)));
    InMemory(off);
    const auto* base = reinterpret_cast<const char*>(lv.table.origin);
    __m256 top[8], bottom[8];
    RowTexels8(base, off, top);
    RowTexels8(base + lv.table.rowbytes, off, bottom);
    return Blend8(gx, gy, fx, fy, Acc8{top[0], top[1], top[2], top[3]},
                  Acc8{top[4], top[5], top[6], top[7]},
                  Acc8{bottom[0], bottom[1], bottom[2], bottom[3]},
                  Acc8{bottom[4], bottom[5], bottom[6], bottom[7]});
  }
  const __m256i i0 = cell.i0, j0 = cell.j0;
  alignas(32) std::int32_t is[8], js[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(is), i0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(js), j0);
  Texels8 tx;
  for (int k = 0; k < 8; ++k) {
    ReadTexel<P>(lv.world, is[k], js[k], &tx, 0, k);
    ReadTexel<P>(lv.world, is[k] + 1, js[k], &tx, 1, k);
    ReadTexel<P>(lv.world, is[k], js[k] + 1, &tx, 2, k);
    ReadTexel<P>(lv.world, is[k] + 1, js[k] + 1, &tx, 3, k);
  }
  Acc8 p[4];
  for (int k = 0; k < 4; ++k)
    p[k] = Acc8{_mm256_load_ps(tx.v[k][0]), _mm256_load_ps(tx.v[k][1]), _mm256_load_ps(tx.v[k][2]),
                _mm256_load_ps(tx.v[k][3])};
  return Blend8(gx, gy, fx, fy, p[0], p[1], p[2], p[3]);
}

// The straight samples of n pixels as destination pixels of type D (alpha
// 0 where nothing is found), as SmoothOut<D, P> gives them.
template <typename D, typename P>
OSTRA_AVX2 void SampleDeepAvx2(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0,
                               std::int32_t n, D* out) {
  const Row8 k = RowOf8(src, r);
  const __m256 scale = _mm256_set1_ps(SmoothOut<D, P>::kScale);
  const bool two = src.levels == 2;
  for (std::int32_t i = 0; i < n; i += 8) {
    __m256 u, v;
    Coords8(k, dx0 + i, &u, &v);
    Acc8 c = SampleLevelDeep8<P>(src.level[0], u, v);
    if (two) c = Mix8(k, c, SampleLevelDeep8<P>(src.level[1], u, v));
    const __m256 keep = _mm256_cmp_ps(c.a, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), c.a);
    // Channels times the scale: alpha, then the straight colours.
    __m256 ch[4] = {_mm256_mul_ps(c.a, scale), _mm256_mul_ps(_mm256_mul_ps(c.r, inv), scale),
                    _mm256_mul_ps(_mm256_mul_ps(c.g, inv), scale),
                    _mm256_mul_ps(_mm256_mul_ps(c.b, inv), scale)};
    const std::int32_t len = n - i < 8 ? n - i : 8;
    // The eight pixels interleaved (0 where nothing is found), in order.
    __m256i px[sizeof(D) / 4];
    if constexpr (std::is_same_v<D, Pixel16>) {
      // Clamped to [0, 32768] (NaN to 0), rounded halves up.
      __m256i q[4];
      for (int k = 0; k < 4; ++k) {
        const __m256 cl =
            _mm256_min_ps(_mm256_max_ps(ch[k], _mm256_setzero_ps()), _mm256_set1_ps(32768.0f));
        q[k] = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_add_ps(cl, _mm256_set1_ps(0.5f))),
                                _mm256_castps_si256(keep));
      }
      const __m256i ar0 = _mm256_unpacklo_epi32(q[0], q[1]),
                    ar1 = _mm256_unpackhi_epi32(q[0], q[1]);
      const __m256i gb0 = _mm256_unpacklo_epi32(q[2], q[3]),
                    gb1 = _mm256_unpackhi_epi32(q[2], q[3]);
      // Pixels [0 1 | 4 5] and [2 3 | 6 7] in 16-bit words.
      const __m256i x =
          _mm256_packus_epi32(_mm256_unpacklo_epi64(ar0, gb0), _mm256_unpackhi_epi64(ar0, gb0));
      const __m256i y =
          _mm256_packus_epi32(_mm256_unpacklo_epi64(ar1, gb1), _mm256_unpackhi_epi64(ar1, gb1));
      px[0] = _mm256_permute2x128_si256(x, y, 0x20);
      px[1] = _mm256_permute2x128_si256(x, y, 0x31);
    } else {
      for (int k = 0; k < 4; ++k) ch[k] = _mm256_and_ps(ch[k], keep);
      const __m256 ar0 = _mm256_unpacklo_ps(ch[0], ch[1]), ar1 = _mm256_unpackhi_ps(ch[0], ch[1]);
      const __m256 gb0 = _mm256_unpacklo_ps(ch[2], ch[3]), gb1 = _mm256_unpackhi_ps(ch[2], ch[3]);
      // Pixels [0 | 4], [1 | 5], [2 | 6], [3 | 7].
      const __m256 p0 = _mm256_shuffle_ps(ar0, gb0, 0x44), p1 = _mm256_shuffle_ps(ar0, gb0, 0xEE);
      const __m256 p2 = _mm256_shuffle_ps(ar1, gb1, 0x44), p3 = _mm256_shuffle_ps(ar1, gb1, 0xEE);
      px[0] = _mm256_castps_si256(_mm256_permute2f128_ps(p0, p1, 0x20));
      px[1] = _mm256_castps_si256(_mm256_permute2f128_ps(p2, p3, 0x20));
      px[2] = _mm256_castps_si256(_mm256_permute2f128_ps(p0, p1, 0x31));
      px[3] = _mm256_castps_si256(_mm256_permute2f128_ps(p2, p3, 0x31));
    }
    if (len == 8) {
      for (std::size_t k = 0; k < sizeof(D) / 4; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i) + k, px[k]);
    } else {
      D tail[8];
      for (std::size_t k = 0; k < sizeof(D) / 4; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tail) + k, px[k]);
      for (std::int32_t k = 0; k < len; ++k) out[i + k] = tail[k];
    }
  }
}

OSTRA_AVX2 void Sample16Avx2(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0,
                             std::int32_t n, Pixel16* out) {
  SampleDeepAvx2<Pixel16, Pixel16>(src, r, dx0, n, out);
}

OSTRA_AVX2 void SampleFloatAvx2(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0,
                                std::int32_t n, PixelFloat* out) {
  SampleDeepAvx2<PixelFloat, PixelFloat>(src, r, dx0, n, out);
}

}  // namespace

const SmoothKernels* SmoothAvx2Kernels() {
  // Where the fast stamp has its AVX2 kernels, the processor runs AVX2.
  static constexpr SmoothKernels k{"avx2",           &Sample8Avx2, &Sample16Avx2,
                                   &SampleFloatAvx2, &Span8Avx2,   &Span8OpacityAvx2};
  return Avx2Kernels() != nullptr ? &k : nullptr;
}

}  // namespace ostra

#else

namespace ostra {
const SmoothKernels* SmoothAvx2Kernels() { return nullptr; }
}  // namespace ostra

#endif
