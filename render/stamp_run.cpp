#include "render/stamp_run.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

}  // namespace

bool FitsKernels(std::int64_t rx, std::int64_t ry, const World& sprite) {
  const std::int64_t extent =
      std::int64_t{sprite.height - 1} * std::abs(std::int64_t{sprite.rowbytes}) +
      std::int64_t{sprite.width} * BytesPerPixel(sprite.format);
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
  s->fits_kernels = FitsKernels(rx, ry, sprite);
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
