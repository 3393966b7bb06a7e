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

// Rounding margin, in units of u and v. Within the scan square |dx|, |dy| <=
// r <= 0.71 size + 1 and half <= size / 2, so the single-precision u and v
// differ from their real values by less than about 12 * 2^-24 (about 1e-6)
// when dx and dy are exact: a pixel whose real u or v lies a margin of 1e-5
// outside [0, 1) fails the plain test, and one lying a margin inside passes it.
constexpr double kMargin = 1e-5;

// Sprite reaches from this far out cover the whole unit square (its corners
// lie 0.7072 from the centre): no clipping.
constexpr double kNoClipReach = 0.75;
// Added to a sprite's reach: the single-precision u and v of a composited
// pixel lie within about 1e-6 of their real values (see kMargin).
constexpr double kReachMargin = 1e-4;

// One stamp, prepared: geometry and the constants every row shares.
struct Stamp {
  StampGeometry g;
  std::int32_t cx, cy;
  SpanCoords base;         // sndy and csdy filled per row
  double inv_cs, inv_msn;  // 1 / cs and 1 / -sn for the run estimates, 0 when flat
  double margin_x;         // kMargin in columns, plus 1e-4 for the double arithmetic
  bool fits_kernels;       // FitsKernels: the kernels and run estimates apply
  bool sloped;             // inv_cs and inv_msn both non-zero
  // The disc where the sprite can show, when clipping to it: (u - 0.5) * fsize
  // = cs * dx + (sn * dy - e) and (v - 0.5) * fsize = -sn * dx + (cs * dy - e)
  // lie within reach_fs of 0 there.
  bool clip;
  double e, reach_fs2, det, inv_det;  // det = cs^2 + sn^2
};

// What every kernel requires (see StampKernels): offsets from the centre of
// at most rx, ry columns and rows, and sprite sizes, below 2^24 (exact in
// int32 and float), and every sprite byte offset within int32. The run
// estimates rest on the same bounds. Stamps outside them take the scalar
// per-pixel routine.
bool FitsKernels(std::int64_t rx, std::int64_t ry, const World& sprite) {
  const std::int64_t extent =
      std::int64_t{sprite.height - 1} * std::abs(std::int64_t{sprite.rowbytes}) +
      std::int64_t{sprite.width} * 4;
  return rx < kExactInt && ry < kExactInt && sprite.width <= kExactInt &&
         sprite.height <= kExactInt && extent <= INT32_MAX;
}

bool PrepareStamp(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
                  std::int32_t size, float angle_deg, Stamp* s) {
  s->g = MakeStampGeometry(sprite, dst, cx, cy, size, angle_deg);
  if (s->g.empty) return false;
  // A NaN angle makes every u and v NaN: the plain test skips every pixel.
  if (std::isnan(s->g.cs) || std::isnan(s->g.sn)) return false;
  s->cx = cx;
  s->cy = cy;
  s->base = SpanCoords{s->g.cs,
                       s->g.sn,
                       0.0f,
                       0.0f,
                       s->g.fhalf,
                       s->g.fsize,
                       static_cast<float>(sprite.width),
                       static_cast<float>(sprite.height),
                       sprite.width - 1,
                       sprite.height - 1};
  auto inverse = [](double slope) { return std::fabs(slope) < 1e-9 ? 0.0 : 1.0 / slope; };
  s->inv_cs = inverse(s->g.cs);
  s->inv_msn = inverse(-static_cast<double>(s->g.sn));
  s->sloped = s->inv_cs != 0.0 && s->inv_msn != 0.0;
  s->margin_x = kMargin * s->g.fsize * std::max(std::fabs(s->inv_cs), std::fabs(s->inv_msn)) + 1e-4;
  // Every visited pixel lies within the scan radius of the centre.
  const std::int64_t rx = std::max(std::int64_t{cx} - s->g.x0, std::int64_t{s->g.x1} - cx);
  const std::int64_t ry = std::max(std::int64_t{cy} - s->g.y0, std::int64_t{s->g.y1} - cy);
  s->clip = false;
  s->fits_kernels = FitsKernels(rx, ry, sprite);
  return true;
}

// Row constants of row y, written into *c, which holds s.base otherwise.
void SetRowCoords(const Stamp& s, std::int32_t y, SpanCoords* c) {
  const float dy = static_cast<float>(std::int64_t{y} - s.cy);
  c->sndy = s.base.sn * dy;
  c->csdy = s.base.cs * dy;
}

// u and v of column x, exactly as the plain stamp computes them.
inline float RowU(const SpanCoords& k, std::int32_t cx, std::int64_t x) {
  const float dx = static_cast<float>(x - cx);
  return (k.cs * dx + k.sndy + k.fhalf) / k.fsize;
}
inline float RowV(const SpanCoords& k, std::int32_t cx, std::int64_t x) {
  const float dx = static_cast<float>(x - cx);
  return (k.csdy - k.sn * dx + k.fhalf) / k.fsize;
}
// The plain stamp's test: the pixel is composited.
inline bool Inside(const SpanCoords& k, std::int32_t cx, std::int64_t x) {
  const float u = RowU(k, cx, x), v = RowV(k, cx, x);
  return u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f;
}

// Inside() for four columns at once (the compiler's vector extension: SSE on
// x86-64, NEON on arm64, element-wise IEEE operations like the scalar ones).
// Bit i of the result is set when column x[i] is composited; the columns'
// offsets from the centre must be exact in float (below 2^24).
int Inside4(const SpanCoords& k, std::int32_t cx, const std::int64_t x[4]) {
  typedef float F4 __attribute__((vector_size(16)));
  typedef std::int32_t I4 __attribute__((vector_size(16)));
  const F4 dx = {static_cast<float>(x[0] - cx), static_cast<float>(x[1] - cx),
                 static_cast<float>(x[2] - cx), static_cast<float>(x[3] - cx)};
  const F4 u = (k.cs * dx + k.sndy + k.fhalf) / k.fsize;
  const F4 v = (k.csdy - k.sn * dx + k.fhalf) / k.fsize;
  const I4 in = (u >= 0.0f) & (u < 1.0f) & (v >= 0.0f) & (v < 1.0f);
  return (in[0] & 1) | (in[1] & 2) | (in[2] & 4) | (in[3] & 8);
}

// floor and ceil of a double known to lie within int64 range, without a
// library call.
inline std::int64_t FloorI(double d) {
  const auto i = static_cast<std::int64_t>(d);
  return i - (static_cast<double>(i) > d ? 1 : 0);
}
inline std::int64_t CeilI(double d) {
  const auto i = static_cast<std::int64_t>(d);
  return i + (static_cast<double>(i) < d ? 1 : 0);
}

// The exact run of row y by four monotone searches: slower, but needs no
// estimate. Empty when first > last.
void SearchRun(const Stamp& s, const SpanCoords& k, std::int64_t* first, std::int64_t* last) {
  const std::int32_t cx = s.cx;
  auto u = [&k, cx](std::int64_t x) { return RowU(k, cx, x); };
  auto v = [&k, cx](std::int64_t x) { return RowV(k, cx, x); };
  const std::int64_t lo = s.g.x0, hi = s.g.x1;
  // Hints: where the real-valued u and v cross 0 and 1 (in units of fsize).
  const double fs = k.fsize;
  const double ku = static_cast<double>(k.sndy) + k.fhalf;
  const double kv = static_cast<double>(k.csdy) + k.fhalf;
  std::int64_t lu, ru, lv, rv;
  // u has slope cs in x, v has slope -sn; each is monotone along the row.
  if (k.cs >= 0.0f) {
    lu = FirstTrue(lo, hi, Crossing(k.cs, ku, 0.0, cx, lo, hi),
                   [&](std::int64_t x) { return u(x) >= 0.0f; });
    ru = FirstTrue(lo, hi, Crossing(k.cs, ku, fs, cx, lo, hi),
                   [&](std::int64_t x) { return !(u(x) < 1.0f); }) -
         1;
  } else {
    lu = FirstTrue(lo, hi, Crossing(k.cs, ku, fs, cx, lo, hi),
                   [&](std::int64_t x) { return u(x) < 1.0f; });
    ru = FirstTrue(lo, hi, Crossing(k.cs, ku, 0.0, cx, lo, hi),
                   [&](std::int64_t x) { return !(u(x) >= 0.0f); }) -
         1;
  }
  *first = lu;
  *last = ru;
  if (lu > ru) return;
  if (k.sn <= 0.0f) {
    lv = FirstTrue(lu, ru, Crossing(-k.sn, kv, 0.0, cx, lu, ru),
                   [&](std::int64_t x) { return v(x) >= 0.0f; });
    rv = FirstTrue(lu, ru, Crossing(-k.sn, kv, fs, cx, lu, ru),
                   [&](std::int64_t x) { return !(v(x) < 1.0f); }) -
         1;
  } else {
    lv = FirstTrue(lu, ru, Crossing(-k.sn, kv, fs, cx, lu, ru),
                   [&](std::int64_t x) { return v(x) < 1.0f; });
    rv = FirstTrue(lu, ru, Crossing(-k.sn, kv, 0.0, cx, lu, ru),
                   [&](std::int64_t x) { return !(v(x) >= 0.0f); }) -
         1;
  }
  *first = lv;
  *last = rv;
}

// Narrows [*lo, *hi] to the real-valued x where (slope * (x - cx) + k) / fs
// lies in [0, 1); inv_slope is 1 / slope, or 0 for a slope too flat to use.
// Doubles: an estimate.
void Narrow(double inv_slope, double k, double fs, double cx, double* lo, double* hi) {
  if (inv_slope == 0.0) {
    if (!(k >= 0.0 && k < fs)) *hi = *lo - 1.0;
    return;
  }
  double a = cx - k * inv_slope, b = cx + (fs - k) * inv_slope;
  if (a > b) std::swap(a, b);
  *lo = std::max(*lo, a);
  *hi = std::min(*hi, b);
}

// The run of a row straight from the real-valued square, when rounding
// cannot matter: every whole column lies more than the margin from the
// square's edges (columns then pass or fail the plain test as their real
// u and v say). Returns false when it cannot tell; a certain empty run
// comes back as first > last.
bool CertainRun(const Stamp& s, const SpanCoords& k, double ku, double kv, std::int64_t* first,
                std::int64_t* last) {
  const double fs = k.fsize, m = kMargin * fs, mx = s.margin_x;
  double tlo = -1e300, thi = 1e300;  // real x-interval of the square in this row
  const struct { double inv, k; } lines[2] = {{s.inv_cs, ku}, {s.inv_msn, kv}};
  for (const auto& ln : lines) {
    if (ln.inv == 0.0) {
      // Flat along the row: all columns in, or all out, with the margin.
      if (ln.k >= m && ln.k < fs - m) continue;
      if (ln.k < -m || ln.k >= fs + m) {
        *first = 1;
        *last = 0;
        return true;
      }
      return false;
    }
    double a = s.cx - ln.k * ln.inv, b = s.cx + (fs - ln.k) * ln.inv;
    if (a > b) std::swap(a, b);
    tlo = std::max(tlo, a);
    thi = std::min(thi, b);
  }
  const double lo = static_cast<double>(s.g.x0), hi = static_cast<double>(s.g.x1);
  if (tlo >= hi + mx || thi <= lo - mx) {  // every column misses by the margin
    *first = 1;
    *last = 0;
    return true;
  }
  std::int64_t l, r;
  if (tlo <= lo - mx) {
    l = s.g.x0;
  } else {
    l = CeilI(tlo);
    if (!(l - tlo >= mx && tlo - static_cast<double>(l - 1) >= mx) || l < s.g.x0) return false;
  }
  if (thi >= hi + mx) {
    r = s.g.x1;
  } else {
    r = FloorI(thi);
    if (!(thi - r >= mx && static_cast<double>(r + 1) - thi >= mx) || r > s.g.x1) return false;
  }
  *first = l;
  *last = r;
  return true;
}

// CertainRun for stamps whose two lines both slope along the row (sloped):
// the same estimate without the flat cases.
bool CertainRunSloped(const Stamp& s, double fs, double ku, double kv, std::int64_t* first,
                      std::int64_t* last) {
  const double mx = s.margin_x, cx = s.cx;
  const double au = cx - ku * s.inv_cs, bu = cx + (fs - ku) * s.inv_cs;
  const double av = cx - kv * s.inv_msn, bv = cx + (fs - kv) * s.inv_msn;
  const double tlo = std::max(std::min(au, bu), std::min(av, bv));
  const double thi = std::min(std::max(au, bu), std::max(av, bv));
  const double lo = static_cast<double>(s.g.x0), hi = static_cast<double>(s.g.x1);
  if (tlo >= hi + mx || thi <= lo - mx) {
    *first = 1;
    *last = 0;
    return true;
  }
  std::int64_t l = s.g.x0, r = s.g.x1;
  if (tlo > lo - mx) {
    l = CeilI(tlo);
    if (!(l - tlo >= mx && tlo - static_cast<double>(l - 1) >= mx) || l < s.g.x0) return false;
  }
  if (thi < hi + mx) {
    r = FloorI(thi);
    if (!(thi - r >= mx && static_cast<double>(r + 1) - thi >= mx) || r > s.g.x1) return false;
  }
  *first = l;
  *last = r;
  return true;
}

// The run of columns of row y that the plain stamp composites, or false.
// The columns passing the plain test form one interval (see the header), so
// its ends can be found by walking from an estimate with that same test:
// from a composited column outward until the test fails, or from a skipped
// one inward until it passes. Walks longer than a few steps (poor estimates
// at extreme coordinates, corner slivers) leave it to the exact searches.
// *c holds s.base; its row fields are set for row y.
bool RowSpan(const Stamp& s, std::int32_t y, SpanCoords* c, std::int32_t* first,
             std::int32_t* last) {
  SetRowCoords(s, y, c);
  const SpanCoords& k = *c;
  const std::int32_t cx = s.cx;
  const std::int64_t lo = s.g.x0, hi = s.g.x1;
  constexpr int kMaxWalk = 3;
  const double ku = static_cast<double>(k.sndy) + k.fhalf;
  const double kv = static_cast<double>(k.csdy) + k.fhalf;
  std::int64_t l = -1, r = -1;
  if (s.fits_kernels && (s.sloped ? CertainRunSloped(s, k.fsize, ku, kv, &l, &r)
                                  : CertainRun(s, k, ku, kv, &l, &r))) {
    if (l > r) return false;
    *first = static_cast<std::int32_t>(l);
    *last = static_cast<std::int32_t>(r);
    return true;
  }
  double elo = static_cast<double>(lo), ehi = static_cast<double>(hi);
  Narrow(s.inv_cs, ku, k.fsize, cx, &elo, &ehi);
  Narrow(s.inv_msn, kv, k.fsize, cx, &elo, &ehi);
  bool found = false;
  if (ehi - elo >= 4.0) {
    const std::int64_t el = std::clamp(CeilI(elo), lo, hi);
    const std::int64_t er = std::clamp(FloorI(ehi), el, hi);
    // Usually the estimate is exact: test both ends and their outer
    // neighbours at once.
    bool in_l, in_r, out_l, out_r;
    if (s.fits_kernels) {
      const std::int64_t x[4] = {std::max(el - 1, lo), el, er, std::min(er + 1, hi)};
      const int in = Inside4(k, cx, x);
      in_l = (in & 2) != 0;
      in_r = (in & 4) != 0;
      out_l = el == lo || (in & 1) == 0;
      out_r = er == hi || (in & 8) == 0;
    } else {
      in_l = Inside(k, cx, el);
      in_r = Inside(k, cx, er);
      out_l = el == lo || !Inside(k, cx, el - 1);
      out_r = er == hi || !Inside(k, cx, er + 1);
    }
    if (in_l && out_l && in_r && out_r) {
      *first = static_cast<std::int32_t>(el);
      *last = static_cast<std::int32_t>(er);
      return true;
    }
    // Left end.
    l = el;
    int steps = 0;
    if (in_l) {
      while (l > lo && steps < kMaxWalk && Inside(k, cx, l - 1)) --l, ++steps;
      found = l == lo || steps < kMaxWalk;
    } else {
      while (l < er && steps < kMaxWalk && !Inside(k, cx, l + 1)) ++l, ++steps;
      ++l;
      found = steps < kMaxWalk && l <= er;
    }
    // Right end, knowing column l is composited.
    if (found) {
      r = std::max(er, l);
      steps = 0;
      if (r == er ? in_r : Inside(k, cx, r)) {
        while (r < hi && steps < kMaxWalk && Inside(k, cx, r + 1)) ++r, ++steps;
        found = r == hi || steps < kMaxWalk;
      } else {
        while (steps < kMaxWalk && !Inside(k, cx, r - 1)) --r, ++steps;
        --r;
        found = steps < kMaxWalk;
      }
    }
  }
  if (!found) SearchRun(s, k, &l, &r);
  if (l > r) return false;
  *first = static_cast<std::int32_t>(l);
  *last = static_cast<std::int32_t>(r);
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

// The kernels' over operator for a destination depth.
inline void OverKernel(const StampKernels& k, PF_Pixel* d, const PF_Pixel* s, std::int32_t n) {
  k.over8(d, s, n);
}
inline void OverKernel(const StampKernels& k, PF_Pixel16* d, const PF_Pixel16* s, std::int32_t n) {
  k.over16(d, s, n);
}
inline void OverKernel(const StampKernels& k, PF_PixelFloat* d, const PF_PixelFloat* s,
                       std::int32_t n) {
  k.overf(d, s, n);
}

// Any depths: coordinates from the kernels, sprite pixels gathered (and
// converted to the destination's depth as the plain stamp converts them),
// then the kernels' operator.
template <typename DstPixel, typename SrcPixel>
void SpanChunked(const StampKernels& k, const SpanCoords& c, const World& sprite, DstPixel* dst,
                 std::int64_t dx0, std::int32_t n) {
  std::int32_t sx[kChunk], sy[kChunk];
  DstPixel src[kChunk];
  for (std::int32_t i = 0; i < n; i += kChunk) {
    const std::int32_t m = std::min(kChunk, n - i);
    k.coords(c, static_cast<std::int32_t>(dx0 + i), m, sx, sy);
    for (std::int32_t j = 0; j < m; ++j)
      src[j] = PixelConvert<DstPixel>::From(*PixelAt<SrcPixel>(sprite, sx[j], sy[j]));
    OverKernel(k, dst + i, src, m);
  }
}

// 8-bit onto 8-bit: the kernels' fused routine where there is one.
void Span8(const StampKernels& k, const SpanCoords& c, const World& sprite, PF_Pixel* dst,
           std::int64_t dx0, std::int32_t n) {
  if (k.span8 != nullptr) return k.span8(c, sprite, dst, static_cast<std::int32_t>(dx0), n);
  SpanChunked<PF_Pixel, PF_Pixel>(k, c, sprite, dst, dx0, n);
}

template <typename DstPixel>
using SpanFn = void (*)(const StampKernels&, const SpanCoords&, const World&, DstPixel*,
                        std::int64_t, std::int32_t);

// The most specific span routine for these formats, falling back to the
// per-pixel plain one.
template <typename DstPixel, typename SrcPixel>
SpanFn<DstPixel> PickSpan(bool fits_kernels) {
  if (!fits_kernels) return &SpanScalar<DstPixel, SrcPixel>;
  if constexpr (std::is_same_v<DstPixel, PF_Pixel> && std::is_same_v<SrcPixel, PF_Pixel>)
    return &Span8;
  return &SpanChunked<DstPixel, SrcPixel>;
}

// Asks for the destination lines of a run ahead of their use: runs start
// on a new row of a large frame, where the hardware has no stream to follow.
template <typename DstPixel>
void PrefetchRun(const World& dst, std::int32_t y, std::int32_t first, std::int32_t last) {
#if defined(__GNUC__)
  const char* p = reinterpret_cast<const char*>(PixelAt<DstPixel>(dst, first, y));
  const char* end = reinterpret_cast<const char*>(PixelAt<DstPixel>(dst, last, y));
  for (; p <= end; p += 64) __builtin_prefetch(p, 1);
#else
  (void)dst, (void)y, (void)first, (void)last;
#endif
}

// The columns of row y where the sprite can show (see Stamp::clip), widened
// by a column on each side for the double arithmetic, as reals; false when
// there are none. Every column outside composites a pixel that leaves the
// destination as it is.
bool ReachChord(const Stamp& s, std::int32_t y, double* lo, double* hi) {
  const double cs = s.g.cs, sn = s.g.sn;
  const double dy = static_cast<double>(std::int64_t{y} - s.cy);
  const double b = sn * dy - s.e, c = cs * dy - s.e;
  // (cs dx + b)^2 + (c - sn dx)^2 <= reach_fs2, a quadratic in dx.
  const double p = cs * b - sn * c;
  const double disc = p * p - s.det * (b * b + c * c - s.reach_fs2);
  if (!(disc >= 0.0)) return false;
  const double root = std::sqrt(disc);
  *lo = static_cast<double>(s.cx) + (-p - root) * s.inv_det - 1.0;
  *hi = static_cast<double>(s.cx) + (-p + root) * s.inv_det + 1.0;
  return true;
}

// Cuts the run [*first, *last] to the chord [lo, hi]; false when nothing is
// left.
bool ClipRun(double lo, double hi, std::int32_t* first, std::int32_t* last) {
  if (!(lo <= static_cast<double>(*last) && hi >= static_cast<double>(*first))) return false;
  if (lo > static_cast<double>(*first)) *first = static_cast<std::int32_t>(CeilI(lo));
  if (hi < static_cast<double>(*last)) *last = static_cast<std::int32_t>(FloorI(hi));
  return *first <= *last;
}

template <typename DstPixel, typename SrcPixel>
void DrawRows(const StampKernels& k, const World& sprite, const World& dst, const Stamp& s) {
  const SpanFn<DstPixel> span = PickSpan<DstPixel, SrcPixel>(s.fits_kernels);
  // The runs of a batch of rows are found first, in a loop of independent
  // rows that the processor overlaps well; then they are drawn, asking for
  // the lines of the run kAhead rows on.
  constexpr std::int32_t kBatch = 128, kAhead = 4;
  struct Run {
    float sndy, csdy;
    std::int32_t y, first, last;
  };
  Run runs[kBatch];
  SpanCoords c = s.base;
  for (std::int64_t y0 = s.g.y0; y0 <= s.g.y1; y0 += kBatch) {
    const auto y_end = static_cast<std::int32_t>(std::min<std::int64_t>(s.g.y1, y0 + kBatch - 1));
    std::int32_t n = 0;
    for (auto y = static_cast<std::int32_t>(y0); y <= y_end; ++y) {
      Run& r = runs[n];
      // The chord first: rows outside the sprite's disc need no search.
      double lo = 0.0, hi = 0.0;
      if (s.clip && !ReachChord(s, y, &lo, &hi)) continue;
      if (RowSpan(s, y, &c, &r.first, &r.last) && (!s.clip || ClipRun(lo, hi, &r.first, &r.last))) {
        r.sndy = c.sndy;
        r.csdy = c.csdy;
        r.y = y;
        ++n;
      }
    }
    for (std::int32_t i = 0; i < std::min(n, kAhead); ++i)
      PrefetchRun<DstPixel>(dst, runs[i].y, runs[i].first, runs[i].last);
    for (std::int32_t i = 0; i < n; ++i) {
      if (i + kAhead < n) {
        const Run& a = runs[i + kAhead];
        PrefetchRun<DstPixel>(dst, a.y, a.first, a.last);
      }
      const Run& r = runs[i];
      c.sndy = r.sndy;
      c.csdy = r.csdy;
      span(k, c, sprite, PixelAt<DstPixel>(dst, r.first, r.y), std::int64_t{r.first} - s.cx,
           r.last - r.first + 1);
    }
  }
}

// Portable kernels: scalar loops the compiler may vectorise on its own.
void CoordsPortable(const SpanCoords& c, std::int32_t dx0, std::int32_t n, std::int32_t* sx,
                    std::int32_t* sy) {
  for (std::int32_t i = 0; i < n; ++i)
    SpanPixelCoords(c, static_cast<float>(dx0 + i), sx + i, sy + i);
}

void Over8Portable(PF_Pixel* dst, const PF_Pixel* src, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = CompOver8(dst[i], src[i]);
}

void Over16Portable(PF_Pixel16* dst, const PF_Pixel16* src, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = CompOver16(dst[i], src[i]);
}

void OverFloatPortable(PF_PixelFloat* dst, const PF_PixelFloat* src, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = CompOverFloat(dst[i], src[i]);
}

}  // namespace

const StampKernels& PortableKernels() {
  static constexpr StampKernels k{"portable",      &CoordsPortable,    &Over8Portable,
                                  &Over16Portable, &OverFloatPortable, nullptr};
  return k;
}

void BlitFastWith(const StampKernels& k, const World& sprite, const World& dst, std::int32_t cx,
                  std::int32_t cy, std::int32_t size, float angle_deg, const SpriteReach* reach) {
  if (reach != nullptr && reach->radius < 0.0) return;  // nothing of the sprite shows
  Stamp s;
  if (!PrepareStamp(sprite, dst, cx, cy, size, angle_deg, &s)) return;
  // The error bounds behind the clip hold where the kernels' do.
  if (reach != nullptr && reach->radius < kNoClipReach && s.fits_kernels) {
    const double cs = s.g.cs, sn = s.g.sn, fs = s.g.fsize;
    const double r = (reach->radius + kReachMargin) * fs;
    s.clip = true;
    s.e = 0.5 * fs - static_cast<double>(s.g.fhalf);
    s.reach_fs2 = r * r;
    s.det = cs * cs + sn * sn;
    s.inv_det = 1.0 / s.det;
  }
  WithPixelTypes(dst.format, sprite.format, [&](auto d, auto src) {
    DrawRows<decltype(d), decltype(src)>(k, sprite, dst, s);
  });
}

void BlitFast(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
              std::int32_t size, float angle_deg, const SpriteReach* reach) {
  BlitFastWith(SelectedStampKernels(), sprite, dst, cx, cy, size, angle_deg, reach);
}

namespace {

// True when the sprite pixel, converted to the destination's depth, makes
// the over operator return the destination unchanged.
template <typename DstPixel, typename SrcPixel>
bool Inert(const SrcPixel& p) {
  return !AlphaAboveZero(PixelConvert<DstPixel>::From(p));
}

template <typename DstPixel, typename SrcPixel>
SpriteReach MeasureReach(const World& sprite) {
  // Texture coordinates sampling column sx lie in [sx / w, (sx + 1) / w]
  // give or take the rounding of u * w (below 2^-23); kCell covers that.
  constexpr double kCell = 1e-6;
  const double fw = sprite.width, fh = sprite.height;
  double best = -1.0;
  for (std::int32_t sy = 0; sy < sprite.height; ++sy) {
    const SrcPixel* row = PixelAt<SrcPixel>(sprite, 0, sy);
    std::int32_t l = 0, r = sprite.width - 1;
    while (l <= r && Inert<DstPixel>(row[l])) ++l;
    if (l > r) continue;
    while (Inert<DstPixel>(row[r])) --r;
    const double du =
        std::max(std::fabs(l / fw - kCell - 0.5), std::fabs((r + 1) / fw + kCell - 0.5));
    const double dv =
        std::max(std::fabs(sy / fh - kCell - 0.5), std::fabs((sy + 1) / fh + kCell - 0.5));
    best = std::max(best, std::sqrt(du * du + dv * dv));
    if (best >= kNoClipReach) break;
  }
  return SpriteReach{best};
}

}  // namespace

SpriteReach MeasureSpriteReach(const World& sprite, PixelFormat dst_format) {
  if (!HasPixels(sprite)) return SpriteReach{kNoClipReach};
  return WithPixelTypes(dst_format, sprite.format, [&](auto d, auto s) {
    return MeasureReach<decltype(d), decltype(s)>(sprite);
  });
}

void ForEachStampSpan(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
                      std::int32_t size, float angle_deg,
                      void (*fn)(void*, std::int32_t, std::int32_t, std::int32_t), void* ctx) {
  Stamp s;
  if (!PrepareStamp(sprite, dst, cx, cy, size, angle_deg, &s)) return;
  SpanCoords c = s.base;
  for (std::int32_t y = s.g.y0; y <= s.g.y1; ++y) {
    std::int32_t first, last;
    if (RowSpan(s, y, &c, &first, &last)) fn(ctx, y, first, last);
  }
}

}  // namespace ostra
