// The smooth stamp's samplers per instruction set: each samples a run of a
// sprite's levels for a destination of the sprite's depth with the
// operations of SmoothSampleAt, in its order, giving its bytes. Internal to
// render/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/stamp_fast.h"
#include "render/stamp_smooth.h"
#include "render/stamp_smooth_pixel.h"

namespace ostra {

struct SmoothKernels {
  const char* name;
  // The source pixels of n pixels of a row, the first at offset dx0 from
  // the centre column, as SmoothOut<Pixel8, Pixel8> gives them; alpha 0
  // (which the over operator skips) where SmoothSampleAt finds nothing.
  // Reads only inside the levels; may sample a few pixels past n.
  void (*sample8)(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0, std::int32_t n,
                  Pixel8* out);
  // The same for 16-bit and float sprites onto their own depth; null where
  // the set has none.
  void (*sample16)(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0, std::int32_t n,
                   Pixel16* out);
  void (*samplef)(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0, std::int32_t n,
                  PixelFloat* out);
  // sample8 composited straight onto n destination pixels with CompOver8,
  // or null where the set has none. With next_row (bytes from a pixel to
  // the one below it) not 0, the pixels below the run are asked for from
  // memory on the way, for the next row.
  void (*span8)(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0, std::int32_t n,
                Pixel8* dst, std::ptrdiff_t next_row);
  // span8 with a stamp's opacity below kFullOpacity (each sample scaled by
  // WithOpacity before the operator), or null.
  void (*span8_opacity)(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0,
                        std::int32_t n, Pixel8* dst, std::ptrdiff_t next_row,
                        std::uint32_t opacity);
};

// sample8 pixel by pixel: for runs whose positions do not fit the
// kernels' 32-bit lanes (Smooth8RunFits32).
inline void SmoothSample8Scalar(const SmoothSource& src, const SmoothRow& r, std::int32_t dx0,
                                std::int32_t n, Pixel8* out) {
  for (std::int32_t i = 0; i < n; ++i) {
    SmoothAcc s;
    out[i] = SmoothSampleAt<Pixel8>(src, r, std::int64_t{dx0} + i, &s)
                 ? SmoothOut<Pixel8, Pixel8>::Of(s)
                 : Pixel8{0, 0, 0, 0};
  }
}

// The samplers matching a kernel set of the fast stamp (by its name), or
// null where that set has none: the run is then sampled pixel by pixel.
const SmoothKernels* SmoothKernelsFor(const StampKernels& k);

const SmoothKernels* SmoothSse2Kernels();
const SmoothKernels* SmoothAvx2Kernels();
const SmoothKernels* SmoothNeonKernels();

}  // namespace ostra
