// The types every renderer file and the renderer's callers share: the
// borrowed pixel world and its format, the resolved settings of a pass, the
// frame it is laid out in, the seeded generator, and the integer conversion of
// the renderer and the effect's parameters.
#pragma once

#include <cstdint>
#include <type_traits>

namespace ostra {

// The renderer's pixels, one per format: four channels in this memory order,
// alpha, red, green, blue, without padding. Adapters that hand the renderer
// a host's memory check that the host's records have this layout.
struct Pixel8 {  // channels 0..255
  std::uint8_t alpha;
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};
struct Pixel16 {  // channels 0..kMaxChannel16 (not 0..65535)
  std::uint16_t alpha;
  std::uint16_t red;
  std::uint16_t green;
  std::uint16_t blue;
};
struct PixelFloat {  // nominally 0..1; values outside are legal
  float alpha;
  float red;
  float green;
  float blue;
};

// The largest channel value of each integer depth: full alpha, full colour.
inline constexpr std::int32_t kMaxChannel8 = 255;
inline constexpr std::int32_t kMaxChannel16 = 32768;

// Pixel layout of a world. The host's DEEP flag cannot tell 16-bit from float,
// so every world handed to the renderer names its format explicitly.
enum class PixelFormat : std::uint8_t {
  k8Bit,   // Pixel8
  k16Bit,  // Pixel16
  kFloat,  // PixelFloat
};

constexpr int BytesPerPixel(PixelFormat f) {
  return f == PixelFormat::k8Bit ? 4 : f == PixelFormat::k16Bit ? 8 : 16;
}
static_assert(sizeof(Pixel8) == BytesPerPixel(PixelFormat::k8Bit) && alignof(Pixel8) == 1);
static_assert(sizeof(Pixel16) == BytesPerPixel(PixelFormat::k16Bit) && alignof(Pixel16) == 2);
static_assert(sizeof(PixelFloat) == BytesPerPixel(PixelFormat::kFloat) && alignof(PixelFloat) == 4);

// A borrowed pixel world: what the renderer reads of a host's image buffer
// (its pixels, row distance and size), plus its format. The renderer never
// allocates or frees one.
struct World {
  void* data = nullptr;       // top-left pixel; null when the world has no pixels
  std::int32_t rowbytes = 0;  // byte distance between rows
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelFormat format = PixelFormat::k8Bit;
};

// True when the world has pixels to read.
inline bool HasPixels(const World& w) { return w.data != nullptr && w.width > 0 && w.height > 0; }

// How a stamp samples its sprite: nearest sprite pixel (kSharp), or bilinear
// interpolation of premultiplied colour over prefiltered levels (kSmooth).
enum class Sampling : std::uint8_t { kSharp, kSmooth };

// Where stamp centres come from: seeded draws from a grid of candidates
// (kGrid, the original scatter), or an evenly spread sequence of points
// that holds still when the matte, the size or the frame changes (kOrganic).
enum class Layout : std::uint8_t { kGrid, kOrganic };

// Resolved parameter values for one scatter pass.
struct ScatterSettings {
  std::int32_t count = 0;     // stamps
  std::int32_t size = 0;      // stamp side in output pixels (before global scale)
  std::int32_t seed = 0;      // used as unsigned 32-bit when seeding
  float max_rotation = 0.0f;  // degrees
  std::int32_t offset_x = 0;  // output pixels, added after the transform
  std::int32_t offset_y = 0;
  float global_rotation = 0.0f;  // degrees, about the frame's centre
  float global_scale = 1.0f;     // factor, about the frame's centre
  Sampling sampling = Sampling::kSharp;
  // Stamps keep the sprite's proportions (longer side = size) instead of
  // filling a size x size square.
  bool keep_aspect = false;
  Layout layout = Layout::kGrid;
  // Per-stamp variation, in percent (0 to 100): each stamp's side, and its
  // alpha, multiplied by a factor of its own between 1 - v / 100 and 1.
  float size_variation = 0.0f;
  float opacity_variation = 0.0f;
  // Every stamp also turns by global_rotation, as the scatter does.
  bool turn_with_scatter = false;
};

// A stamp's opacity F as the stamps take it, F / 65536 the factor on each
// pixel's alpha (see WithOpacity in render/pixel.h): this one leaves every
// pixel as it is.
inline constexpr std::uint32_t kFullOpacity = 65536;

// Linear congruential generator; its exact sequence is part of the picture.
class RNG {
 public:
  explicit RNG(std::uint32_t state) : state_(state) {}
  // Next value in [0, 1) on a grid of 2^-24.
  float next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(state_ >> 8) / 16777216.0f;
  }
  // Next value in [-1, 1).
  float nextSigned() { return next() * 2.0f - 1.0f; }
  std::uint32_t state() const { return state_; }

 private:
  std::uint32_t state_;
};

enum class ScatterStatus {
  kOk,
  kOutOfMemory,  // the candidate list could not be allocated; nothing was drawn
};

// Which implementation draws the stamps. Both give the same bytes; kPlain is
// the reference, kFast the optimised one, kDefault whichever the process
// selected (see SelectedRenderPath).
enum class RenderPath : std::uint8_t { kDefault, kPlain, kFast };

// A downsample factor num / den of one axis (1/2 for a half-resolution
// preview). Valid when num > 0 and den > 0; 1/1 draws at full resolution.
struct ScaleFactor {
  std::int32_t num = 1;
  std::int32_t den = 1;
};

// The picture the scatter is laid out in, and where the output world lies in
// it. The grid, the centre and the mask's stretch come from the frame alone,
// so any part of the frame renders as the same crop of the whole. `width` and
// `height` are the frame at full resolution; the output is drawn at `scale_x`
// / `scale_y` of it: every stamp centre is mapped per axis, the side by the
// smaller factor (the stamp stays square). Output pixel (0, 0) is pixel
// (out_x, out_y) of the frame as drawn, i.e. in output pixels; both are at
// least 0.
struct ScatterFrame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t out_x = 0;
  std::int32_t out_y = 0;
  ScaleFactor scale_x{};
  ScaleFactor scale_y{};
};

// The frame that is exactly the output world.
inline ScatterFrame FrameOf(const World& out) { return ScatterFrame{out.width, out.height, 0, 0}; }

// Integer conversion of the renderer and the effect's parameters: truncation
// toward zero, saturating at the int32 range, NaN giving 0, so that no input
// can make it undefined. Inside the range it is exactly a C++ cast. The
// range is open at both ends: -2^31 - 1 is -2^31 as a float, where the cast
// gives INT32_MIN too.
template <typename Real>
inline std::int32_t TruncToInt32(Real f) {
  static_assert(std::is_floating_point_v<Real>);
  if (!(f > static_cast<Real>(-2147483649.0))) return f != f ? 0 : INT32_MIN;
  if (f >= static_cast<Real>(2147483648.0)) return INT32_MAX;
  return static_cast<std::int32_t>(f);
}

}  // namespace ostra
