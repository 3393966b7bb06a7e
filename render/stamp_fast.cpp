// The fast stamp's drawing, per output and sprite depth: the runs of a batch
// of rows (stamp_run), cut to where the sprite shows (stamp_clip), then
// sampled and composited with a kernel set.
#include "render/stamp_fast.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "render/dispatch.h"
#include "render/pixel.h"
#include "render/stamp.h"
#include "render/stamp_clip.h"
#include "render/stamp_run.h"

namespace ostra {
namespace {

constexpr std::int32_t kChunk = 64;

// The kernels' over operator for a destination depth.
inline void OverKernel(const StampKernels& k, Pixel8* d, const Pixel8* s, std::int32_t n) {
  k.over8(d, s, n);
}
inline void OverKernel(const StampKernels& k, Pixel16* d, const Pixel16* s, std::int32_t n) {
  k.over16(d, s, n);
}
inline void OverKernel(const StampKernels& k, PixelFloat* d, const PixelFloat* s, std::int32_t n) {
  k.overf(d, s, n);
}

// Any depths: coordinates from the kernels, sprite pixels gathered (and
// converted to the destination's depth as the plain stamp converts them),
// then the kernels' operator.
template <typename DstPixel, typename SrcPixel>
void SpanChunked(const StampKernels& k, const SpanCoords& c, const World& sprite, DstPixel* dst,
                 std::int64_t dx0, std::int32_t n, std::uint32_t) {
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

// The same with a stamp's opacity: the gathered pixels' alphas scaled
// (WithOpacity) before the kernels' operator.
template <typename DstPixel, typename SrcPixel>
void SpanChunkedOpacity(const StampKernels& k, const SpanCoords& c, const World& sprite,
                        DstPixel* dst, std::int64_t dx0, std::int32_t n, std::uint32_t opacity) {
  std::int32_t sx[kChunk], sy[kChunk];
  DstPixel src[kChunk];
  for (std::int32_t i = 0; i < n; i += kChunk) {
    const std::int32_t m = std::min(kChunk, n - i);
    k.coords(c, static_cast<std::int32_t>(dx0 + i), m, sx, sy);
    for (std::int32_t j = 0; j < m; ++j)
      src[j] = PixelConvert<DstPixel>::From(*PixelAt<SrcPixel>(sprite, sx[j], sy[j]));
    ScaleAlphas(src, m, opacity);
    OverKernel(k, dst + i, src, m);
  }
}

// A sprite of the row's depth: the kernels' fused routine where there is
// one.
template <typename Pixel>
using FusedFn = void (*)(const SpanCoords&, const World&, Pixel*, std::int32_t, std::int32_t);

inline FusedFn<Pixel8> FusedSpan(const StampKernels& k, Pixel8*) { return k.span8; }
inline FusedFn<Pixel16> FusedSpan(const StampKernels& k, Pixel16*) { return k.span16; }
inline FusedFn<PixelFloat> FusedSpan(const StampKernels& k, PixelFloat*) { return k.spanf; }

template <typename Pixel>
void SpanSameDepth(const StampKernels& k, const SpanCoords& c, const World& sprite, Pixel* dst,
                   std::int64_t dx0, std::int32_t n, std::uint32_t opacity) {
  if (const FusedFn<Pixel> fused = FusedSpan(k, dst))
    return fused(c, sprite, dst, static_cast<std::int32_t>(dx0), n);
  SpanChunked<Pixel, Pixel>(k, c, sprite, dst, dx0, n, opacity);
}

// The same with a stamp's opacity.
template <typename Pixel>
using FusedOpacityFn = void (*)(const SpanCoords&, const World&, Pixel*, std::int32_t, std::int32_t,
                                std::uint32_t);

inline FusedOpacityFn<Pixel8> FusedOpacitySpan(const StampKernels& k, Pixel8*) {
  return k.span8_opacity;
}
inline FusedOpacityFn<Pixel16> FusedOpacitySpan(const StampKernels& k, Pixel16*) {
  return k.span16_opacity;
}
inline FusedOpacityFn<PixelFloat> FusedOpacitySpan(const StampKernels& k, PixelFloat*) {
  return k.spanf_opacity;
}

template <typename Pixel>
void SpanSameDepthOpacity(const StampKernels& k, const SpanCoords& c, const World& sprite,
                          Pixel* dst, std::int64_t dx0, std::int32_t n, std::uint32_t opacity) {
  if (const FusedOpacityFn<Pixel> fused = FusedOpacitySpan(k, dst))
    return fused(c, sprite, dst, static_cast<std::int32_t>(dx0), n, opacity);
  SpanChunkedOpacity<Pixel, Pixel>(k, c, sprite, dst, dx0, n, opacity);
}

template <typename DstPixel>
using SpanFn = void (*)(const StampKernels&, const SpanCoords&, const World&, DstPixel*,
                        std::int64_t, std::int32_t, std::uint32_t);

// The most specific span routine for these formats, with or without a
// stamp's opacity.
template <typename DstPixel, typename SrcPixel, bool kOpacity>
SpanFn<DstPixel> PickSpan() {
  if constexpr (kOpacity && std::is_same_v<DstPixel, SrcPixel>)
    return &SpanSameDepthOpacity<DstPixel>;
  if constexpr (kOpacity) return &SpanChunkedOpacity<DstPixel, SrcPixel>;
  if constexpr (std::is_same_v<DstPixel, SrcPixel>) return &SpanSameDepth<DstPixel>;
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

template <typename DstPixel, typename SrcPixel, bool kOpacity>
void DrawRows(const StampKernels& k, const World& sprite, const World& dst, const Stamp& s,
              const StampClip& clip, std::uint32_t opacity) {
  const SpanFn<DstPixel> span = PickSpan<DstPixel, SrcPixel, kOpacity>();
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
      if (clip.on && !ReachChord(s, clip, y, &lo, &hi)) continue;
      if (RowSpan(s, y, &c, &r.first, &r.last) &&
          (!clip.on || ClipRun(lo, hi, &r.first, &r.last))) {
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
           r.last - r.first + 1, opacity);
    }
  }
}

}  // namespace

void BlitFastWith(const StampKernels& k, const World& sprite, const World& dst, std::int32_t cx,
                  std::int32_t cy, std::int32_t size, float angle_deg, const SpriteReach* reach,
                  std::uint32_t opacity) {
  if (reach != nullptr && reach->radius < 0.0) return;  // nothing of the sprite shows
  if (OpacityHidesAll(opacity, dst.format)) return;
  Stamp s;
  if (!PrepareStamp(sprite, dst, cx, cy, size, angle_deg, &s)) return;
  // Coordinates beyond the kernels' exact range: the plain stamp, which
  // gives the same bytes by definition.
  if (!s.fits_kernels) return BlitSharp(sprite, dst, cx, cy, size, angle_deg, opacity);
  const StampClip clip = MakeStampClip(s, reach);
  WithPixelTypes(dst.format, sprite.format, [&](auto d, auto src) {
    if (opacity == kFullOpacity)
      DrawRows<decltype(d), decltype(src), false>(k, sprite, dst, s, clip, opacity);
    else
      DrawRows<decltype(d), decltype(src), true>(k, sprite, dst, s, clip, opacity);
  });
}

void BlitFast(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
              std::int32_t size, float angle_deg, const SpriteReach* reach, std::uint32_t opacity) {
  BlitFastWith(SelectedStampKernels(), sprite, dst, cx, cy, size, angle_deg, reach, opacity);
}

}  // namespace ostra
