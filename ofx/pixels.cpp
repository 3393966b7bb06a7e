// Conversions between OpenFX images and the renderer's worlds, one template
// per sample type and pixel type.
#include "ofx/pixels.h"

#include <algorithm>
#include <cstring>

namespace ostra::ofx {
namespace {

// Straight RGBA of one image pixel, at the image's own depth and range.
template <typename Sample>
struct Rgba {
  // Samples keep the image's own depth and range here. Integer maths in Unpremultiply and
  // Premultiply therefore works on 0..255 or 0..65535, and float samples are not clamped.
  Sample r, g, b, a;
};

// Premultiplied to straight, as fxhost reads premultiplied files: integer
// samples min(max, floor((c * max + a / 2) / a)), floats c / a; pixels of
// alpha 0 or full alpha keep their colour.
template <typename Sample>
void Unpremultiply(Rgba<Sample>& p) {
  // Floats divide straight through, so a colour above its alpha comes out above 1.0. It is clamped
  // only later, by Quantize, when the world is integer.
  if constexpr (std::is_same_v<Sample, float>) {
    if (p.a == 0.0f || p.a == 1.0f) return;
    p.r = p.r / p.a, p.g = p.g / p.a, p.b = p.b / p.a;
  } else {
    constexpr std::uint32_t max = std::is_same_v<Sample, std::uint8_t> ? 255u : 65535u;
    const std::uint32_t a = p.a;
    // With a of 0 the division would be by zero, and at full alpha it would change nothing, so
    // both cases return early. For 8 bits, c = 64 and a = 128 give (16320 + 64) / 128 = 128; c =
    // 200 and a = 100 give 510, which is clamped to 255.
    if (a == 0 || a == max) return;
    auto s = [a](std::uint32_t c) {
      // The products fit in 32 bits: at 16 bits the largest is 65535 * 65535 + 32767, which is
      // below 2^32.
      const std::uint32_t v = (c * max + a / 2) / a;
      return static_cast<Sample>(v < max ? v : max);
    };
    p.r = s(p.r), p.g = s(p.g), p.b = s(p.b);
  }
}

// Straight to premultiplied: integer samples c * a / max rounded to nearest
// (halves up), floats c * a.
template <typename Sample>
void Premultiply(Rgba<Sample>& p) {
  if constexpr (std::is_same_v<Sample, float>) {
    if (p.a == 1.0f) return;
    p.r = p.r * p.a, p.g = p.g * p.a, p.b = p.b * p.a;
  } else {
    constexpr std::uint32_t max = std::is_same_v<Sample, std::uint8_t> ? 255u : 65535u;
    const std::uint32_t a = p.a;
    // For 8 bits, c = 128 and a = 128 give (16384 + 127) / 255 = 64, the nearest whole value to
    // 64.25. Alpha itself is left unchanged.
    auto s = [a](std::uint32_t c) { return static_cast<Sample>((c * a + max / 2) / max); };
    p.r = s(p.r), p.g = s(p.g), p.b = s(p.b);
  }
}

// Floats onto 0..max, clamped (NaN to 0), rounded half up.
template <typename T>
T Quantize(float v, float max) {
  // NaN fails the v > 0.0f test and so lands on 0. For example, 0.5 onto 255 gives 128, and 1.0
  // onto 32768 gives 32768, which still fits a uint16_t.
  const float k = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return static_cast<T>(k * max + 0.5f);
}

// One image sample into one world channel.
template <typename Chan>
Chan ToWorld(std::uint8_t v) {
  // Only the branch for the requested channel type compiles into each instance.
  if constexpr (std::is_same_v<Chan, std::uint8_t>) return v;
  if constexpr (std::is_same_v<Chan, std::uint16_t>)
    return static_cast<std::uint16_t>((std::uint32_t{v} * 32768u + 127u) / 255u);
  if constexpr (std::is_same_v<Chan, float>) return static_cast<float>(v) / 255.0f;
}
template <typename Chan>
Chan ToWorld(std::uint16_t v) {
  if constexpr (std::is_same_v<Chan, std::uint8_t>)
    return static_cast<std::uint8_t>((std::uint64_t{v} * 255u + 32767u) / 65535u);
  // A 16-bit world holds 0..32768, so even 16-bit to 16-bit rescales rather than copies.
  if constexpr (std::is_same_v<Chan, std::uint16_t>) return Ofx16ToWorld16(v);
  if constexpr (std::is_same_v<Chan, float>) return static_cast<float>(v) / 65535.0f;
}
template <typename Chan>
Chan ToWorld(float v) {
  if constexpr (std::is_same_v<Chan, std::uint8_t>) return Quantize<std::uint8_t>(v, 255.0f);
  if constexpr (std::is_same_v<Chan, std::uint16_t>) return Quantize<std::uint16_t>(v, 32768.0f);
  if constexpr (std::is_same_v<Chan, float>) return v;
}

// One world channel into an image sample of the same depth.
inline std::uint8_t FromWorld(std::uint8_t v) { return v; }
// On the way back, 16-bit world values are rescaled to 0..65535, while 8-bit and float values pass
// through unchanged.
inline std::uint16_t FromWorld(std::uint16_t v) { return World16ToOfx16(v); }
inline float FromWorld(float v) { return v; }

template <typename Sample>
Rgba<Sample> Load(const Sample* s, Channels channels, Alpha alpha) {
  Rgba<Sample> p{};
  // An alpha-only image has one sample per pixel, which goes into a while the colour stays zero.
  if (channels == Channels::kAlpha) {
    p.a = s[0];
    return p;  // colour is black: nothing to unpremultiply
  }
  p = Rgba<Sample>{s[0], s[1], s[2], s[3]};
  if (alpha == Alpha::kPremultiplied) Unpremultiply(p);
  return p;
}

// One image pixel as a world pixel.
template <typename Sample, typename Pixel>
Pixel WorldPixel(const Sample* s, Channels channels, Alpha alpha) {
  using Chan = decltype(Pixel{}.alpha);
  // The braces give alpha first, matching the ARGB order that pixels.h gives for world pixels.
  const Rgba<Sample> p = Load(s, channels, alpha);
  return Pixel{ToWorld<Chan>(p.a), ToWorld<Chan>(p.r), ToWorld<Chan>(p.g), ToWorld<Chan>(p.b)};
}

template <typename Sample, typename Pixel>
void ReadRowsAs(const ImageView& image, const OfxRectI& area, const World& world, std::int32_t y0,
                std::int32_t y1) {
  // Samples per pixel in the image, used to step along a line.
  const int n = image.channels == Channels::kAlpha ? 1 : 4;
  // The columns of the area the image covers.
  const std::int32_t x0 = std::max(area.x1, image.bounds.x1);
  const std::int32_t x1 = std::min(area.x2, image.bounds.x2);
  for (std::int32_t row = y0; row < y1; ++row) {
    auto* out = reinterpret_cast<Pixel*>(static_cast<std::uint8_t*>(world.data) +
                                         std::ptrdiff_t{row} * world.rowbytes);
    // Each world row is cleared across its full width first. Rows and columns the image lacks, or
    // every row when the image has no data, therefore come out transparent black.
    std::memset(static_cast<void*>(out), 0, std::size_t(world.width) * sizeof(Pixel));
    // World rows run down while image rows run up. With area.y2 = 100 and area.y1 = 0, world row 0
    // reads image row 99 and world row 99 reads image row 0.
    const std::int32_t y = area.y2 - 1 - row;
    if (y < image.bounds.y1 || y >= image.bounds.y2 || image.data == nullptr) continue;
    const auto* line =
        reinterpret_cast<const Sample*>(static_cast<const std::uint8_t*>(image.data) +
                                        std::ptrdiff_t{y - image.bounds.y1} * image.row_bytes);
    // When the image lies wholly left or right of the area, x0 >= x1 and the row stays black.
    for (std::int32_t x = x0; x < x1; ++x) {
      out[x - area.x1] = WorldPixel<Sample, Pixel>(line + std::ptrdiff_t{x - image.bounds.x1} * n,
                                                   image.channels, image.alpha);
    }
  }
}

template <typename Sample, typename Pixel>
void WriteRowsAs(const World& world, const ImageView& image, const OfxRectI& area, std::int32_t y0,
                 std::int32_t y1, const ImageView* original) {
  const bool alpha_only = image.channels == Channels::kAlpha;
  // The copy-back is dropped unless the original has data and matches the image in depth, alpha
  // state and RGBA layout. Alpha-only targets never use it.
  if (original != nullptr &&
      (original->data == nullptr || original->depth != image.depth ||
       original->channels != Channels::kRGBA || alpha_only || original->alpha != image.alpha))
    original = nullptr;
  for (std::int32_t row = y0; row < y1; ++row) {
    const auto* in = reinterpret_cast<const Pixel*>(static_cast<const std::uint8_t*>(world.data) +
                                                    std::ptrdiff_t{row} * world.rowbytes);
    const std::int32_t y = area.y2 - 1 - row;
    // There is no bounds check here. The code relies on the precondition in pixels.h that the
    // image covers area, so every y and x falls inside image.bounds.
    auto* line = reinterpret_cast<Sample*>(static_cast<std::uint8_t*>(image.data) +
                                           std::ptrdiff_t{y - image.bounds.y1} * image.row_bytes);
    // The original's row, where the original has this row.
    const Sample* orig = nullptr;
    std::int32_t ox0 = 0, ox1 = 0;
    if (original != nullptr && y >= original->bounds.y1 && y < original->bounds.y2) {
      orig = reinterpret_cast<const Sample*>(static_cast<const std::uint8_t*>(original->data) +
                                             std::ptrdiff_t{y - original->bounds.y1} *
                                                 original->row_bytes);
      ox0 = original->bounds.x1, ox1 = original->bounds.x2;
    }
    for (std::int32_t x = area.x1; x < area.x2; ++x) {
      const Pixel& w = in[x - area.x1];
      Sample* s = line + std::ptrdiff_t{x - image.bounds.x1} * (alpha_only ? 1 : 4);
      if (alpha_only) {
        s[0] = FromWorld(w.alpha);
        continue;
      }
      // The original's pixel is converted the same way ReadRows did and compared byte for byte
      // with the world pixel. If they are equal, the world left the pixel as read, so the
      // original's exact samples are copied and no unpremultiply/premultiply round trip can shift
      // them.
      if (orig != nullptr && x >= ox0 && x < ox1) {
        const Sample* o = orig + std::ptrdiff_t{x - ox0} * 4;
        const Pixel was = WorldPixel<Sample, Pixel>(o, Channels::kRGBA, original->alpha);
        if (std::memcmp(&was, &w, sizeof(Pixel)) == 0) {
          s[0] = o[0], s[1] = o[1], s[2] = o[2], s[3] = o[3];
          continue;
        }
      }
      // Otherwise, the world pixel is rescaled to the image's range and premultiplied when the
      // image is premultiplied.
      Rgba<Sample> p{FromWorld(w.red), FromWorld(w.green), FromWorld(w.blue), FromWorld(w.alpha)};
      if (image.alpha == Alpha::kPremultiplied) Premultiply(p);
      s[0] = p.r, s[1] = p.g, s[2] = p.b, s[3] = p.a;
    }
  }
}

// Each case calls f with a default value whose type selects the template instance; any result is
// discarded.
template <typename F>
void WithSampleType(Depth d, F&& f) {
  switch (d) {
    case Depth::k8:
      return f(std::uint8_t{});
    case Depth::k16:
      return f(std::uint16_t{});
    case Depth::kFloat:
      return f(float{});
  }
}

template <typename F>
void WithWorldPixel(PixelFormat f, F&& fn) {
  switch (f) {
    case PixelFormat::k8Bit:
      return fn(Pixel8{});
    case PixelFormat::k16Bit:
      return fn(Pixel16{});
    case PixelFormat::kFloat:
      return fn(PixelFloat{});
  }
}

}  // namespace

// Any depth other than k8 or k16 counts as a 4-byte float.
int SampleBytes(Depth d) { return d == Depth::k8 ? 1 : d == Depth::k16 ? 2 : 4; }

int PixelBytes(const ImageView& image) {
  return SampleBytes(image.depth) * (image.channels == Channels::kAlpha ? 1 : 4);
}

PixelFormat FormatOf(Depth d) {
  return d == Depth::k8    ? PixelFormat::k8Bit
         : d == Depth::k16 ? PixelFormat::k16Bit
                           : PixelFormat::kFloat;
}

bool Covers(const OfxRectI& b, const OfxRectI& a) {
  return b.x1 <= a.x1 && b.y1 <= a.y1 && a.x2 <= b.x2 && a.y2 <= b.y2;
}

// The nested dispatch covers all nine pairings, so any image depth can be read into any world
// format.
void ReadRows(const ImageView& image, const OfxRectI& area, const World& world, std::int32_t y0,
              std::int32_t y1) {
  WithSampleType(image.depth, [&](auto sample) {
    WithWorldPixel(world.format, [&](auto pixel) {
      ReadRowsAs<decltype(sample), decltype(pixel)>(image, area, world, y0, y1);
    });
  });
}

void WriteRows(const World& world, const ImageView& image, const OfxRectI& area, std::int32_t y0,
               std::int32_t y1, const ImageView* original) {
  // Here the world pixel type comes from the image's depth, not from world.format, relying on the
  // precondition in pixels.h that the two agree.
  switch (image.depth) {
    case Depth::k8:
      return WriteRowsAs<std::uint8_t, Pixel8>(world, image, area, y0, y1, original);
    case Depth::k16:
      return WriteRowsAs<std::uint16_t, Pixel16>(world, image, area, y0, y1, original);
    case Depth::kFloat:
      return WriteRowsAs<float, PixelFloat>(world, image, area, y0, y1, original);
  }
}

}  // namespace ostra::ofx
