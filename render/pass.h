// The scatter pass's placement, shared by every path and by the benchmarks:
// the transform of a frame position into a stamp (with the stamp's own
// variation: size, opacity, turning with the scatter), and the Grid layout's
// loop, which turns seeded draws into stamp centres, sides and angles and
// hands each stamp to a callback, in drawing order.
#pragma once

#include <cstdint>

#include "render/stamp.h"
#include "render/streams.h"
#include "render/trig.h"
#include "render/types.h"

namespace ostra {

// One stamp of the pass: centre (frame coordinates in output pixels, i.e.
// mapped by the frame's factors), side and angle as BlitSharp takes them,
// the stamp's identity for its own random streams (render/streams.h): the
// stamp's number in the Grid layout, its point's identity in the Organic one
// (render/organic.h); and its opacity (see WithOpacity). Side, angle and
// opacity are final: VaryStamp has applied the pass's per-stamp variation.
struct StampPlacement {
  std::int32_t x, y, side;
  float angle;
  std::uint64_t key;
  std::uint32_t opacity = kFullOpacity;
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

// Per-stamp variation. A variation of v percent (clamped to [0, 100], NaN
// as 0) gives each stamp a factor of its own, f = 1 - (v / 100) * u with u
// the stamp's unit from the variation's stream, in single precision in
// that order: f lies in [1 - v / 100, 1], and v = 0 gives f = 1 for every
// stamp.
inline float VariationFraction(float percent) {
  const float p = percent > 0.0f ? (percent < 100.0f ? percent : 100.0f) : 0.0f;
  return p / 100.0f;
}
inline float VariedFactor(float fraction, float u) { return 1.0f - fraction * u; }

// An opacity factor f in [0, 1] as the fixed-point F of WithOpacity: f *
// 65536 rounded, halves up, in single precision.
inline std::uint32_t OpacityFixed(float f) {
  return static_cast<std::uint32_t>(f * 65536.0f + 0.5f);
}

// What a pass varies per stamp, worked out once per pass.
struct StampVariation {
  std::int32_t seed;
  float size_fraction, opacity_fraction;  // v / 100 of each variation
  std::int32_t side0;                     // full-resolution side before variation
  ScaleFactor factor;                     // the frame's smaller factor
  std::int32_t side;                      // PassSide: the side of a stamp of factor 1
  bool turn;                              // every angle turns by `rotation` too
  float rotation;                         // degrees
};

// The stamp side before variation, at full resolution: the size times the
// global scale, at least 1.
inline std::int32_t PassSide0(const ScatterSettings& st) {
  const std::int32_t side0 = TruncToInt32(static_cast<float>(st.size) * PassScale(st));
  return side0 < 1 ? 1 : side0;
}

// The side every stamp of the pass gets without size variation, in output
// pixels: PassSide0 mapped by the frame's smaller factor.
inline std::int32_t PassSide(const ScatterSettings& st, const ScatterFrame& frame) {
  return MapSide(PassSide0(st),
                 SmallerFactor(PassFactor(frame.scale_x), PassFactor(frame.scale_y)));
}

inline StampVariation VariationOf(const ScatterSettings& st, const ScatterFrame& frame) {
  return StampVariation{st.seed,
                        VariationFraction(st.size_variation),
                        VariationFraction(st.opacity_variation),
                        PassSide0(st),
                        SmallerFactor(PassFactor(frame.scale_x), PassFactor(frame.scale_y)),
                        PassSide(st, frame),
                        st.turn_with_scatter,
                        st.global_rotation};
}

// The side, in output pixels, of a stamp of size factor f: the full-
// resolution side side0 * f in single precision, truncated, at least 1, then
// mapped by the frame's smaller factor. Factor 1 gives the pass's side.
inline std::int32_t VariedSide(const StampVariation& v, float f) {
  if (f == 1.0f) return v.side;
  const std::int32_t s = TruncToInt32(static_cast<float>(v.side0) * f);
  return MapSide(s < 1 ? 1 : s, v.factor);
}

// The side of the pass's smallest possible stamp (the largest u).
inline std::int32_t SmallestVariedSide(const StampVariation& v) {
  return VariedSide(v, VariedFactor(v.size_fraction, 16777215.0f / 16777216.0f));
}

// Applies the pass's variation to a stamp placed with the pass's side, its
// own angle and its key: each variation from a stream of its own, keyed by
// the stamp, so that none moves a centre or changes another's value.
inline void VaryStamp(const StampVariation& v, StampPlacement* p) {
  if (v.size_fraction > 0.0f)
    p->side =
        VariedSide(v, VariedFactor(v.size_fraction, StreamUnit(v.seed, Stream::kSize, p->key)));
  if (v.opacity_fraction > 0.0f)
    p->opacity = OpacityFixed(
        VariedFactor(v.opacity_fraction, StreamUnit(v.seed, Stream::kOpacity, p->key)));
  if (v.turn) p->angle = p->angle + v.rotation;
}

// Where a full-resolution frame position lands as a stamp: scaled by the
// global scale and turned by the global rotation about the frame's centre,
// offset, truncated to whole pixels, then mapped by the frame's factors; the
// stamp's own variation applied. Every layout places its stamps through it.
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
        variation_(VariationOf(st, frame)) {}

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
    StampPlacement p{MapCoordinate(dest_x, fx_), MapCoordinate(dest_y, fy_), variation_.side, angle,
                     key};
    VaryStamp(variation_, &p);
    return p;
  }

 private:
  float scale_, cx_, cy_;
  CosSin rot_;
  std::int32_t offset_x_, offset_y_;
  ScaleFactor fx_, fy_;
  StampVariation variation_;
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
