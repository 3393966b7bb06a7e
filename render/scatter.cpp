// The scatter pass: candidate grid over the mask, seeded stamp placement
// about the output's centre, and one stamp per draw.
#include "render/scatter.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "render/pixel.h"
#include "render/stamp.h"
#include "render/trig.h"

namespace ostra {
namespace {

struct Candidate {
  std::int32_t x, y;
};

// Every grid point (output coordinates, row-major) whose mask pixel is not
// transparent. The mask is stretched to the output's size.
std::vector<Candidate> BuildCandidates(const World& mask, const World& out, std::int32_t step) {
  std::vector<Candidate> list;
  const float xr = out.width > 0 ? static_cast<float>(mask.width) / static_cast<float>(out.width)
                                 : 1.0f;
  const float yr = out.height > 0
                       ? static_cast<float>(mask.height) / static_cast<float>(out.height)
                       : 1.0f;
  for (std::int64_t y = 0; y < out.height; y += step) {
    const std::int32_t my = TruncToInt32(static_cast<float>(y) * yr);
    for (std::int64_t x = 0; x < out.width; x += step) {
      const std::int32_t mx = TruncToInt32(static_cast<float>(x) * xr);
      if (PixelInMask(mask, mx, my))
        list.push_back(Candidate{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    }
  }
  return list;
}

// a + b without overflow, saturated to the int32 range.
std::int32_t AddSat(std::int32_t a, std::int32_t b) {
  const std::int64_t s = std::int64_t{a} + b;
  return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(s);
}

}  // namespace

ScatterStatus RenderScatter(const ScatterSettings& st, const World& sprite, const World& mask,
                            const World& out, RenderPath path) {
  (void)path;
  // Written so that NaN also falls back to the minimum scale.
  const float scale = st.global_scale >= 0.01f ? st.global_scale : 0.01f;
  const std::int32_t step = st.size / 4 < 1 ? 1 : st.size / 4;

  std::vector<Candidate> candidates;
  try {
    candidates = BuildCandidates(mask, out, step);
  } catch (const std::bad_alloc&) {
    return ScatterStatus::kOutOfMemory;
  } catch (const std::length_error&) {
    return ScatterStatus::kOutOfMemory;
  }
  if (candidates.empty()) return ScatterStatus::kOk;

  const float cx = static_cast<float>(out.width) * 0.5f;
  const float cy = static_cast<float>(out.height) * 0.5f;
  const CosSin rot = CosSinOf(DegToRad(st.global_rotation));
  const float c = rot.cos, s = rot.sin;
  RNG rng(static_cast<std::uint32_t>(st.seed) * 1664525u + 1013904223u);
  const std::uint64_t n = candidates.size();
  const std::int32_t side0 = TruncToInt32(static_cast<float>(st.size) * scale);
  const std::int32_t side = side0 < 1 ? 1 : side0;

  for (std::int32_t i = 0; i < st.count; ++i) {
    const float r = rng.next();
    // r < 1, so the product stays below 2^64; it is at most n after rounding.
    std::uint64_t idx = static_cast<std::uint64_t>(r * static_cast<float>(n));
    if (idx >= n - 1) idx = n - 1;
    const Candidate cand = candidates[idx];
    const float px = (static_cast<float>(cand.x) - cx) * scale + cx;
    const float py = (static_cast<float>(cand.y) - cy) * scale + cy;
    const float dx = px - cx, dy = py - cy;
    const float rx = c * dx - s * dy + cx;
    const float ry = s * dx + c * dy + cy;
    const std::int32_t dest_x = AddSat(TruncToInt32(rx), st.offset_x);
    const std::int32_t dest_y = AddSat(TruncToInt32(ry), st.offset_y);
    const float angle = rng.nextSigned() * st.max_rotation;
    BlitPNGRotated(sprite, out, dest_x, dest_y, side, angle);
  }
  return ScatterStatus::kOk;
}

}  // namespace ostra
