// The scatter pass split into horizontal bands of the output: the candidates
// are found and the stamps placed once per frame, then any number of threads
// draw disjoint row ranges, each running the whole stamp list in order,
// clipped to its rows. Every pixel is written by one band only and sees the
// same stamps in the same order, so the bytes are those of one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "render/candidates.h"
#include "render/organic.h"
#include "render/pass.h"
#include "render/stamp_fast.h"
#include "render/stamp_smooth.h"
#include "render/types.h"

namespace ostra {

// Rows [y0, y1) of an output world.
struct RowRange {
  std::int32_t y0, y1;
};

// Band `i` of `bands` over `height` rows: sizes differ by at most one row,
// in order from the top. Bands beyond the height are empty.
inline RowRange BandRows(std::int32_t height, std::int32_t bands, std::int32_t i) {
  const std::int64_t h = height < 0 ? 0 : height, n = bands < 1 ? 1 : bands;
  return RowRange{static_cast<std::int32_t>(h * i / n), static_cast<std::int32_t>(h * (i + 1) / n)};
}

class PreparedScatter {
 public:
  PreparedScatter() = default;
  PreparedScatter(const PreparedScatter&) = delete;
  PreparedScatter& operator=(const PreparedScatter&) = delete;

  // Finds the candidates (or lays out the Organic points) and places the
  // stamps; draws nothing. `kernels`
  // picks the fast path's kernel set (null: the process's choice). On
  // kOutOfMemory there is nothing to draw and RenderRows does nothing.
  ScatterStatus Prepare(const ScatterSettings& settings, const World& sprite, const World& mask,
                        const ScatterFrame& frame, const World& out,
                        RenderPath path = RenderPath::kDefault,
                        const StampKernels* kernels = nullptr);

  // Draws the output rows [y0, y1), clipped to the output. Allocates nothing
  // and throws nothing. Calls for disjoint ranges may run at once.
  void RenderRows(std::int32_t y0, std::int32_t y1) const;

  std::int32_t height() const { return out_.height; }

  // The stamps Prepare placed, in drawing order, when there are at most
  // kMaxHeldStamps of them (else empty: each band places them again).
  const std::vector<StampPlacement>& placements() const { return placements_; }

 private:
  // Stamps above this many are placed again by every band rather than held.
  static constexpr std::int32_t kMaxHeldStamps = 1 << 16;

  void Draw(const World& band, std::int32_t band_y, const StampPlacement& p) const;
  // Places every stamp from the candidates (index or list) or the Organic
  // layout's points, in order.
  template <typename Fn>
  void ForEachPlacement(Fn&& fn) const;
  // Drops what Prepare built when memory ran out.
  ScatterStatus Abandon();

  bool ready_ = false;
  ScatterSettings st_{};
  World sprite_{}, out_{};
  ScatterFrame frame_{};
  RenderPath path_ = RenderPath::kFast;
  const StampKernels* kernels_ = nullptr;
  SpriteReach reach_{1.0};
  StampDims dims_{1, 1};                    // every stamp's width and height (the largest's
                                            // where sizes vary)
  bool vary_size_ = false;                  // each stamp's dimensions from its own side
  std::int64_t cull_radius_ = 0;            // no pixel of a stamp lies farther from its centre
  SmoothSource smooth_;                     // the levels smooth stamps sample
  SmoothPyramid pyramid_;                   // those of every stamp, where sizes vary
  std::vector<Candidate> list_;             // the full list, when no index is used
  std::optional<CandidateIndex> index_;     // the per-row counts otherwise
  std::vector<OrganicPoint> organic_;       // the Organic layout's points
  std::vector<StampPlacement> placements_;  // every stamp, when at most kMaxHeldStamps
};

}  // namespace ostra
