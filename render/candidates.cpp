#include "render/candidates.h"

#include <algorithm>

#include "render/pixel.h"
#include "render/stamp.h"

namespace ostra {
namespace {

// Masked grid points of one mask row, for one pixel type; mx computed exactly
// as the full list does it.
template <typename Pixel, typename InMask>
std::uint32_t CountMaskRow(const World& mask, std::int32_t my, std::int32_t frame_width,
                           std::int32_t step, float xr, InMask in_mask) {
  const Pixel* row = PixelAt<Pixel>(mask, 0, my);
  std::uint32_t n = 0;
  for (std::int64_t x = 0; x < frame_width; x += step) {
    const std::int32_t mx = TruncToInt32(static_cast<float>(x) * xr);
    n += (mx >= 0 && mx < mask.width && in_mask(row[mx])) ? 1u : 0u;
  }
  return n;
}

// The same count from the mask columns of the grid, worked out once.
template <typename Pixel, typename InMask>
std::uint32_t CountMaskRow(const World& mask, std::int32_t my,
                           const std::vector<std::int32_t>& columns, InMask in_mask) {
  const Pixel* row = PixelAt<Pixel>(mask, 0, my);
  std::uint32_t n = 0;
  for (const std::int32_t mx : columns) n += (mx >= 0 && in_mask(row[mx])) ? 1u : 0u;
  return n;
}

}  // namespace

std::int64_t CandidateIndex::GridRows(const ScatterFrame& frame, std::int32_t step) {
  return frame.height > 0 ? (std::int64_t{frame.height} + step - 1) / step : 0;
}

CandidateIndex::CandidateIndex(const World& mask, const ScatterFrame& frame, std::int32_t step)
    : mask_(mask), frame_width_(frame.width), step_(step) {
  // The same ratios as the full list.
  xr_ = MaskToOutputRatio(mask.width, frame.width);
  yr_ = MaskToOutputRatio(mask.height, frame.height);
  const std::int64_t rows = GridRows(frame, step);
  prefix_.resize(static_cast<std::size_t>(rows) + 1);
  prefix_[0] = 0;
  // The mask column of every grid column (-1 outside the mask), when a row
  // of them is a modest table (kilobytes for an 8K output).
  const std::int64_t grid_columns =
      frame.width > 0 ? (std::int64_t{frame.width} + step - 1) / step : 0;
  if (grid_columns <= kMaxColumns) {
    columns_.reserve(static_cast<std::size_t>(grid_columns));
    for (std::int64_t x = 0; x < frame_width_; x += step_) {
      const std::int32_t mx = TruncToInt32(static_cast<float>(x) * xr_);
      columns_.push_back(mx >= 0 && mx < mask_.width ? mx : -1);
    }
  }
  for (std::int64_t j = 0; j < rows; ++j) {
    const std::int32_t my = MaskRow(j * step);
    prefix_[j + 1] = prefix_[j] + (my < 0 ? 0u : CountRow(my));
  }
}

std::int32_t CandidateIndex::MaskRow(std::int64_t y) const {
  const std::int32_t my = TruncToInt32(static_cast<float>(y) * yr_);
  if (mask_.data == nullptr || my < 0 || my >= mask_.height) return -1;
  return my;
}

std::uint32_t CandidateIndex::CountRow(std::int32_t my) const {
  return WithPixelType(mask_.format, [&](auto pixel) {
    using Pixel = decltype(pixel);
    constexpr auto in_mask = [](const Pixel& p) { return AlphaAboveZero(p); };
    return !columns_.empty() ? CountMaskRow<Pixel>(mask_, my, columns_, in_mask)
                             : CountMaskRow<Pixel>(mask_, my, frame_width_, step_, xr_, in_mask);
  });
}

Candidate CandidateIndex::at(std::uint64_t idx) const {
  // Grid row j holds candidates prefix_[j] .. prefix_[j + 1] - 1.
  const auto it = std::upper_bound(prefix_.begin(), prefix_.end(), idx);
  const std::int64_t j = (it - prefix_.begin()) - 1;
  std::uint64_t k = idx - prefix_[static_cast<std::size_t>(j)];
  const std::int64_t y = j * step_;
  const std::int32_t my = MaskRow(y);
  std::int64_t i = 0;
  for (std::int64_t x = 0; x < frame_width_; x += step_, ++i) {
    const std::int32_t mx = !columns_.empty() ? columns_[static_cast<std::size_t>(i)]
                                              : TruncToInt32(static_cast<float>(x) * xr_);
    if (PixelInMask(mask_, mx, my) && k-- == 0)
      return Candidate{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
  }
  return Candidate{0, static_cast<std::int32_t>(y)};  // not reached for idx < size()
}

}  // namespace ostra
