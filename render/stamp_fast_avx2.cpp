// AVX2 kernels of the fast stamp, compiled per function for AVX2 and used only
// when the processor reports it. No FMA is enabled: u and v must round as the
// plain path's separate multiplies and adds do.
#include "render/stamp_fast.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "render/pixel.h"
#include "render/simd_avx2.h"
#include "render/simd_sse2.h"

namespace ostra {
namespace {

using simd::AllOpaque8;
using simd::Over8OpaqueDst8;
using simd::Over8Store;

struct CoordsAvx2Consts {
  __m256 cs, sn, sndy, csdy, fhalf, fsize, fw, fh, rsize;
  __m256i wmax, hmax, lanes;
  bool exact;  // fsize a power of two: multiply by rsize (see ReciprocalSampling)
};

OSTRA_AVX2 inline CoordsAvx2Consts MakeConsts(const SpanCoords& c) {
  const ReciprocalSampling r = MakeReciprocalSampling(c);
  return CoordsAvx2Consts{_mm256_set1_ps(c.cs),
                          _mm256_set1_ps(c.sn),
                          _mm256_set1_ps(c.sndy),
                          _mm256_set1_ps(c.csdy),
                          _mm256_set1_ps(c.fhalf),
                          _mm256_set1_ps(c.fsize),
                          _mm256_set1_ps(c.fw),
                          _mm256_set1_ps(c.fh),
                          _mm256_set1_ps(r.rsize),
                          _mm256_set1_epi32(c.wmax),
                          _mm256_set1_epi32(c.hmax),
                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                          r.exact};
}

// Offsets dx0 .. dx0 + 7 from the centre, as floats.
OSTRA_AVX2 inline __m256 Offsets8(const CoordsAvx2Consts& k, std::int32_t dx0) {
  return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(dx0), k.lanes));
}

// Sprite column and row of the eight pixels at offsets dx (whole numbers
// below 2^24, so exact), inside a span (u and v in [0, 1), so only the upper
// clamp can bite).
OSTRA_AVX2 inline void Coords8(const CoordsAvx2Consts& k, __m256 dx, __m256i* sx, __m256i* sy) {
  // u * size and v * size, as the plain path rounds them.
  const __m256 nu = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.cs, dx), k.sndy), k.fhalf);
  const __m256 nv = _mm256_add_ps(_mm256_sub_ps(k.csdy, _mm256_mul_ps(k.sn, dx)), k.fhalf);
  __m256 u, v;
  if (k.exact) {
    u = _mm256_mul_ps(nu, k.rsize);
    v = _mm256_mul_ps(nv, k.rsize);
  } else {
    u = _mm256_div_ps(nu, k.fsize);
    v = _mm256_div_ps(nv, k.fsize);
  }
  *sx = _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(u, k.fw)), k.wmax);
  *sy = _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(v, k.fh)), k.hmax);
}

OSTRA_AVX2 void CoordsAvx2(const SpanCoords& c, std::int32_t dx0, std::int32_t n, std::int32_t* sx,
                           std::int32_t* sy) {
  const CoordsAvx2Consts k = MakeConsts(c);
  std::int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i x, y;
    Coords8(k, Offsets8(k, dx0 + i), &x, &y);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sx + i), x);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sy + i), y);
  }
  for (; i < n; ++i) SpanPixelCoords(c, static_cast<float>(dx0 + i), sx + i, sy + i);
}

OSTRA_AVX2 void Over8Avx2(Pixel8* dst, const Pixel8* src, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    Over8Store(dst + i, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
  for (; i < n; ++i) dst[i] = CompOver8(dst[i], src[i]);
}

// CompOver16 on four pixels whose destination alpha is at least 32768 (see
// simd::Over16OpaqueDst2); packus_epi32 undoes the unpacks lane by lane.
OSTRA_AVX2 inline __m256i Over16OpaqueDst4(__m256i s, __m256i d) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i k32768 = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0), 0);
  const __m256i inv = _mm256_sub_epi16(k32768, a);
  const __m256i sl = _mm256_mullo_epi16(s, a), sh = _mm256_mulhi_epu16(s, a);
  const __m256i dl = _mm256_mullo_epi16(d, inv), dh = _mm256_mulhi_epu16(d, inv);
  const __m256i half = _mm256_set1_epi32(16384);
  const __m256i lo = _mm256_srli_epi32(
      _mm256_add_epi32(
          _mm256_add_epi32(_mm256_unpacklo_epi16(sl, sh), _mm256_unpacklo_epi16(dl, dh)), half),
      15);
  const __m256i hi = _mm256_srli_epi32(
      _mm256_add_epi32(
          _mm256_add_epi32(_mm256_unpackhi_epi16(sl, sh), _mm256_unpackhi_epi16(dl, dh)), half),
      15);
  __m256i v = _mm256_packus_epi32(lo, hi);
  v = _mm256_blend_epi16(v, k32768, 0x11);                    // alpha words: 32768
  v = _mm256_blendv_epi8(v, s, _mm256_cmpgt_epi16(zero, a));  // a >= 32768
  return _mm256_blendv_epi8(v, d, _mm256_cmpeq_epi16(a, zero));
}

// CompOver16 on four pixels: sprite pixels all opaque (alpha at least
// 32768) are a copy, all transparent nothing; an opaque destination (alpha
// words with the sign bit set) takes the vector operator, any other the
// scalar one pixel by pixel.
OSTRA_AVX2 inline void Over16Store(Pixel16* dst, __m256i s) {
  const __m256i alpha_sign = _mm256_set1_epi64x(0x8000), alpha_words = _mm256_set1_epi64x(0xFFFF);
  auto* out = reinterpret_cast<__m256i*>(dst);
  if (_mm256_testc_si256(s, alpha_sign)) return _mm256_storeu_si256(out, s);
  if (_mm256_testz_si256(s, alpha_words)) return;
  const __m256i d = _mm256_loadu_si256(out);
  if (_mm256_testc_si256(d, alpha_sign)) return _mm256_storeu_si256(out, Over16OpaqueDst4(s, d));
  Pixel16 sp[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sp), s);
  for (int j = 0; j < 4; ++j) dst[j] = CompOver16(dst[j], sp[j]);
}

OSTRA_AVX2 void Over16Avx2(Pixel16* dst, const Pixel16* src, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4)
    Over16Store(dst + i, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
  for (; i < n; ++i) dst[i] = CompOver16(dst[i], src[i]);
}

// Alphas clamped to [0, 1], NaN as 0.
OSTRA_AVX2 inline __m256 ClampAlpha8(__m256 raw) {
  return _mm256_and_ps(_mm256_cmp_ps(raw, _mm256_setzero_ps(), _CMP_GT_OQ),
                       _mm256_min_ps(raw, _mm256_set1_ps(1.0f)));
}

// The alpha lanes (the first of each pixel) of a comparison, as two bits.
OSTRA_AVX2 inline int AlphaBits(__m256 cmp) { return _mm256_movemask_ps(cmp) & 0x11; }

// CompOverFloat on two pixels (see simd::OverFloat1): sprite pixels both
// opaque are a copy, both transparent nothing. Over a destination whose
// alpha is at least 1, out.alpha is exactly 1 (see CompOverFloat) and the
// division by it the identity, so it is left out.
OSTRA_AVX2 inline void OverFloatStore(PixelFloat* dst, __m256 s) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  float* out = &dst->alpha;
  if (AlphaBits(_mm256_cmp_ps(s, one, _CMP_GE_OQ)) == 0x11) return _mm256_storeu_ps(out, s);
  if (AlphaBits(_mm256_cmp_ps(s, zero, _CMP_GT_OQ)) == 0) return;
  const __m256 d = _mm256_loadu_ps(out);
  const __m256 a = ClampAlpha8(_mm256_shuffle_ps(s, s, 0));
  __m256 r;
  if (AlphaBits(_mm256_cmp_ps(d, one, _CMP_GE_OQ)) == 0x11) {
    r = _mm256_add_ps(_mm256_mul_ps(s, a), _mm256_mul_ps(d, _mm256_sub_ps(one, a)));
    r = _mm256_blend_ps(r, one, 0x11);
  } else {
    const __m256 w = _mm256_mul_ps(ClampAlpha8(_mm256_shuffle_ps(d, d, 0)), _mm256_sub_ps(one, a));
    const __m256 oa = _mm256_add_ps(a, w);
    r = _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(s, a), _mm256_mul_ps(d, w)), oa);
    r = _mm256_blend_ps(r, oa, 0x11);
  }
  r = _mm256_blendv_ps(r, s, _mm256_cmp_ps(a, one, _CMP_EQ_OQ));
  _mm256_storeu_ps(out, _mm256_blendv_ps(r, d, _mm256_cmp_ps(a, zero, _CMP_EQ_OQ)));
}

OSTRA_AVX2 void OverFloatAvx2(PixelFloat* dst, const PixelFloat* src, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 2 <= n; i += 2) OverFloatStore(dst + i, _mm256_loadu_ps(&src[i].alpha));
  for (; i < n; ++i) dst[i] = CompOverFloat(dst[i], src[i]);
}

// Byte offsets into the sprite of the pixels at offsets dx0 .. dx0 + m - 1
// (m at most 64) from the centre, pixels of 1 << kShift bytes, in whole
// vectors of eight: lanes past m are computed but never loaded from.
// Offsets stepped by 8.0f: exact, as every offset used is below 2^24.
// Sprite byte offsets fit int32 (checked by the dispatcher).
template <int kShift>
OSTRA_AVX2 inline void ChunkOffsets(const CoordsAvx2Consts& k, __m256i rowbytes, std::int32_t dx0,
                                    std::int32_t m, std::int32_t* offset) {
  const __m256 eight = _mm256_set1_ps(8.0f);
  __m256 dx = Offsets8(k, dx0);
  for (std::int32_t j = 0; j < m; j += 8, dx = _mm256_add_ps(dx, eight)) {
    __m256i x, y;
    Coords8(k, dx, &x, &y);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(offset + j),
        _mm256_add_epi32(_mm256_mullo_epi32(y, rowbytes), _mm256_slli_epi32(x, kShift)));
  }
}

// Offsets per chunk: unaligned stores, as mingw-w64 does not keep the stack
// 32-byte aligned.
constexpr std::int32_t kChunk = 64;

// The sprite pixels at eight byte offsets, by plain loads.
OSTRA_AVX2 inline __m256i Load8(const std::uint8_t* base, const std::int32_t* o) {
  auto load = [base](std::int32_t offset) {
    std::int32_t v;
    std::memcpy(&v, base + offset, sizeof v);
    return v;
  };
  return _mm256_setr_epi32(load(o[0]), load(o[1]), load(o[2]), load(o[3]), load(o[4]), load(o[5]),
                           load(o[6]), load(o[7]));
}

// A stamp's opacity F (WithOpacity) as the fused spans apply it to the
// pixels they load, before the over operator.
struct OpacityAvx2 {
  __m256i f;            // F in every 32-bit lane
  __m256 q;             // F / 65536
  std::uint32_t fixed;  // F
};

OSTRA_AVX2 inline OpacityAvx2 MakeOpacity(std::uint32_t f) {
  return OpacityAvx2{_mm256_set1_epi32(static_cast<int>(f)), _mm256_set1_ps(OpacityScale(f)), f};
}

// The fused spans: coordinates and byte offsets eight at a time, then plain
// loads (faster than the gather instruction on current AMD cores, no slower
// elsewhere) straight into the depth's over operator, in chunks whose
// offsets stay in L1; no buffer of sprite pixels between. Per depth:
// Vector composites kPerVector pixels from their offsets, Tail the last
// fewer than kPerVector of a run.

// 8-bit: the last few pixels go through the same vector operator with masked
// loads and stores, their dead lanes reading sprite offset 0.
struct Fused8 {
  using Pixel = Pixel8;
  static constexpr int kShift = 2, kPerVector = 8;
  template <bool kOpacity>
  OSTRA_AVX2 static __m256i Load(const std::uint8_t* base, const std::int32_t* o,
                                 const OpacityAvx2& op) {
    const __m256i s = Load8(base, o);
    if constexpr (kOpacity) return simd::ScaleAlpha8(s, op.f);
    return s;
  }
  template <bool kOpacity>
  OSTRA_AVX2 static void Vector(Pixel* dst, const std::uint8_t* base, const std::int32_t* o,
                                const OpacityAvx2& op) {
    Over8Store(dst, Load<kOpacity>(base, o, op));
  }
  template <bool kOpacity>
  OSTRA_AVX2 static void Tail(Pixel* dst, const std::uint8_t* base, std::int32_t* o,
                              std::int32_t count, const OpacityAvx2& op) {
    const __m256i live =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    auto* ov = reinterpret_cast<__m256i*>(o);
    _mm256_storeu_si256(ov, _mm256_and_si256(_mm256_loadu_si256(ov), live));
    int* d = reinterpret_cast<int*>(dst);
    const __m256i s = Load<kOpacity>(base, o, op);
    // Dead lanes count as opaque for the test.
    const __m256i dv = _mm256_maskload_epi32(d, live);
    if (AllOpaque8(_mm256_or_si256(dv, _mm256_andnot_si256(live, _mm256_set1_epi32(0xFF))))) {
      _mm256_maskstore_epi32(d, live, Over8OpaqueDst8(s, dv));
    } else {
      Pixel8 sp[8];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sp), s);
      for (std::int32_t t = 0; t < count; ++t) dst[t] = CompOver8(dst[t], sp[t]);
    }
  }
};

// Deep pixels: the last few one by one through the scalar operator.
template <typename P>
struct FusedDeep {
  using Pixel = P;
  template <bool kOpacity>
  static void Tail(Pixel* dst, const std::uint8_t* base, const std::int32_t* o, std::int32_t count,
                   const OpacityAvx2& op) {
    for (std::int32_t t = 0; t < count; ++t) {
      const Pixel s = *reinterpret_cast<const Pixel*>(base + o[t]);
      if constexpr (kOpacity)
        dst[t] = CompOver(dst[t], WithOpacity(s, op.fixed));
      else
        dst[t] = CompOver(dst[t], s);
    }
  }
};

struct Fused16 : FusedDeep<Pixel16> {
  static constexpr int kShift = 3, kPerVector = 4;
  // WithOpacity on four pixels: the alpha words (the low word of each
  // 64-bit lane, the even 32-bit lanes) held to 32768, times F, plus 32768
  // (at most 2^31), shifted down and written over the alpha words.
  OSTRA_AVX2 static __m256i Scale(__m256i s, const OpacityAvx2& op) {
    const __m256i alpha_words = _mm256_set1_epi64x(0xFFFF), k32768 = _mm256_set1_epi64x(32768);
    const __m256i a = _mm256_min_epu32(_mm256_and_si256(s, alpha_words), k32768);
    const __m256i scaled =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, op.f), k32768), 16);
    return _mm256_or_si256(_mm256_andnot_si256(alpha_words, s), scaled);
  }
  template <bool kOpacity>
  OSTRA_AVX2 static void Vector(Pixel* dst, const std::uint8_t* base, const std::int32_t* o,
                                const OpacityAvx2& op) {
    auto load = [base](std::int32_t offset) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + offset));
    };
    const __m128i lo = _mm_unpacklo_epi64(load(o[0]), load(o[1]));
    const __m128i hi = _mm_unpacklo_epi64(load(o[2]), load(o[3]));
    const __m256i s = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    if constexpr (kOpacity)
      Over16Store(dst, Scale(s, op));
    else
      Over16Store(dst, s);
  }
};

struct FusedFloat : FusedDeep<PixelFloat> {
  static constexpr int kShift = 4, kPerVector = 2;
  // WithOpacity on two pixels: the clamped alphas (lanes 0 and 4) times q.
  OSTRA_AVX2 static __m256 Scale(__m256 s, const OpacityAvx2& op) {
    return _mm256_blend_ps(s, _mm256_mul_ps(ClampAlpha8(s), op.q), 0x11);
  }
  template <bool kOpacity>
  OSTRA_AVX2 static void Vector(Pixel* dst, const std::uint8_t* base, const std::int32_t* o,
                                const OpacityAvx2& op) {
    const __m128 lo = _mm_loadu_ps(reinterpret_cast<const float*>(base + o[0]));
    const __m128 hi = _mm_loadu_ps(reinterpret_cast<const float*>(base + o[1]));
    const __m256 s = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
    if constexpr (kOpacity)
      OverFloatStore(dst, Scale(s, op));
    else
      OverFloatStore(dst, s);
  }
};

template <typename Fused, bool kOpacity>
OSTRA_AVX2 inline __attribute__((always_inline)) void SpanChunksAvx2(
    const SpanCoords& c, const World& sprite, typename Fused::Pixel* dst, std::int32_t dx0,
    std::int32_t n, const OpacityAvx2& op) {
  const CoordsAvx2Consts k = MakeConsts(c);
  const __m256i rowbytes = _mm256_set1_epi32(sprite.rowbytes);
  const auto* base = static_cast<const std::uint8_t*>(sprite.data);
  std::int32_t offset[kChunk];
  for (std::int32_t i = 0; i < n; i += kChunk) {
    const std::int32_t m = std::min(kChunk, n - i);
    ChunkOffsets<Fused::kShift>(k, rowbytes, dx0 + i, m, offset);
    std::int32_t j = 0;
    for (; j + Fused::kPerVector <= m; j += Fused::kPerVector)
      Fused::template Vector<kOpacity>(dst + i + j, base, offset + j, op);
    if (j < m) Fused::template Tail<kOpacity>(dst + i + j, base, offset + j, m - j, op);
  }
}

template <typename Fused>
OSTRA_AVX2 void SpanAvx2(const SpanCoords& c, const World& sprite, typename Fused::Pixel* dst,
                         std::int32_t dx0, std::int32_t n) {
  SpanChunksAvx2<Fused, false>(c, sprite, dst, dx0, n, OpacityAvx2{});
}

template <typename Fused>
OSTRA_AVX2 void SpanOpacityAvx2(const SpanCoords& c, const World& sprite,
                                typename Fused::Pixel* dst, std::int32_t dx0, std::int32_t n,
                                std::uint32_t opacity) {
  SpanChunksAvx2<Fused, true>(c, sprite, dst, dx0, n, MakeOpacity(opacity));
}

}  // namespace

const StampKernels* Avx2Kernels() {
  static constexpr StampKernels k{"avx2",
                                  &CoordsAvx2,
                                  &Over8Avx2,
                                  &Over16Avx2,
                                  &OverFloatAvx2,
                                  &SpanAvx2<Fused8>,
                                  &SpanAvx2<Fused16>,
                                  &SpanAvx2<FusedFloat>,
                                  &SpanOpacityAvx2<Fused8>,
                                  &SpanOpacityAvx2<Fused16>,
                                  &SpanOpacityAvx2<FusedFloat>};
  static const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has_avx2 ? &k : nullptr;
}

}  // namespace ostra

#else

namespace ostra {
const StampKernels* Avx2Kernels() { return nullptr; }
}  // namespace ostra

#endif
