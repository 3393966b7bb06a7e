// Smooth stamps: the levels of a pass, the plain stamp (every pixel of the
// scan rectangle) and the fast one (only each row's run, clipped to where the
// sprite shows).
#include "render/stamp_smooth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "render/pixel.h"
#include "render/stamp_clip.h"
#include "render/stamp_rect.h"
#include "render/stamp_smooth_kernels.h"
#include "render/stamp_smooth_pixel.h"

namespace ostra {
namespace {

// Sums of one block of sprite pixels: alpha and alpha-weighted colour.
struct IntSum {
  std::uint64_t a, r, g, b;
};
struct RealSum {
  double a, r, g, b;
};

inline void Add(IntSum& s, const Pixel8& p) {
  const std::uint64_t a = p.alpha;
  s.a += a, s.r += a * p.red, s.g += a * p.green, s.b += a * p.blue;
}
inline void Add(IntSum& s, const Pixel16& p) {
  const std::uint64_t a = p.alpha < kMaxChannel16 ? p.alpha : kMaxChannel16;
  s.a += a, s.r += a * p.red, s.g += a * p.green, s.b += a * p.blue;
}
inline void Add(RealSum& s, const PixelFloat& p) {
  const double a = ClampAlpha(p.alpha);
  if (!(a > 0.0)) return;
  s.a += a, s.r += a * p.red, s.g += a * p.green, s.b += a * p.blue;
}

// A block's pixel: alpha the mean over the block's n pixels (the sprite's
// pixels in it, and transparent ones beyond its edge), colour the
// alpha-weighted mean; both rounded to nearest, halves up.
inline Pixel8 Mean(const IntSum& s, std::uint64_t n, Pixel8*) {
  auto c = [&](std::uint64_t v) { return static_cast<std::uint8_t>((2 * v + s.a) / (2 * s.a)); };
  if (s.a == 0) return Pixel8{0, 0, 0, 0};
  return Pixel8{static_cast<std::uint8_t>((2 * s.a + n) / (2 * n)), c(s.r), c(s.g), c(s.b)};
}
inline Pixel16 Mean(const IntSum& s, std::uint64_t n, Pixel16*) {
  auto c = [&](std::uint64_t v) { return static_cast<std::uint16_t>((2 * v + s.a) / (2 * s.a)); };
  if (s.a == 0) return Pixel16{0, 0, 0, 0};
  return Pixel16{static_cast<std::uint16_t>((2 * s.a + n) / (2 * n)), c(s.r), c(s.g), c(s.b)};
}
inline PixelFloat Mean(const RealSum& s, std::uint64_t n, PixelFloat*) {
  if (!(s.a > 0.0)) return PixelFloat{0.0f, 0.0f, 0.0f, 0.0f};
  return PixelFloat{static_cast<float>(s.a / static_cast<double>(n)), static_cast<float>(s.r / s.a),
                    static_cast<float>(s.g / s.a), static_cast<float>(s.b / s.a)};
}

template <typename P>
using SumOf = std::conditional_t<std::is_same_v<P, PixelFloat>, RealSum, IntSum>;

// Level `l` >= 1 of the sprite into `out` (rows packed): pixel (i, j) is the
// mean of the sprite's 2^l x 2^l block at (i 2^l, j 2^l).
template <typename P>
void BuildLevel(const World& sprite, std::int32_t l, World* out) {
  using Sum = SumOf<P>;
  const std::int64_t n = std::int64_t{1} << l;
  const std::uint64_t area = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n);
  std::vector<Sum> sums(static_cast<std::size_t>(out->width));
  for (std::int32_t j = 0; j < out->height; ++j) {
    std::fill(sums.begin(), sums.end(), Sum{});
    const std::int64_t y_end = std::min<std::int64_t>(sprite.height, (j + 1) * n);
    for (std::int64_t y = j * n; y < y_end; ++y) {
      const P* row = PixelAt<P>(sprite, 0, static_cast<std::int32_t>(y));
      for (std::int32_t x = 0; x < sprite.width; ++x)
        Add(sums[static_cast<std::size_t>(x >> l)], row[x]);
    }
    P* dst = PixelAt<P>(*out, 0, j);
    for (std::int32_t i = 0; i < out->width; ++i)
      dst[i] = Mean(sums[static_cast<std::size_t>(i)], area, static_cast<P*>(nullptr));
  }
}

// A level's table (see SmoothTable) into `store`: each pixel's four values
// as texel(pixel, values) writes them.
template <typename P, typename T, typename Texel>
SmoothTable BuildTable(const World& lv, std::vector<T>* store, Texel texel) {
  constexpr std::int32_t b = kSmooth8Border;
  const std::int64_t tw = std::int64_t{lv.width} + 2 * b, th = std::int64_t{lv.height} + 2 * b;
  store->assign(static_cast<std::size_t>(tw * th * 4), T{0});
  for (std::int32_t y = 0; y < lv.height; ++y) {
    const P* src = PixelAt<P>(lv, 0, y);
    T* dst = store->data() + ((y + b) * tw + b) * 4;
    for (std::int32_t x = 0; x < lv.width; ++x, dst += 4) texel(src[x], dst);
  }
  constexpr std::int64_t texel_bytes = 4 * sizeof(T);
  return SmoothTable{reinterpret_cast<const std::uint8_t*>(store->data()),
                     static_cast<std::int32_t>(tw * texel_bytes), tw * th * texel_bytes};
}

SmoothTable BuildTable8(const World& lv, std::vector<std::uint16_t>* store) {
  return BuildTable<Pixel8>(lv, store, [](const Pixel8& p, std::uint16_t* t) {
    const std::uint32_t a = p.alpha;
    auto pm = [a](std::uint32_t c) {
      return static_cast<std::uint16_t>(DivRound<std::uint32_t>(a * c * 128u, 255u));
    };
    t[0] = static_cast<std::uint16_t>(a * 128u);
    t[1] = pm(p.red);
    t[2] = pm(p.green);
    t[3] = pm(p.blue);
  });
}

template <typename P>
SmoothTable BuildTableF(const World& lv, std::vector<float>* store) {
  return BuildTable<P>(lv, store, [](const P& p, float* t) {
    const SmoothAcc v = SmoothTexel<P>::Read(p);
    t[0] = v.a;
    t[1] = v.r;
    t[2] = v.g;
    t[3] = v.b;
  });
}

}  // namespace

namespace {

// Level lk of sprite sp into *level, its pixels (when lk > 0) and its table
// held in the given stores.
void MakeLevel(const World& sp, std::int32_t lk, SmoothLevel* level,
               std::vector<std::uint8_t>* store, std::vector<std::uint16_t>* table,
               std::vector<float>* float_table) {
  World& w = level->world;
  const float scale = std::ldexp(1.0f, -lk);
  level->kx = static_cast<float>(sp.width) * scale;
  level->ky = static_cast<float>(sp.height) * scale;
  if (lk == 0) {
    w = sp;
  } else {
    const std::int64_t n = std::int64_t{1} << lk;
    w.width = static_cast<std::int32_t>((sp.width + n - 1) >> lk);
    w.height = static_cast<std::int32_t>((sp.height + n - 1) >> lk);
    w.format = sp.format;
    w.rowbytes = w.width * BytesPerPixel(sp.format);
    store->assign(static_cast<std::size_t>(w.rowbytes) * static_cast<std::size_t>(w.height), 0);
    w.data = store->data();
    WithPixelType(sp.format, [&](auto px) { BuildLevel<decltype(px)>(sp, lk, &w); });
  }
  switch (sp.format) {
    case PixelFormat::k8Bit:
      level->table = BuildTable8(w, table);
      break;
    case PixelFormat::k16Bit:
      level->table = BuildTableF<Pixel16>(w, float_table);
      break;
    case PixelFormat::kFloat:
      level->table = BuildTableF<PixelFloat>(w, float_table);
      break;
  }
}

}  // namespace

void SmoothSource::ChooseLevels(const World& sp, StampDims dims) {
  levels = 0;
  sprite = sp;
  if (!HasPixels(sp) || dims.w < 1 || dims.h < 1) return;
  // The scale: sprite pixels per output pixel along the stamp's sides, the
  // larger of the two. Level L, 2^L <= scale < 2^(L+1), blends with level
  // L + 1 by t = scale / 2^L - 1 (0 below scale 1: magnified stamps sample
  // the sprite itself).
  const float rx = static_cast<float>(sp.width) / static_cast<float>(dims.w);
  const float ry = static_cast<float>(sp.height) / static_cast<float>(dims.h);
  const float rho = rx > ry ? rx : ry;
  std::int32_t top = 0;  // the 1 x 1 level
  while (((sp.width - 1) >> top) > 0 || ((sp.height - 1) >> top) > 0) ++top;
  std::int32_t l = 0;
  float p = 1.0f;
  while (l < top && rho >= p * 2.0f) p *= 2.0f, ++l;
  const float tt = rho >= 1.0f && l < top ? rho / p - 1.0f : 0.0f;
  first_level = l;
  levels = tt > 0.0f ? 2 : 1;
  t = tt;
  one_minus_t = 1.0f - tt;
  t128 = static_cast<std::int32_t>(tt * 128.0f + 0.5f);
  // The coarsest level's pixels span 2^L sprite pixels; a sample reaches a
  // level pixel from at most one and a half of them away.
  const double span = std::ldexp(1.0, l + levels - 1);
  margin_u = 2.0 * span / sp.width + 1e-4;
  margin_v = 2.0 * span / sp.height + 1e-4;
  margin_px = std::max(margin_u * dims.w, margin_v * dims.h) + 1.0;
}

void SmoothSource::Build(const World& sp, StampDims dims) {
  ChooseLevels(sp, dims);
  for (int k = 0; k < levels; ++k)
    MakeLevel(sp, first_level + k, &level[k], &store_[k], &table_[k], &float_table_[k]);
}

void SmoothPyramid::Build(const World& sp, StampDims largest, StampDims smallest) {
  count_ = 0;
  SmoothSource a, b;
  a.ChooseLevels(sp, largest);
  b.ChooseLevels(sp, smallest);
  if (a.levels == 0 || b.levels == 0) return;
  first_ = a.first_level;
  const std::int32_t last = b.first_level + b.levels - 1;
  const auto n = static_cast<std::size_t>(last - first_ + 1);
  levels_.assign(n, SmoothLevel{});
  store_.resize(n);
  table_.resize(n);
  float_table_.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    MakeLevel(sp, first_ + static_cast<std::int32_t>(i), &levels_[i], &store_[i], &table_[i],
              &float_table_[i]);
  count_ = static_cast<std::int32_t>(n);
}

void SmoothPyramid::Select(const World& sp, StampDims dims, SmoothSource* out) const {
  out->ChooseLevels(sp, dims);
  for (int k = 0; k < out->levels; ++k) {
    const std::int32_t i = out->first_level + k - first_;
    if (i < 0 || i >= count_) {  // outside the range built: nothing to sample
      out->levels = 0;
      return;
    }
    out->level[k] = levels_[static_cast<std::size_t>(i)];
  }
}

namespace {

// Row y's constants, with the stamp's scales (Scales).
SmoothRow RowOf(const SmoothSource& src, const Smooth8Scales* scales, const StampGeometry& g,
                std::int32_t cy, std::int32_t y) {
  const float dy = static_cast<float>(std::int64_t{y} - cy) + 0.5f;
  SmoothRow r{g.cs, g.sn, g.sn * dy, g.cs * dy, g.fhalf, g.fsize, g.fhalf_v, g.fsize_v, {}};
  Smooth8PlanRow(src, scales, &r);
  return r;
}

// What the positions of every row of a stamp share, per level: worked out
// once for the stamp (from a row whose own fields, dy's, are left 0).
struct Scales {
  Smooth8Scales level[2];
  Scales(const SmoothSource& src, const StampGeometry& g) : level{} {
    if (src.sprite.format != PixelFormat::k8Bit) return;
    const SmoothRow r{g.cs, g.sn, 0.0f, 0.0f, g.fhalf, g.fsize, g.fhalf_v, g.fsize_v, {}};
    for (int k = 0; k < src.levels; ++k) level[k] = Smooth8ScalesOf(src.level[k], r);
  }
};

template <typename D, typename P, bool kOpacity>
void SmoothPlainRows(const SmoothSource& src, const World& dst, std::int32_t cx, std::int32_t cy,
                     const StampGeometry& g, std::uint32_t opacity) {
  const Scales sc(src, g);
  for (std::int32_t y = g.y0; y <= g.y1; ++y) {
    D* row = PixelAt<D>(dst, 0, y);
    const SmoothRow r = RowOf(src, sc.level, g, cy, y);
    for (std::int32_t x = g.x0; x <= g.x1; ++x) {
      SmoothAcc s;
      if (!SmoothSampleAt<P>(src, r, std::int64_t{x} - cx, &s)) continue;
      if constexpr (kOpacity)
        row[x] = CompOver(row[x], WithOpacity(SmoothOut<D, P>::Of(s), opacity));
      else
        row[x] = CompOver(row[x], SmoothOut<D, P>::Of(s));
    }
  }
}

// The kernels' over operator for a destination depth.
inline void Over(const StampKernels& k, Pixel8* d, const Pixel8* s, std::int32_t n) {
  k.over8(d, s, n);
}
inline void Over(const StampKernels& k, Pixel16* d, const Pixel16* s, std::int32_t n) {
  k.over16(d, s, n);
}
inline void Over(const StampKernels& k, PixelFloat* d, const PixelFloat* s, std::int32_t n) {
  k.overf(d, s, n);
}

template <typename D>
using SamplerFn = void (*)(const SmoothSource&, const SmoothRow&, std::int32_t, std::int32_t, D*);

// The kernels' sampler for a sprite and destination of the same depth, or
// null.
template <typename D, typename P>
SamplerFn<D> SamplerOf(const SmoothKernels* sk) {
  if (sk == nullptr) return nullptr;
  if constexpr (std::is_same_v<D, Pixel8> && std::is_same_v<P, Pixel8>) return sk->sample8;
  if constexpr (std::is_same_v<D, Pixel16> && std::is_same_v<P, Pixel16>) return sk->sample16;
  if constexpr (std::is_same_v<D, PixelFloat> && std::is_same_v<P, PixelFloat>) return sk->samplef;
  return nullptr;
}

// A run through a sampler and the kernels' over operator, in chunks; with
// kOpacity the samples' alphas scaled (WithOpacity) on the way.
template <typename D, bool kOpacity>
void SampledSpan(const StampKernels& k, SamplerFn<D> sample, const SmoothSource& src,
                 const SmoothRow& r, D* dst, std::int32_t dx0, std::int32_t n,
                 std::uint32_t opacity) {
  constexpr std::int32_t kChunk = 64;
  D buf[kChunk];
  for (std::int32_t i = 0; i < n; i += kChunk) {
    const std::int32_t m = std::min(kChunk, n - i);
    sample(src, r, dx0 + i, m, buf);
    if constexpr (kOpacity) ScaleAlphas(buf, m, opacity);
    Over(k, dst + i, buf, m);
  }
}

template <typename D, typename P, bool kOpacity>
void SmoothFastRows(const StampKernels& k, const SmoothSource& src, const World& dst,
                    std::int32_t cx, std::int32_t cy, const StampGeometry& g, const RectRows& rows,
                    std::uint32_t opacity) {
  const Scales sc(src, g);
  const SmoothKernels* sk = SmoothKernelsFor(k);
  const SamplerFn<D> sample = SamplerOf<D, P>(sk);
  using SpanFn = void (*)(const SmoothSource&, const SmoothRow&, std::int32_t, std::int32_t, D*,
                          std::ptrdiff_t);
  using SpanOpacityFn = void (*)(const SmoothSource&, const SmoothRow&, std::int32_t, std::int32_t,
                                 D*, std::ptrdiff_t, std::uint32_t);
  SpanFn span = nullptr;
  SpanOpacityFn span_opacity = nullptr;
  if constexpr (std::is_same_v<D, Pixel8> && std::is_same_v<P, Pixel8>) {
    if constexpr (kOpacity)
      span_opacity = sk != nullptr ? sk->span8_opacity : nullptr;
    else
      span = sk != nullptr ? sk->span8 : nullptr;
  }
  const bool fused = span != nullptr || span_opacity != nullptr;
  std::int32_t first = 0, last = -1;
  bool drawn = rows.Row(g.y0, &first, &last);
  for (std::int32_t y = g.y0; y <= g.y1; ++y) {
    // The next row's run is asked for from memory while this one is drawn
    // (by the span, spread over its work, where it can): a stamp's rows
    // are far apart in the layer, too far for the processor's own
    // prefetching to find them in time.
    std::int32_t next_first = 0, next_last = -1;
    const bool next = y < g.y1 && rows.Row(y + 1, &next_first, &next_last);
    if (next && !fused) {
      const auto* p = reinterpret_cast<const char*>(PixelAt<D>(dst, next_first, y + 1));
      const auto* end = reinterpret_cast<const char*>(PixelAt<D>(dst, next_last, y + 1));
      for (; p <= end; p += 64) __builtin_prefetch(p, 1);
    }
    if (drawn) {
      const auto dx0 = static_cast<std::int32_t>(std::int64_t{first} - cx);
      const std::int32_t n = last - first + 1;
      D* row = PixelAt<D>(dst, first, y);
      const SmoothRow r = RowOf(src, sc.level, g, cy, y);
      if (span != nullptr)
        span(src, r, dx0, n, row, next ? dst.rowbytes : 0);
      else if (span_opacity != nullptr)
        span_opacity(src, r, dx0, n, row, next ? dst.rowbytes : 0, opacity);
      else if (sample != nullptr)
        SampledSpan<D, kOpacity>(k, sample, src, r, row, dx0, n, opacity);
      else
        SmoothSpanScalar<D, P, kOpacity>(src, r, row, dx0, n, opacity);
    }
    drawn = next;
    first = next_first;
    last = next_last;
  }
}

}  // namespace

void BlitSmooth(const SmoothSource& src, const World& dst, std::int32_t cx, std::int32_t cy,
                StampDims dims, float angle_deg, std::uint32_t opacity) {
  if (src.levels == 0 || OpacityHidesAll(opacity, dst.format)) return;
  const StampGeometry g = MakeRectGeometry(src.sprite, dst, cx, cy, dims, angle_deg, src.margin_px);
  if (g.empty) return;
  WithPixelTypes(dst.format, src.sprite.format, [&](auto d, auto s) {
    if (opacity == kFullOpacity)
      SmoothPlainRows<decltype(d), decltype(s), false>(src, dst, cx, cy, g, opacity);
    else
      SmoothPlainRows<decltype(d), decltype(s), true>(src, dst, cx, cy, g, opacity);
  });
}

const SmoothKernels* SmoothKernelsFor(const StampKernels& k) {
  for (const SmoothKernels* sk : {SmoothAvx2Kernels(), SmoothSse2Kernels(), SmoothNeonKernels()})
    if (sk != nullptr && std::strcmp(sk->name, k.name) == 0) return sk;
  return nullptr;
}

void BlitSmoothFast(const StampKernels& k, const SmoothSource& src, const World& dst,
                    std::int32_t cx, std::int32_t cy, StampDims dims, float angle_deg,
                    const SpriteReach* reach, std::uint32_t opacity) {
  if (src.levels == 0 || OpacityHidesAll(opacity, dst.format)) return;
  if (reach != nullptr && reach->radius < 0.0) return;  // nothing of the sprite shows
  const StampGeometry g = MakeRectGeometry(src.sprite, dst, cx, cy, dims, angle_deg, src.margin_px);
  if (g.empty) return;
  if (!RectFits(g, cx, cy, src.sprite))
    return BlitSmooth(src, dst, cx, cy, dims, angle_deg, opacity);
  RectWindow w{
      -src.margin_u, 1.0 + src.margin_u, -src.margin_v, 1.0 + src.margin_v, 0.5, false, 0.0};
  if (reach != nullptr && reach->radius < kNoClipReach) {
    // Beyond the sprite's own reach, a sample can still take in a level
    // pixel up to about two level pixels away.
    w.disc = true;
    w.radius = reach->radius + 1.5 * std::max(src.margin_u, src.margin_v) + kReachMargin;
  }
  const RectRows rows(g, cx, cy, w);
  WithPixelTypes(dst.format, src.sprite.format, [&](auto d, auto s) {
    if (opacity == kFullOpacity)
      SmoothFastRows<decltype(d), decltype(s), false>(k, src, dst, cx, cy, g, rows, opacity);
    else
      SmoothFastRows<decltype(d), decltype(s), true>(k, src, dst, cx, cy, g, rows, opacity);
  });
}

}  // namespace ostra
