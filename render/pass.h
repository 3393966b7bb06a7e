// The scatter pass's placement, shared by every path and by the benchmarks:
// the transform of a frame position into a stamp, and the Grid layout's loop,
// which turns seeded draws into stamp centres, sides and angles and hands
// each stamp to a callback, in drawing order.
#pragma once

#include <cstdint>

#include "render/stamp.h"
#include "render/trig.h"
#include "render/types.h"

namespace ostra {

// One stamp of the pass: centre (frame coordinates in output pixels, i.e.
// mapped by the frame's factors), side and angle as BlitPNGRotated takes them,
// and the stamp's identity for its own random streams (render/streams.h): the
// stamp's number in the Grid layout, its point's identity in the Organic one
// (render/organic.h).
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

// Where a full-resolution frame position lands as a stamp: scaled by the
// global scale and turned by the global rotation about the frame's centre,
// offset, truncated to whole pixels, then mapped by the frame's factors.
// Every layout places its stamps through it.
class PassTransform {
 public:
  PassTransform(const ScatterSettings& st, const ScatterFrame& frame)
      : scale_(PassScale(st)),
        cx_(static_cast<float>(frame.width) * 0.5f),
        cy_(static_cast<float>(frame.height) * 0.5f),
        rot_(CosSinOf(DegToRad(st.global_rotation))),
        offset_x_(st.offset_x),
        offset_y_(st.offset_y),
        fx_(PassFactor(frame.scale_x)),
        fy_(PassFactor(frame.scale_y)),
        side_(PassSide(st, frame)) {}

  // The stamp at frame position (x, y), with its own angle and key.
  StampPlacement operator()(float x, float y, float angle, std::uint64_t key) const {
    const float px = (x - cx_) * scale_ + cx_;
    const float py = (y - cy_) * scale_ + cy_;
    const float dx = px - cx_, dy = py - cy_;
    const float c = rot_.cos, s = rot_.sin;
    const float rx = c * dx - s * dy + cx_;
    const float ry = s * dx + c * dy + cy_;
    const std::int32_t dest_x = detail::AddSat(TruncToInt32(rx), offset_x_);
    const std::int32_t dest_y = detail::AddSat(TruncToInt32(ry), offset_y_);
    return StampPlacement{MapCoordinate(dest_x, fx_), MapCoordinate(dest_y, fy_), side_, angle,
                          key};
  }

 private:
  float scale_, cx_, cy_;
  CosSin rot_;
  std::int32_t offset_x_, offset_y_;
  ScaleFactor fx_, fy_;
  std::int32_t side_;
};

// Draws st.count stamps over n > 0 candidates of the frame (the Grid layout):
// candidate(idx) returns the idx-th candidate (any type with x and y,
// full-resolution frame coordinates), stamp(StampPlacement) draws one. Every
// stamp is placed at full resolution, then its centre and side are mapped by
// the frame's factors.
template <typename CandidateAt, typename DrawStamp>
void PlaceStamps(const ScatterSettings& st, const ScatterFrame& frame, std::uint64_t n,
                 CandidateAt&& candidate, DrawStamp&& stamp) {
  const PassTransform place(st, frame);
  RNG rng(static_cast<std::uint32_t>(st.seed) * 1664525u + 1013904223u);
  for (std::int32_t i = 0; i < st.count; ++i) {
    const float r = rng.next();
    // r < 1, so the product stays below 2^64; it is at most n after rounding.
    std::uint64_t idx = static_cast<std::uint64_t>(r * static_cast<float>(n));
    if (idx >= n - 1) idx = n - 1;
    const auto cand = candidate(idx);
    const float angle = rng.nextSigned() * st.max_rotation;
    stamp(place(static_cast<float>(cand.x), static_cast<float>(cand.y), angle,
                static_cast<std::uint64_t>(i)));
  }
}

}  // namespace ostra
