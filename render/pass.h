// The scatter pass's placement loop, shared by every path and by the
// benchmarks: it turns seeded draws into stamp centres, sides and angles and
// hands each stamp to a callback, in drawing order.
#pragma once

#include <cstdint>

#include "render/stamp.h"
#include "render/trig.h"
#include "render/types.h"

namespace ostra {

// One stamp of the pass: centre (frame coordinates in output pixels, i.e.
// mapped by the frame's factors), side and angle as BlitPNGRotated takes them,
// and the stamp's identity for its own random streams (render/streams.h): the
// stamp's number in the Grid layout.
struct StampPlacement {
  std::int32_t x, y, side;
  float angle;
  std::uint64_t key;
};

// Global scale as the pass uses it: below 0.01 (and NaN) becomes 0.01.
inline float PassScale(const ScatterSettings& st) {
  return st.global_scale >= 0.01f ? st.global_scale : 0.01f;
}

// Grid step of the candidate grid.
inline std::int32_t PassStep(const ScatterSettings& st) {
  return st.size / 4 < 1 ? 1 : st.size / 4;
}

namespace detail {
// a + b without overflow, saturated to the int32 range.
inline std::int32_t AddSat(std::int32_t a, std::int32_t b) {
  const std::int64_t s = std::int64_t{a} + b;
  return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(s);
}
}  // namespace detail

// The factor as the pass uses it: one that is not positive is 1/1.
inline ScaleFactor PassFactor(ScaleFactor f) { return f.num > 0 && f.den > 0 ? f : ScaleFactor{}; }

// The smaller of two usable factors (the first when they are equal).
inline ScaleFactor SmallerFactor(ScaleFactor a, ScaleFactor b) {
  return std::int64_t{a.num} * b.den <= std::int64_t{b.num} * a.den ? a : b;
}

// A full-resolution frame coordinate in output pixels at factor f:
// floor(c * num / den), exact in integers (no float rounding to differ
// between machines). Flooring rather than truncating maps coordinates left of
// the frame like those right of it. Factor 1/1 returns c.
inline std::int32_t MapCoordinate(std::int32_t c, ScaleFactor f) {
  const std::int64_t p = std::int64_t{c} * f.num;
  const std::int64_t q = p >= 0 ? p / f.den : -((-p + f.den - 1) / f.den);
  return q > INT32_MAX ? INT32_MAX : q < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(q);
}

// A full-resolution stamp side (>= 1) in output pixels at factor f: side *
// num / den rounded to the nearest integer (halves up), at least 1. Factor
// 1/1 returns side.
inline std::int32_t MapSide(std::int32_t side, ScaleFactor f) {
  const std::int64_t q = (2 * std::int64_t{side} * f.num + f.den) / (2 * std::int64_t{f.den});
  return q < 1 ? 1 : q > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(q);
}

// A frame coordinate as a coordinate of an output world that starts at
// `origin` (>= 0) in the frame. Saturation changes nothing drawn: a centre
// beyond the int32 range lies farther from the output than any stamp reaches
// (at most 0.71 x 2^31), so it draws nothing either way, and within the range
// the offsets of every pixel from the centre stay exactly as in the frame.
inline std::int32_t FrameToOutput(std::int32_t c, std::int32_t origin) {
  return detail::AddSat(c, -origin);
}

// The side every stamp of the pass gets, in output pixels: the size times
// the global scale, at least 1, mapped by the frame's smaller factor.
inline std::int32_t PassSide(const ScatterSettings& st, const ScatterFrame& frame) {
  const std::int32_t side0 = TruncToInt32(static_cast<float>(st.size) * PassScale(st));
  return MapSide(side0 < 1 ? 1 : side0,
                 SmallerFactor(PassFactor(frame.scale_x), PassFactor(frame.scale_y)));
}

// Draws st.count stamps over n > 0 candidates of the frame: candidate(idx)
// returns the idx-th candidate (any type with x and y, full-resolution frame
// coordinates), stamp(StampPlacement) draws one. Every stamp is placed at full
// resolution, then its centre and side are mapped by the frame's factors.
template <typename CandidateAt, typename DrawStamp>
void PlaceStamps(const ScatterSettings& st, const ScatterFrame& frame, std::uint64_t n,
                 CandidateAt&& candidate, DrawStamp&& stamp) {
  const float scale = PassScale(st);
  const float cx = static_cast<float>(frame.width) * 0.5f;
  const float cy = static_cast<float>(frame.height) * 0.5f;
  const CosSin rot = CosSinOf(DegToRad(st.global_rotation));
  const float c = rot.cos, s = rot.sin;
  RNG rng(static_cast<std::uint32_t>(st.seed) * 1664525u + 1013904223u);
  const ScaleFactor fx = PassFactor(frame.scale_x), fy = PassFactor(frame.scale_y);
  const std::int32_t side = PassSide(st, frame);

  for (std::int32_t i = 0; i < st.count; ++i) {
    const float r = rng.next();
    // r < 1, so the product stays below 2^64; it is at most n after rounding.
    std::uint64_t idx = static_cast<std::uint64_t>(r * static_cast<float>(n));
    if (idx >= n - 1) idx = n - 1;
    const auto cand = candidate(idx);
    const float px = (static_cast<float>(cand.x) - cx) * scale + cx;
    const float py = (static_cast<float>(cand.y) - cy) * scale + cy;
    const float dx = px - cx, dy = py - cy;
    const float rx = c * dx - s * dy + cx;
    const float ry = s * dx + c * dy + cy;
    const std::int32_t dest_x = detail::AddSat(TruncToInt32(rx), st.offset_x);
    const std::int32_t dest_y = detail::AddSat(TruncToInt32(ry), st.offset_y);
    const float angle = rng.nextSigned() * st.max_rotation;
    stamp(StampPlacement{MapCoordinate(dest_x, fx), MapCoordinate(dest_y, fy), side, angle,
                         static_cast<std::uint64_t>(i)});
  }
}

}  // namespace ostra
