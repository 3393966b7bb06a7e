// Candidate grid points of the scatter pass, without the full list: a count of
// masked grid points per grid row and their prefix sums find the idx-th
// candidate of the row-major list on demand. Memory is one 8-byte sum per grid
// row and one 4-byte mask column per grid column, instead of 8 bytes per
// candidate.
#pragma once

#include <cstdint>
#include <vector>

#include "render/types.h"

namespace ostra {

// A grid point in frame coordinates.
struct Candidate {
  std::int32_t x, y;
};

// Mask pixels per frame pixel along one axis (1 for an empty frame): the
// mask is stretched to the frame's size, grid point x samples mask column
// trunc(x * ratio).
inline float MaskToOutputRatio(std::int32_t mask_extent, std::int32_t out_extent) {
  return out_extent > 0 ? static_cast<float>(mask_extent) / static_cast<float>(out_extent) : 1.0f;
}

class CandidateIndex {
 public:
  // Counts the masked points of every grid row. Throws std::bad_alloc (or
  // std::length_error) when the row sums cannot be allocated.
  CandidateIndex(const World& mask, const ScatterFrame& frame, std::int32_t step);

  // Number of candidates: the size of the full row-major list.
  std::uint64_t size() const { return prefix_.back(); }

  // The idx-th entry of the full list; idx < size().
  Candidate at(std::uint64_t idx) const;

  // Bytes held by the index (for the benchmarks' memory report).
  std::size_t bytes() const {
    return prefix_.capacity() * sizeof(std::uint64_t) + columns_.capacity() * sizeof(std::int32_t);
  }

  // Grid rows above which the index gives no saving worth its allocation; the
  // caller then builds the full list instead.
  static constexpr std::int64_t kMaxRows = std::int64_t{1} << 22;
  static std::int64_t GridRows(const ScatterFrame& frame, std::int32_t step);

 private:
  // Mask row sampled by grid row `y`, or -1 when it is outside the mask.
  std::int32_t MaskRow(std::int64_t y) const;
  std::uint32_t CountRow(std::int32_t my) const;
  // Widest grid whose mask columns are kept in a table.
  static constexpr std::int64_t kMaxColumns = std::int64_t{1} << 20;

  World mask_;
  std::int32_t frame_width_;
  std::int32_t step_;
  float xr_, yr_;
  std::vector<std::uint64_t> prefix_;  // prefix_[j]: candidates in grid rows before j
  std::vector<std::int32_t> columns_;  // mask column of each grid column, -1 outside
};

}  // namespace ostra
