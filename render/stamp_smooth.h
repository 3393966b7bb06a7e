// Smooth stamps: the sprite sampled by bilinear interpolation of
// premultiplied colour, with outside the sprite transparent (so the edges
// are anti-aliased by the same interpolation), converted back to straight
// colour for the over operator. A stamp smaller than the sprite samples
// box-filtered levels of half, quarter, ... size (alpha-weighted), the two
// nearest to its scale blended (trilinear), so shrinking stamps neither
// alias nor pop.
//
// The mapping: pixel (x, y) samples at its centre, (x + 0.5, y + 0.5); the
// sharp stamp samples at its corner. Sprite pixel i spans [i, i + 1) of
// u * width, its value sits at i + 0.5.
#pragma once

#include <cstdint>
#include <vector>

#include "render/stamp.h"
#include "render/stamp_fast.h"
#include "render/types.h"

namespace ostra {

// A level as the vector samplers and the 8-bit sampling read it: four
// values a pixel, with a border of kSmooth8Border transparent texels on
// every side, so that the two texels of a row are one read and far-off
// samples read only the border. 8-bit sprites: premultiplied 16-bit words,
// alpha * 128 and colour * alpha * 128 / 255 rounded (so colour never
// exceeds alpha). 16-bit and float sprites: floats, alpha, red, green and
// blue exactly as the sampling reads them (SmoothTexel).
inline constexpr std::int32_t kSmooth8Border = 2;
struct SmoothTable {
  const std::uint8_t* origin;  // the border's first texel, (-2, -2)
  std::int32_t rowbytes;
  std::int64_t bytes;  // the table's size
};

// One level the stamps sample: straight colour in the sprite's format.
struct SmoothLevel {
  World world;
  // This level's pixels per unit of u and of v: the sprite's width and
  // height times 2^-level (exact).
  float kx, ky;
  SmoothTable table;
};

// The levels a stamp samples: built once per pass where every stamp of the
// pass has the same dimensions, so the same one or two levels (else each
// stamp's are selected from a SmoothPyramid). Level 0 is the sprite itself;
// a smaller one is held here (at most a quarter and a sixteenth of the
// sprite). Not copyable: the levels point into it.
class SmoothSource {
 public:
  SmoothSource() = default;
  SmoothSource(const SmoothSource&) = delete;
  SmoothSource& operator=(const SmoothSource&) = delete;

  // For stamps of `dims` of this sprite. Throws std::bad_alloc when the
  // levels cannot be allocated. Without sprite pixels nothing is sampled.
  void Build(const World& sprite, StampDims dims);

  // Everything Build sets but the levels' pixels and tables: which levels
  // stamps of `dims` sample, their blend and the margins.
  void ChooseLevels(const World& sprite, StampDims dims);

  // 1 or 2 levels; with 2, the second weighs t and the first 1 - t.
  int levels = 0;
  SmoothLevel level[2]{};
  float t = 0.0f, one_minus_t = 1.0f;
  // t in 1/128 steps (rounded): the 8-bit sampling's blend of two levels.
  std::int32_t t128 = 0;
  std::int32_t first_level = 0;  // the level number of level[0]
  // How far beyond [0, 1) of u and v a sample can still reach a sprite
  // pixel, with room to spare; and the same in output pixels.
  double margin_u = 0.0, margin_v = 0.0, margin_px = 0.0;
  World sprite{};

 private:
  std::vector<std::uint8_t> store_[2];
  std::vector<std::uint16_t> table_[2];
  std::vector<float> float_table_[2];
};

// The levels of a pass whose stamps differ in size: every level that a
// stamp of dimensions between `largest` and `smallest` samples, built once
// per pass, so that each stamp gets the source Build would give it.
class SmoothPyramid {
 public:
  // Throws std::bad_alloc when the levels cannot be allocated.
  void Build(const World& sprite, StampDims largest, StampDims smallest);
  // Fills *out as SmoothSource::Build(sprite, dims) would, its levels
  // pointing into this pyramid (built for the same sprite, dims within
  // the range). Allocates nothing.
  void Select(const World& sprite, StampDims dims, SmoothSource* out) const;

 private:
  std::int32_t first_ = 0, count_ = 0;  // level numbers first_ .. first_ + count_ - 1
  std::vector<SmoothLevel> levels_;
  std::vector<std::vector<std::uint8_t>> store_;
  std::vector<std::vector<std::uint16_t>> table_;
  std::vector<std::vector<float>> float_table_;
};

// Smooth stamp of dims centred on (cx, cy), turned by angle_deg, sampled from
// `src` (built for the same dims) and composited over dst, each pixel's
// alpha scaled by `opacity` (WithOpacity). The reference implementation:
// every pixel of the scan rectangle is sampled.
void BlitSmooth(const SmoothSource& src, const World& dst, std::int32_t cx, std::int32_t cy,
                StampDims dims, float angle_deg, std::uint32_t opacity = kFullOpacity);

// The same bytes, sampling only the pixels of each row that the stamp can
// change, with the kernels' samplers. With a reach measured for the sprite
// by MeasureSpriteReach(sprite, PixelFormat::kFloat) (pixels of alpha 0 do
// not show), rows are clipped to where the sprite shows.
void BlitSmoothFast(const StampKernels& kernels, const SmoothSource& src, const World& dst,
                    std::int32_t cx, std::int32_t cy, StampDims dims, float angle_deg,
                    const SpriteReach* reach = nullptr, std::uint32_t opacity = kFullOpacity);

}  // namespace ostra
