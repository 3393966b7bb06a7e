#include "render/stamp_fast.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "render/dispatch.h"
#include "render/pixel.h"
#include "render/stamp.h"

namespace ostra {
namespace {

constexpr std::int64_t kExactInt = std::int64_t{1} << 24;  // ints exact in float

// Smallest x in [lo, hi] where the monotone (false, then true) predicate
// holds, hi + 1 if none. Gallops from the hint, so a good hint costs a few
// evaluations and a bad one a logarithmic number.
template <typename Pred>
std::int64_t FirstTrue(std::int64_t lo, std::int64_t hi, std::int64_t hint, Pred pred) {
  if (lo > hi) return lo;
  hint = std::clamp(hint, lo, hi);
  std::int64_t a, b;  // the answer lies in [a, b]; b is true or hi + 1
  if (pred(hint)) {
    b = hint;
    a = lo;
    for (std::int64_t step = 1; b - step >= lo; step *= 2) {
      if (!pred(b - step)) {
        a = b - step + 1;
        break;
      }
      b -= step;
    }
  } else {
    a = hint + 1;
    b = hi + 1;
    for (std::int64_t step = 1; a - 1 + step <= hi; step *= 2) {
      if (pred(a - 1 + step)) {
        b = a - 1 + step;
        break;
      }
      a += step;
    }
  }
  while (a < b) {
    const std::int64_t m = a + (b - a) / 2;
    if (pred(m))
      b = m;
    else
      a = m + 1;
  }
  return a;
}

// Column where cs * (x - cx) + k crosses t, as a search hint; lo when the
// slope is too flat to tell.
std::int64_t Crossing(double slope, double k, double t, std::int32_t cx, std::int64_t lo,
                      std::int64_t hi) {
  if (std::fabs(slope) < 1e-9) return lo;
  const double x = static_cast<double>(cx) + (t - k) / slope;
  if (!(x > static_cast<double>(lo))) return lo;
  if (!(x < static_cast<double>(hi))) return hi;
  return static_cast<std::int64_t>(std::ceil(x));
}

// One stamp, prepared: geometry and the constants every row shares.
struct Stamp {
  StampGeometry g;
  std::int32_t cx, cy;
  SpanCoords base;  // sndy and csdy filled per row
  bool simd_ok;     // the kernels' preconditions hold
};

bool PrepareStamp(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
                  std::int32_t size, float angle_deg, Stamp* s) {
  s->g = MakeStampGeometry(sprite, dst, cx, cy, size, angle_deg);
  if (s->g.empty) return false;
  // A NaN angle makes every u and v NaN: the plain test skips every pixel.
  if (std::isnan(s->g.cs) || std::isnan(s->g.sn)) return false;
  s->cx = cx;
  s->cy = cy;
  s->base = SpanCoords{s->g.cs,    s->g.sn,   0.0f,
                       0.0f,       s->g.fhalf, s->g.fsize,
                       static_cast<float>(sprite.width), static_cast<float>(sprite.height),
                       sprite.width - 1, sprite.height - 1};
  // Every visited pixel lies within the scan radius of the centre.
  const std::int64_t rx = std::max(std::int64_t{cx} - s->g.x0, std::int64_t{s->g.x1} - cx);
  const std::int64_t ry = std::max(std::int64_t{cy} - s->g.y0, std::int64_t{s->g.y1} - cy);
  const std::int64_t extent =
      std::int64_t{sprite.height - 1} * std::abs(std::int64_t{sprite.rowbytes}) +
      std::int64_t{sprite.width} * 4;
  s->simd_ok = rx < kExactInt && ry < kExactInt && sprite.width <= kExactInt &&
               sprite.height <= kExactInt && extent <= INT32_MAX;
  return true;
}

// The run of columns of row y that the plain stamp composites, or false.
bool RowSpan(const Stamp& s, std::int32_t y, SpanCoords* c, std::int32_t* first,
             std::int32_t* last) {
  const float dy = static_cast<float>(std::int64_t{y} - s.cy);
  *c = s.base;
  c->sndy = c->sn * dy;
  c->csdy = c->cs * dy;
  const SpanCoords& k = *c;
  const std::int32_t cx = s.cx;
  auto u = [&k, cx](std::int64_t x) {
    const float dx = static_cast<float>(x - cx);
    return (k.cs * dx + k.sndy + k.fhalf) / k.fsize;
  };
  auto v = [&k, cx](std::int64_t x) {
    const float dx = static_cast<float>(x - cx);
    return (k.csdy - k.sn * dx + k.fhalf) / k.fsize;
  };
  const std::int64_t lo = s.g.x0, hi = s.g.x1;
  // Hints: where the real-valued u and v cross 0 and 1 (in units of fsize).
  const double fs = k.fsize;
  const double ku = static_cast<double>(k.sndy) + k.fhalf;
  const double kv = static_cast<double>(k.csdy) + k.fhalf;
  std::int64_t lu, ru, lv, rv;
  // u has slope cs in x, v has slope -sn; each is monotone along the row.
  if (k.cs >= 0.0f) {
    lu = FirstTrue(lo, hi, Crossing(k.cs, ku, 0.0, cx, lo, hi), [&](std::int64_t x) { return u(x) >= 0.0f; });
    ru = FirstTrue(lo, hi, Crossing(k.cs, ku, fs, cx, lo, hi), [&](std::int64_t x) { return !(u(x) < 1.0f); }) - 1;
  } else {
    lu = FirstTrue(lo, hi, Crossing(k.cs, ku, fs, cx, lo, hi), [&](std::int64_t x) { return u(x) < 1.0f; });
    ru = FirstTrue(lo, hi, Crossing(k.cs, ku, 0.0, cx, lo, hi), [&](std::int64_t x) { return !(u(x) >= 0.0f); }) - 1;
  }
  if (lu > ru) return false;
  if (k.sn <= 0.0f) {
    lv = FirstTrue(lu, ru, Crossing(-k.sn, kv, 0.0, cx, lu, ru), [&](std::int64_t x) { return v(x) >= 0.0f; });
    rv = FirstTrue(lu, ru, Crossing(-k.sn, kv, fs, cx, lu, ru), [&](std::int64_t x) { return !(v(x) < 1.0f); }) - 1;
  } else {
    lv = FirstTrue(lu, ru, Crossing(-k.sn, kv, fs, cx, lu, ru), [&](std::int64_t x) { return v(x) < 1.0f; });
    rv = FirstTrue(lu, ru, Crossing(-k.sn, kv, 0.0, cx, lu, ru), [&](std::int64_t x) { return !(v(x) >= 0.0f); }) - 1;
  }
  if (lv > rv) return false;
  *first = static_cast<std::int32_t>(lv);
  *last = static_cast<std::int32_t>(rv);
  return true;
}

// Any depths, any input: per pixel, the plain path's sampling and operator.
template <typename DstPixel, typename SrcPixel>
void SpanScalar(const StampKernels&, const SpanCoords& c, const World& sprite, DstPixel* dst,
                std::int64_t dx0, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t sx, sy;
    SpanPixelCoords(c, static_cast<float>(dx0 + i), &sx, &sy);
    dst[i] = CompOver(dst[i], PixelConvert<DstPixel>::From(*PixelAt<SrcPixel>(sprite, sx, sy)));
  }
}

constexpr std::int32_t kChunk = 64;

// Any depths: coordinates from the kernels, then the plain operator.
template <typename DstPixel, typename SrcPixel>
void SpanChunked(const StampKernels& k, const SpanCoords& c, const World& sprite, DstPixel* dst,
                 std::int64_t dx0, std::int32_t n) {
  std::int32_t sx[kChunk], sy[kChunk];
  for (std::int32_t i = 0; i < n; i += kChunk) {
    const std::int32_t m = std::min(kChunk, n - i);
    k.coords(c, static_cast<std::int32_t>(dx0 + i), m, sx, sy);
    for (std::int32_t j = 0; j < m; ++j)
      dst[i + j] = CompOver(dst[i + j],
                            PixelConvert<DstPixel>::From(*PixelAt<SrcPixel>(sprite, sx[j], sy[j])));
  }
}

// 8-bit onto 8-bit: coordinates, gather, then the kernels' operator.
void Span8Chunked(const StampKernels& k, const SpanCoords& c, const World& sprite, PF_Pixel* dst,
                  std::int64_t dx0, std::int32_t n) {
  if (k.span8 != nullptr) return k.span8(c, sprite, dst, static_cast<std::int32_t>(dx0), n);
  std::int32_t sx[kChunk], sy[kChunk];
  PF_Pixel src[kChunk];
  for (std::int32_t i = 0; i < n; i += kChunk) {
    const std::int32_t m = std::min(kChunk, n - i);
    k.coords(c, static_cast<std::int32_t>(dx0 + i), m, sx, sy);
    for (std::int32_t j = 0; j < m; ++j) src[j] = *PixelAt<PF_Pixel>(sprite, sx[j], sy[j]);
    k.over8(dst + i, src, m);
  }
}

template <typename DstPixel>
using SpanFn = void (*)(const StampKernels&, const SpanCoords&, const World&, DstPixel*,
                        std::int64_t, std::int32_t);

// The most specific span routine for these formats, falling back to the
// per-pixel plain one.
template <typename DstPixel, typename SrcPixel>
SpanFn<DstPixel> PickSpan(bool simd_ok) {
  if (!simd_ok) return &SpanScalar<DstPixel, SrcPixel>;
  if constexpr (std::is_same_v<DstPixel, PF_Pixel> && std::is_same_v<SrcPixel, PF_Pixel>)
    return &Span8Chunked;
  return &SpanChunked<DstPixel, SrcPixel>;
}

template <typename DstPixel, typename SrcPixel>
void DrawRows(const StampKernels& k, const World& sprite, const World& dst, const Stamp& s) {
  const SpanFn<DstPixel> span = PickSpan<DstPixel, SrcPixel>(s.simd_ok);
  for (std::int32_t y = s.g.y0; y <= s.g.y1; ++y) {
    SpanCoords c;
    std::int32_t first, last;
    if (!RowSpan(s, y, &c, &first, &last)) continue;
    span(k, c, sprite, PixelAt<DstPixel>(dst, first, y), std::int64_t{first} - s.cx,
         last - first + 1);
  }
}

template <typename DstPixel>
void DrawRowsFrom(const StampKernels& k, const World& sprite, const World& dst, const Stamp& s) {
  switch (sprite.format) {
    case PixelFormat::k8Bit: return DrawRows<DstPixel, PF_Pixel>(k, sprite, dst, s);
    case PixelFormat::k16Bit: return DrawRows<DstPixel, PF_Pixel16>(k, sprite, dst, s);
    case PixelFormat::kFloat: return DrawRows<DstPixel, PF_PixelFloat>(k, sprite, dst, s);
  }
}

// Portable kernels: scalar loops the compiler may vectorise on its own.
void CoordsPortable(const SpanCoords& c, std::int32_t dx0, std::int32_t n, std::int32_t* sx,
                    std::int32_t* sy) {
  for (std::int32_t i = 0; i < n; ++i) SpanPixelCoords(c, static_cast<float>(dx0 + i), sx + i, sy + i);
}

void Over8Portable(PF_Pixel* dst, const PF_Pixel* src, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = CompOver8(dst[i], src[i]);
}

}  // namespace

const StampKernels& PortableKernels() {
  static constexpr StampKernels k{"portable", &CoordsPortable, &Over8Portable, nullptr};
  return k;
}

void BlitFastWith(const StampKernels& k, const World& sprite, const World& dst, std::int32_t cx,
                  std::int32_t cy, std::int32_t size, float angle_deg) {
  Stamp s;
  if (!PrepareStamp(sprite, dst, cx, cy, size, angle_deg, &s)) return;
  switch (dst.format) {
    case PixelFormat::k8Bit: return DrawRowsFrom<PF_Pixel>(k, sprite, dst, s);
    case PixelFormat::k16Bit: return DrawRowsFrom<PF_Pixel16>(k, sprite, dst, s);
    case PixelFormat::kFloat: return DrawRowsFrom<PF_PixelFloat>(k, sprite, dst, s);
  }
}

void BlitFast(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
              std::int32_t size, float angle_deg) {
  BlitFastWith(SelectedStampKernels(), sprite, dst, cx, cy, size, angle_deg);
}

void ForEachStampSpan(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
                      std::int32_t size, float angle_deg,
                      void (*fn)(void*, std::int32_t, std::int32_t, std::int32_t), void* ctx) {
  Stamp s;
  if (!PrepareStamp(sprite, dst, cx, cy, size, angle_deg, &s)) return;
  for (std::int32_t y = s.g.y0; y <= s.g.y1; ++y) {
    SpanCoords c;
    std::int32_t first, last;
    if (RowSpan(s, y, &c, &first, &last)) fn(ctx, y, first, last);
  }
}

}  // namespace ostra
