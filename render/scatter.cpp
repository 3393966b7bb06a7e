// The scatter pass: candidate grid over the mask, seeded stamp placement
// about the frame's centre, and one stamp per draw into the output's part of
// the frame.
#include "render/scatter.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "render/candidates.h"
#include "render/dispatch.h"
#include "render/pass.h"
#include "render/pixel.h"
#include "render/stamp.h"
#include "render/stamp_fast.h"

namespace ostra {
namespace {

// Every grid point (frame coordinates, row-major) whose mask pixel is not
// transparent. The mask is stretched to the frame's size.
std::vector<Candidate> BuildCandidates(const World& mask, const ScatterFrame& frame,
                                       std::int32_t step) {
  std::vector<Candidate> list;
  const float xr = MaskToOutputRatio(mask.width, frame.width);
  const float yr = MaskToOutputRatio(mask.height, frame.height);
  for (std::int64_t y = 0; y < frame.height; y += step) {
    const std::int32_t my = TruncToInt32(static_cast<float>(y) * yr);
    for (std::int64_t x = 0; x < frame.width; x += step) {
      const std::int32_t mx = TruncToInt32(static_cast<float>(x) * xr);
      if (PixelInMask(mask, mx, my))
        list.push_back(Candidate{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    }
  }
  return list;
}

// The reference pass: the full candidate list and the plain stamp.
ScatterStatus RenderPlain(const ScatterSettings& st, const World& sprite, const World& mask,
                          const ScatterFrame& frame, const World& out) {
  std::vector<Candidate> candidates;
  try {
    candidates = BuildCandidates(mask, frame, PassStep(st));
  } catch (const std::bad_alloc&) {
    return ScatterStatus::kOutOfMemory;
  } catch (const std::length_error&) {
    return ScatterStatus::kOutOfMemory;
  }
  if (candidates.empty()) return ScatterStatus::kOk;
  PlaceStamps(
      st, frame, candidates.size(), [&](std::uint64_t idx) { return candidates[idx]; },
      [&](const StampPlacement& p) {
        BlitPNGRotated(sprite, out, FrameToOutput(p.x, frame.out_x),
                       FrameToOutput(p.y, frame.out_y), p.side, p.angle);
      });
  return ScatterStatus::kOk;
}

// The fast pass: candidates found through per-row counts, the fast stamp. On
// grids too tall for the row index it takes the full list, which is then no
// larger than the index would be.
ScatterStatus RenderFast(const ScatterSettings& st, const World& sprite, const World& mask,
                         const ScatterFrame& frame, const World& out) {
  const std::int32_t step = PassStep(st);
  // Clipping the stamps' rows to where the sprite shows is worth one look
  // over the sprite when the stamps cover at least as many pixels as it has.
  SpriteReach reach{1.0};
  const double side = std::max(1.0, static_cast<double>(st.size) * PassScale(st));
  if (static_cast<double>(st.count) * side * side >=
      static_cast<double>(sprite.width) * static_cast<double>(sprite.height))
    reach = MeasureSpriteReach(sprite, out.format);
  auto draw = [&](const StampPlacement& p) {
    BlitFast(sprite, out, FrameToOutput(p.x, frame.out_x), FrameToOutput(p.y, frame.out_y), p.side,
             p.angle, &reach);
  };
  try {
    if (CandidateIndex::GridRows(frame, step) > CandidateIndex::kMaxRows) {
      const std::vector<Candidate> list = BuildCandidates(mask, frame, step);
      if (!list.empty())
        PlaceStamps(
            st, frame, list.size(), [&](std::uint64_t idx) { return list[idx]; }, draw);
      return ScatterStatus::kOk;
    }
    const CandidateIndex index(mask, frame, step);
    if (index.size() != 0)
      PlaceStamps(
          st, frame, index.size(), [&](std::uint64_t idx) { return index.at(idx); }, draw);
  } catch (const std::bad_alloc&) {
    return ScatterStatus::kOutOfMemory;
  } catch (const std::length_error&) {
    return ScatterStatus::kOutOfMemory;
  }
  return ScatterStatus::kOk;
}

}  // namespace

ScatterStatus RenderScatter(const ScatterSettings& st, const World& sprite, const World& mask,
                            const ScatterFrame& frame, const World& out, RenderPath path) {
  if (path == RenderPath::kDefault) path = SelectedRenderPath();
  // The output lies inside the frame, so its origin is never negative; one
  // that is gets nothing drawn rather than an overflowing shift.
  if (frame.out_x < 0 || frame.out_y < 0) return ScatterStatus::kOk;
  return path == RenderPath::kPlain ? RenderPlain(st, sprite, mask, frame, out)
                                    : RenderFast(st, sprite, mask, frame, out);
}

}  // namespace ostra
