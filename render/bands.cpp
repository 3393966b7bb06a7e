// The scatter pass prepared once per frame: the candidate grid over the mask
// (or the Organic layout's points), stamp placement about the frame's
// centre, and one stamp per draw into a band of the output's part of the
// frame.
#include "render/bands.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "render/candidates.h"
#include "render/dispatch.h"
#include "render/organic.h"
#include "render/pass.h"
#include "render/pixel.h"
#include "render/stamp.h"
#include "render/stamp_fast.h"
#include "render/stamp_rect.h"
#include "render/stamp_smooth.h"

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

// The largest reach radius (StampReachRadius with the levels' margin) of
// a smooth stamp of any side from smallest to largest. The coarsest level
// a stamp samples falls as its side grows, and over the sides of one
// coarsest level the margin's factors stay the same, so the reach grows
// with the side: the largest is that of the largest side of some such run,
// found from the top by halving.
std::int64_t SmoothReachOfSides(const World& sprite, bool keep_aspect, std::int32_t smallest,
                                std::int32_t largest) {
  SmoothSource probe;
  auto coarsest = [&](std::int32_t side, std::int64_t* reach) {
    const StampDims d = StampDimsOf(side, sprite.width, sprite.height, keep_aspect);
    probe.ChooseLevels(sprite, d);
    if (reach != nullptr) *reach = StampReachRadius(d, probe.margin_px);
    return probe.first_level + probe.levels - 1;
  };
  std::int64_t most = 0;
  for (std::int32_t s = largest;;) {
    std::int64_t r;
    const std::int32_t level = coarsest(s, &r);
    most = std::max(most, r);
    if (s <= smallest || coarsest(smallest, nullptr) <= level) break;
    // The largest side below s of a coarser level.
    std::int32_t lo = smallest, hi = s - 1;
    while (lo < hi) {
      const std::int32_t mid = lo + (hi - lo + 1) / 2;
      if (coarsest(mid, nullptr) > level)
        lo = mid;
      else
        hi = mid - 1;
    }
    s = lo;
  }
  return most;
}

}  // namespace

ScatterStatus PreparedScatter::Abandon() {
  list_ = {};
  index_.reset();
  organic_ = {};
  placements_ = {};
  smooth_.Build(World{}, dims_);
  pyramid_ = SmoothPyramid{};
  return ScatterStatus::kOutOfMemory;
}

template <typename Fn>
void PreparedScatter::ForEachPlacement(Fn&& fn) const {
  if (st_.layout == Layout::kOrganic)
    PlaceOrganicStamps(st_, frame_, organic_, fn);
  else if (index_)
    PlaceStamps(
        st_, frame_, index_->size(), [&](std::uint64_t i) { return index_->at(i); }, fn);
  else
    PlaceStamps(
        st_, frame_, list_.size(), [&](std::uint64_t i) { return list_[i]; }, fn);
}

ScatterStatus PreparedScatter::Prepare(const ScatterSettings& st, const World& sprite,
                                       const World& mask, const ScatterFrame& frame,
                                       const World& out, RenderPath path,
                                       const StampKernels* kernels) {
  ready_ = false;
  list_.clear();
  index_.reset();
  organic_.clear();
  placements_.clear();
  st_ = st;
  sprite_ = sprite;
  out_ = out;
  frame_ = frame;
  path_ = path == RenderPath::kDefault ? SelectedRenderPath() : path;
  kernels_ = kernels != nullptr ? kernels : &SelectedStampKernels();
  reach_ = SpriteReach{1.0};
  smooth_.Build(World{}, dims_);
  // The output lies inside the frame, so its origin is never negative; one
  // that is gets nothing drawn rather than an overflowing shift.
  if (frame.out_x < 0 || frame.out_y < 0 || st.count <= 0) return ScatterStatus::kOk;
  const std::int32_t step = PassStep(st);
  const StampVariation variation = VariationOf(st, frame);
  vary_size_ = variation.size_fraction > 0.0f;
  dims_ = StampDimsOf(variation.side, sprite.width, sprite.height, st.keep_aspect);
  cull_radius_ = StampReachRadius(dims_, 0.0);
  // Varied stamps are no larger than the pass's side; a square one's scan
  // radius may still exceed a rectangle's reach.
  if (vary_size_) cull_radius_ = std::max(cull_radius_, StampScanRadius(variation.side));
  if (!vary_size_ || st.sampling != Sampling::kSmooth) pyramid_ = SmoothPyramid{};
  if (st.sampling == Sampling::kSmooth) {
    // The levels first: the stamps' reach depends on them.
    try {
      if (vary_size_) {
        const std::int32_t smallest = SmallestVariedSide(variation);
        pyramid_.Build(sprite, dims_,
                       StampDimsOf(smallest, sprite.width, sprite.height, st.keep_aspect));
        if (HasPixels(sprite))
          cull_radius_ = SmoothReachOfSides(sprite, st.keep_aspect, smallest, variation.side);
      } else {
        smooth_.Build(sprite, dims_);
        cull_radius_ = StampReachRadius(dims_, smooth_.margin_px);
      }
    } catch (const std::bad_alloc&) {
      return Abandon();
    } catch (const std::length_error&) {
      return Abandon();
    }
  }
  if (path_ == RenderPath::kFast) {
    // Clipping the stamps' rows to where the sprite shows is worth one look
    // over the sprite when the stamps cover at least as many pixels as it has.
    const ScaleFactor f = SmallerFactor(PassFactor(frame.scale_x), PassFactor(frame.scale_y));
    const double side = std::max(1.0, static_cast<double>(st.size) * PassScale(st) * f.num / f.den);
    // Smooth stamps blend neighbouring pixels: any pixel of alpha above 0
    // may show, whatever the destination's depth.
    if (static_cast<double>(st.count) * side * side >=
        static_cast<double>(sprite.width) * static_cast<double>(sprite.height))
      reach_ = MeasureSpriteReach(
          sprite, st.sampling == Sampling::kSmooth ? PixelFormat::kFloat : out.format);
  }
  try {
    // The plain path takes the full list; the fast one finds candidates
    // through per-row counts, except on grids too tall for the row index,
    // where the full list is then no larger than the index would be. The
    // Organic layout's points are the same for both.
    if (st.layout == Layout::kOrganic) {
      organic_ = LayOutOrganic(mask, frame, st.seed, st.count);
      if (organic_.empty()) return ScatterStatus::kOk;
    } else if (path_ == RenderPath::kPlain ||
               CandidateIndex::GridRows(frame, step) > CandidateIndex::kMaxRows) {
      list_ = BuildCandidates(mask, frame, step);
      if (list_.empty()) return ScatterStatus::kOk;
    } else {
      index_.emplace(mask, frame, step);
      if (index_->size() == 0) return ScatterStatus::kOk;
    }
    if (st.count <= kMaxHeldStamps) {
      placements_.reserve(static_cast<std::size_t>(st.count));
      ForEachPlacement([&](const StampPlacement& p) { placements_.push_back(p); });
    }
  } catch (const std::bad_alloc&) {
    return Abandon();
  } catch (const std::length_error&) {
    return Abandon();
  }
  ready_ = true;
  return ScatterStatus::kOk;
}

void PreparedScatter::Draw(const World& band, std::int32_t band_y, const StampPlacement& p) const {
  const std::int32_t cx = FrameToOutput(p.x, frame_.out_x);
  // Both shifts saturate; a centre they push beyond the range lies farther
  // from the band than any stamp reaches, as with one shift.
  const std::int32_t cy = FrameToOutput(FrameToOutput(p.y, frame_.out_y), band_y);
  // Most stamps miss a band: skip them before any trigonometry, by the
  // scan square the stamp itself would clip to nothing.
  const std::int64_t r = cull_radius_;
  if (std::int64_t{cy} + r < 0 || std::int64_t{cy} - r >= band.height) return;
  const bool plain = path_ == RenderPath::kPlain;
  // Where sizes vary, each stamp has dimensions (and smooth levels) of its own.
  const StampDims dims =
      vary_size_ ? StampDimsOf(p.side, sprite_.width, sprite_.height, st_.keep_aspect) : dims_;
  if (st_.sampling == Sampling::kSmooth) {
    auto blit = [&](const SmoothSource& src) {
      if (plain)
        BlitSmooth(src, band, cx, cy, dims, p.angle, p.opacity);
      else
        BlitSmoothFast(*kernels_, src, band, cx, cy, dims, p.angle, &reach_, p.opacity);
    };
    if (!vary_size_) return blit(smooth_);
    SmoothSource own;
    pyramid_.Select(sprite_, dims, &own);
    blit(own);
  } else if (dims.w != dims.h) {
    if (plain)
      BlitSharpRect(sprite_, band, cx, cy, dims, p.angle, p.opacity);
    else
      BlitSharpRectFast(sprite_, band, cx, cy, dims, p.angle, p.opacity);
  } else if (plain) {
    BlitSharp(sprite_, band, cx, cy, p.side, p.angle, p.opacity);
  } else {
    BlitFastWith(*kernels_, sprite_, band, cx, cy, p.side, p.angle, &reach_, p.opacity);
  }
}

void PreparedScatter::RenderRows(std::int32_t y0, std::int32_t y1) const {
  if (!ready_ || !HasPixels(out_)) return;
  y0 = std::max(y0, 0);
  y1 = std::min(y1, out_.height);
  if (y0 >= y1) return;
  // The band as a world of its own: the output's rows from y0, with the
  // stamps' centres moved up by y0.
  World band = out_;
  band.data = static_cast<std::uint8_t*>(out_.data) + std::ptrdiff_t{y0} * out_.rowbytes;
  band.height = y1 - y0;
  if (st_.count <= kMaxHeldStamps) {
    for (const StampPlacement& p : placements_) Draw(band, y0, p);
    return;
  }
  ForEachPlacement([&](const StampPlacement& p) { Draw(band, y0, p); });
}

}  // namespace ostra
