// The fast stamp: the same bytes as BlitSharp, without visiting the
// pixels the sprite square cannot cover. Per row of the scan square it finds
// the exact run of columns whose (u, v) lies in [0, 1)^2, then samples and
// composites that run with the kernels of the best instruction set.
//
// Why a run is exact: u and v, computed in single precision as the plain path
// computes them, are monotone in x along a row (every IEEE operation is
// monotone in each operand), so the columns passing the plain test form one
// interval per row; searching its ends with that same test finds exactly the
// plain path's pixels.
#pragma once

#include <cstdint>

#include "render/stamp.h"
#include "render/types.h"

namespace ostra {

// The kernels of one instruction set. Each requires what the dispatcher
// checks before using any of them (FitsKernels in stamp_run.h): pixel offsets from the
// centre below 2^24 in magnitude (exact in int32 and float), sprite extents
// of at most 2^24, and every sprite byte offset within int32.
struct StampKernels {
  const char* name;
  // Sprite coordinates of n pixels at offsets dx0, dx0 + 1, ... of a row.
  void (*coords)(const SpanCoords& c, std::int32_t dx0, std::int32_t n, std::int32_t* sx,
                 std::int32_t* sy);
  // dst[i] = CompOver8 / CompOver16 / CompOverFloat(dst[i], src[i]) for n pixels.
  void (*over8)(Pixel8* dst, const Pixel8* src, std::int32_t n);
  void (*over16)(Pixel16* dst, const Pixel16* src, std::int32_t n);
  void (*overf)(PixelFloat* dst, const PixelFloat* src, std::int32_t n);
  // Samples a sprite of the row's depth and composites n pixels of the row,
  // the first at offset dx0, without a buffer between; null when the set has
  // no fused kernel for that depth.
  void (*span8)(const SpanCoords& c, const World& sprite, Pixel8* dst, std::int32_t dx0,
                std::int32_t n);
  void (*span16)(const SpanCoords& c, const World& sprite, Pixel16* dst, std::int32_t dx0,
                 std::int32_t n);
  void (*spanf)(const SpanCoords& c, const World& sprite, PixelFloat* dst, std::int32_t dx0,
                std::int32_t n);
  // The same with a stamp's opacity below kFullOpacity: each sampled pixel
  // scaled by WithOpacity before the operator; null where the set has none
  // (the run is then gathered, scaled and composited in chunks).
  void (*span8_opacity)(const SpanCoords& c, const World& sprite, Pixel8* dst, std::int32_t dx0,
                        std::int32_t n, std::uint32_t opacity);
  void (*span16_opacity)(const SpanCoords& c, const World& sprite, Pixel16* dst, std::int32_t dx0,
                         std::int32_t n, std::uint32_t opacity);
  void (*spanf_opacity)(const SpanCoords& c, const World& sprite, PixelFloat* dst, std::int32_t dx0,
                        std::int32_t n, std::uint32_t opacity);
};

// Sampling by the side's reciprocal, for the vector kernels: where fsize is
// a power of two, n * (1 / fsize) is n / fsize exactly (the reciprocal is
// exact and both round the same real quotient), so u and v need no division.
// Other sides divide, as the plain path does. (A reciprocal with a check
// that the sampled index cannot differ, dividing only where it could, costs
// more than the two divisions per vector it saves on the cores measured.)
struct ReciprocalSampling {
  float rsize;  // 1 / fsize
  bool exact;   // fsize is a power of two: rsize is exact
};

inline ReciprocalSampling MakeReciprocalSampling(const SpanCoords& c) {
  // fsize is a whole number from 1 to 2^31: a power of two when one bit is set.
  const auto whole = static_cast<std::uint32_t>(c.fsize);
  return ReciprocalSampling{1.0f / c.fsize, (whole & (whole - 1)) == 0};
}

// Kernel sets. Portable is plain C++ and always there; the others are null
// where the target or the processor lacks the instruction set.
const StampKernels& PortableKernels();
const StampKernels* Sse2Kernels();
const StampKernels* Avx2Kernels();
const StampKernels* NeonKernels();

// How far from its centre a sprite can change a destination: radius, in
// texture units about (u, v) = (0.5, 0.5), of a disc outside which every
// sprite pixel the stamp can sample is transparent once converted to the
// destination's depth (the over operator then leaves the destination as it
// is), with margins for the rounding of u, v and the sampling. Negative when
// no pixel of the sprite shows; at least 0.75 when the whole square may
// show (no clipping then).
struct SpriteReach {
  double radius;
};

// Measures the sprite for destinations of the given depth: one pass from
// both ends of each sprite row, stopping at the first pixel that shows.
SpriteReach MeasureSpriteReach(const World& sprite, PixelFormat dst_format);

// Draws exactly what BlitSharp draws, with the process's kernels
// (SelectedStampKernels) or with the given ones. With a reach measured for
// this sprite and the destination's depth, rows are clipped to the columns
// where the sprite can show. A stamp's opacity below kFullOpacity scales
// the sampled pixels' alphas (WithOpacity) before the kernels' operator.
void BlitFast(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
              std::int32_t size, float angle_deg, const SpriteReach* reach = nullptr,
              std::uint32_t opacity = kFullOpacity);
void BlitFastWith(const StampKernels& kernels, const World& sprite, const World& dst,
                  std::int32_t cx, std::int32_t cy, std::int32_t size, float angle_deg,
                  const SpriteReach* reach = nullptr, std::uint32_t opacity = kFullOpacity);

// Calls fn(ctx, y, first, last) for each row where the stamp covers pixels,
// with the inclusive run of columns it composites there: exactly the pixels
// the plain stamp composites. For measuring coverage.
void ForEachStampSpan(const World& sprite, const World& dst, std::int32_t cx, std::int32_t cy,
                      std::int32_t size, float angle_deg,
                      void (*fn)(void* ctx, std::int32_t y, std::int32_t first, std::int32_t last),
                      void* ctx);

}  // namespace ostra
