// AVX2 sampler of the smooth stamp, compiled per function for AVX2 and used
// only when the processor reports it. No FMA: every product and sum rounds
// as in SmoothSampleAt.
#include "render/stamp_smooth_kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#include <immintrin.h>

#include <cstring>
#include <type_traits>

#define OSTRA_AVX2 __attribute__((target("avx2")))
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

// Lanes where 0 <= i < n.
OSTRA_AVX2 inline __m256i Inside8(__m256i i, __m256i n) {
  return _mm256_and_si256(_mm256_cmpgt_epi32(n, i), _mm256_cmpgt_epi32(i, _mm256_set1_epi32(-1)));
}

OSTRA_AVX2 inline __m256i Clamp8(__m256i i, __m256i max) {
  return _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), max);
}

// Channels of eight 8-bit pixels as floats: each byte moved to the bottom
// of its lane by a shuffle.
OSTRA_AVX2 inline Acc8 Unpack8(__m256i p) {
  const __m256i s1 = _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1,
                                      1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
  const __m256i s2 = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1,
                                      2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
  return Acc8{_mm256_cvtepi32_ps(_mm256_and_si256(p, _mm256_set1_epi32(0xFF))),
              _mm256_cvtepi32_ps(_mm256_shuffle_epi8(p, s1)),
              _mm256_cvtepi32_ps(_mm256_shuffle_epi8(p, s2)),
              _mm256_cvtepi32_ps(_mm256_srli_epi32(p, 24))};
}

// Eight pixels at byte offsets `off` from `base`, zeroed where not `in`.
OSTRA_AVX2 inline Acc8 Fetch8(const int* base, __m256i off, __m256i in) {
  return Unpack8(_mm256_and_si256(_mm256_i32gather_epi32(base, off, 1), in));
}

// The 64 bits at each of eight byte offsets from base: their low halves in
// *lo, their high halves in *hi, in lane order.
OSTRA_AVX2 inline void Pairs8(const char* base, __m256i off, __m256i* lo, __m256i* hi) {
  alignas(32) std::int32_t o[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(o), off);
  auto q = [base](std::int32_t k) {
    std::int64_t v;
    std::memcpy(&v, base + k, sizeof(v));
    return v;
  };
  const __m256i a = _mm256_setr_epi64x(q(o[0]), q(o[1]), q(o[2]), q(o[3]));
  const __m256i b = _mm256_setr_epi64x(q(o[4]), q(o[5]), q(o[6]), q(o[7]));
  // a = l0 h0 l1 h1 | l2 h2 l3 h3, b = l4 h4 l5 h5 | l6 h6 l7 h7.
  const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
  const __m256i l =
      _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0x88));  // l0 l1 l4 l5 | l2 l3 l6 l7
  const __m256i h = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0xDD));
  *lo = _mm256_permute4x64_epi64(l, 0xD8);
  *hi = _mm256_permute4x64_epi64(h, 0xD8);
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

// SmoothSampleLevel<PF_Pixel> for eight samples.
OSTRA_AVX2_INLINE inline Acc8 SampleLevel8(const SmoothLevel& lv, __m256 u, __m256 v) {
  const Cell8 cell = CellOf8(lv, u, v);
  const __m256i i0 = cell.i0, j0 = cell.j0;
  const __m256 fx = cell.fx, fy = cell.fy, gx = cell.gx, gy = cell.gy;
  const __m256i w = _mm256_set1_epi32(lv.world.width), h = _mm256_set1_epi32(lv.world.height);
  const __m256i i1 = _mm256_add_epi32(i0, _mm256_set1_epi32(1));
  const __m256i j1 = _mm256_add_epi32(j0, _mm256_set1_epi32(1));
  const __m256i x0in = Inside8(i0, w), x1in = Inside8(i1, w);
  const __m256i y0in = Inside8(j0, h), y1in = Inside8(j1, h);
  // Pixels outside the level read as transparent: their lanes are read
  // from a clamped position and zeroed, which is what the scalar 0 gives.
  const __m256i wmax = _mm256_sub_epi32(w, _mm256_set1_epi32(1));
  const __m256i hmax = _mm256_sub_epi32(h, _mm256_set1_epi32(1));
  const __m256i rb = _mm256_set1_epi32(lv.world.rowbytes);
  const char* base = static_cast<const char*>(lv.world.data);
  Acc8 p0, p1, p2, p3;
  const __m256i all = _mm256_and_si256(_mm256_and_si256(x0in, x1in), _mm256_and_si256(y0in, y1in));
  if (_mm256_movemask_epi8(all) == -1) {
    // Every pixel inside the level (most of a stamp): no clamping, no zeroing.
    const __m256i pc = _mm256_slli_epi32(i0, 2);
    __m256i lo, hi;
    Pairs8(base, _mm256_add_epi32(_mm256_mullo_epi32(j0, rb), pc), &lo, &hi);
    p0 = Unpack8(lo);
    p1 = Unpack8(hi);
    Pairs8(base, _mm256_add_epi32(_mm256_mullo_epi32(j1, rb), pc), &lo, &hi);
    p2 = Unpack8(lo);
    p3 = Unpack8(hi);
    return Blend8(gx, gy, fx, fy, p0, p1, p2, p3);
  }
  const __m256i r0 = _mm256_mullo_epi32(Clamp8(j0, hmax), rb);
  const __m256i r1 = _mm256_mullo_epi32(Clamp8(j1, hmax), rb);
  if (lv.world.width >= 2) {
    // Each row's two pixels in one 64-bit read at column p = clamp(i0, 0,
    // w - 2): pixel i0 is its first unless i0 = w - 1, pixel i0 + 1 its
    // second unless i0 = -1; the other cases lie outside and are zeroed.
    const __m256i pc =
        _mm256_slli_epi32(Clamp8(i0, _mm256_sub_epi32(wmax, _mm256_set1_epi32(1))), 2);
    const __m256i first_hi = _mm256_cmpeq_epi32(i0, wmax);
    const __m256i second_lo = _mm256_cmpeq_epi32(i0, _mm256_set1_epi32(-1));
    __m256i lo, hi;
    Pairs8(base, _mm256_add_epi32(r0, pc), &lo, &hi);
    p0 = Unpack8(
        _mm256_and_si256(_mm256_blendv_epi8(lo, hi, first_hi), _mm256_and_si256(x0in, y0in)));
    p1 = Unpack8(
        _mm256_and_si256(_mm256_blendv_epi8(hi, lo, second_lo), _mm256_and_si256(x1in, y0in)));
    Pairs8(base, _mm256_add_epi32(r1, pc), &lo, &hi);
    p2 = Unpack8(
        _mm256_and_si256(_mm256_blendv_epi8(lo, hi, first_hi), _mm256_and_si256(x0in, y1in)));
    p3 = Unpack8(
        _mm256_and_si256(_mm256_blendv_epi8(hi, lo, second_lo), _mm256_and_si256(x1in, y1in)));
  } else {
    const int* ibase = reinterpret_cast<const int*>(base);
    const __m256i cx0 = _mm256_slli_epi32(Clamp8(i0, wmax), 2);
    const __m256i cx1 = _mm256_slli_epi32(Clamp8(i1, wmax), 2);
    p0 = Fetch8(ibase, _mm256_add_epi32(r0, cx0), _mm256_and_si256(x0in, y0in));
    p1 = Fetch8(ibase, _mm256_add_epi32(r0, cx1), _mm256_and_si256(x1in, y0in));
    p2 = Fetch8(ibase, _mm256_add_epi32(r1, cx0), _mm256_and_si256(x0in, y1in));
    p3 = Fetch8(ibase, _mm256_add_epi32(r1, cx1), _mm256_and_si256(x1in, y1in));
  }
  return Blend8(gx, gy, fx, fy, p0, p1, p2, p3);
}

// SmoothOut<PF_Pixel, PF_Pixel>::Chan of eight values (the scale is 1).
OSTRA_AVX2 inline __m256i Chan8(__m256 x) {
  const __m256 c = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(c, _mm256_set1_ps(0.5f)));
}

OSTRA_AVX2 void Sample8Avx2(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0,
                            std::int32_t n, PF_Pixel* out) {
  const Row8 k = RowOf8(src, r);
  const bool two = src.levels == 2;
  static_assert(SmoothOut<PF_Pixel, PF_Pixel>::kScale == 1.0f);
  for (std::int32_t i = 0; i < n; i += 8) {
    __m256 u, v;
    Coords8(k, dx0 + i, &u, &v);
    Acc8 c = SampleLevel8(src.level[0], u, v);
    if (two) c = Mix8(k, c, SampleLevel8(src.level[1], u, v));
    const __m256i keep = _mm256_castps_si256(_mm256_cmp_ps(c.a, _mm256_setzero_ps(), _CMP_GT_OQ));
    const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), c.a);
    const __m256i px = _mm256_or_si256(
        _mm256_or_si256(Chan8(c.a), _mm256_slli_epi32(Chan8(_mm256_mul_ps(c.r, inv)), 8)),
        _mm256_or_si256(_mm256_slli_epi32(Chan8(_mm256_mul_ps(c.g, inv)), 16),
                        _mm256_slli_epi32(Chan8(_mm256_mul_ps(c.b, inv)), 24)));
    const __m256i res = _mm256_and_si256(px, keep);
    if (n - i >= 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), res);
    } else {
      alignas(32) PF_Pixel tail[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(tail), res);
      for (std::int32_t k = 0; k < n - i; ++k) out[i + k] = tail[k];
    }
  }
}

// --- 16-bit and float sprites onto layers of their own depth -----------------------------
//
// The pixels are read one by one into channel arrays (as SmoothTexel reads
// them), the arithmetic is SmoothSampleLevel's on eight samples at once.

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

template <typename P>
OSTRA_AVX2_INLINE inline Acc8 SampleLevelDeep8(const SmoothLevel& lv, __m256 u, __m256 v) {
  const Cell8 cell = CellOf8(lv, u, v);
  const __m256i i0 = cell.i0, j0 = cell.j0;
  const __m256 fx = cell.fx, fy = cell.fy, gx = cell.gx, gy = cell.gy;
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
    alignas(32) std::int32_t keep[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(keep),
                       _mm256_castps_si256(_mm256_cmp_ps(c.a, _mm256_setzero_ps(), _CMP_GT_OQ)));
    const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), c.a);
    // Channels times the scale: alpha, then the straight colours.
    __m256 ch[4] = {_mm256_mul_ps(c.a, scale), _mm256_mul_ps(_mm256_mul_ps(c.r, inv), scale),
                    _mm256_mul_ps(_mm256_mul_ps(c.g, inv), scale),
                    _mm256_mul_ps(_mm256_mul_ps(c.b, inv), scale)};
    const std::int32_t len = n - i < 8 ? n - i : 8;
    if constexpr (std::is_same_v<D, PF_Pixel16>) {
      // Clamped to [0, 32768] (NaN to 0), rounded halves up.
      alignas(32) std::int32_t q[4][8];
      for (int k = 0; k < 4; ++k) {
        const __m256 cl =
            _mm256_min_ps(_mm256_max_ps(ch[k], _mm256_setzero_ps()), _mm256_set1_ps(32768.0f));
        _mm256_store_si256(reinterpret_cast<__m256i*>(q[k]),
                           _mm256_cvttps_epi32(_mm256_add_ps(cl, _mm256_set1_ps(0.5f))));
      }
      for (std::int32_t k = 0; k < len; ++k)
        out[i + k] =
            keep[k] ? PF_Pixel16{static_cast<A_u_short>(q[0][k]), static_cast<A_u_short>(q[1][k]),
                                 static_cast<A_u_short>(q[2][k]), static_cast<A_u_short>(q[3][k])}
                    : PF_Pixel16{0, 0, 0, 0};
    } else {
      alignas(32) float q[4][8];
      for (int k = 0; k < 4; ++k) _mm256_store_ps(q[k], ch[k]);
      for (std::int32_t k = 0; k < len; ++k)
        out[i + k] = keep[k] ? PF_PixelFloat{q[0][k], q[1][k], q[2][k], q[3][k]}
                             : PF_PixelFloat{0.0f, 0.0f, 0.0f, 0.0f};
    }
  }
}

OSTRA_AVX2 void Sample16Avx2(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0,
                             std::int32_t n, PF_Pixel16* out) {
  SampleDeepAvx2<PF_Pixel16, PF_Pixel16>(src, r, dx0, n, out);
}

OSTRA_AVX2 void SampleFloatAvx2(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0,
                                std::int32_t n, PF_PixelFloat* out) {
  SampleDeepAvx2<PF_PixelFloat, PF_PixelFloat>(src, r, dx0, n, out);
}

}  // namespace

const SmoothKernels* SmoothAvx2Kernels() {
  // Where the fast stamp has its AVX2 kernels, the processor runs AVX2.
  static constexpr SmoothKernels k{"avx2", &Sample8Avx2, &Sample16Avx2, &SampleFloatAvx2};
  return Avx2Kernels() != nullptr ? &k : nullptr;
}

}  // namespace ostra

#else

namespace ostra {
const SmoothKernels* SmoothAvx2Kernels() { return nullptr; }
}  // namespace ostra

#endif
