// Pixels the suites and legacy callbacks change: fills and
// premultiplication (at any depth), copies, blends and sampling.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "fxhost/base/world.h"
#include "fxhost/suites/context.h"
#include "fxhost/suites/families.h"
#include "fxhost/suites/suites.h"
#include "fxhost/suites/world_access.h"

namespace fxhost {
namespace {

// --- Fills ------------------------------------------------------------------------------

template <typename Pixel>
PF_Err FillWorld(PF_ProgPtr, const Pixel* color, const PF_Rect* rect, PF_EffectWorld* world) {
  // A null world, a world without pixels or one Usable refuses is rejected before anything is
  // written.
  if (!world || !world->data || !Usable(world, "fill")) return PF_Err_BAD_CALLBACK_PARAM;
  // No conversion happens here: the colour must already be of the world's own depth, so a 16-bit
  // fill on an 8-bit world fails.
  if (!WorldOfDepth<Pixel>(world)) {
    SuiteViolation("fill on a world of another depth");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // A null colour fills with Pixel{}, every channel zero, which is transparent black.
  const Pixel c = color ? *color : Pixel{};
  // The rectangle is clipped to the world, right and bottom exclusive; a null rectangle means the
  // whole world. For example, {left -5, top 2, right 10, bottom 3} on an 8x8 world writes x 0..7
  // of row 2 only.
  const A_long l = rect ? std::max(rect->left, A_long(0)) : 0;
  const A_long t = rect ? std::max(rect->top, A_long(0)) : 0;
  const A_long r = rect ? std::min(rect->right, world->width) : world->width;
  const A_long b = rect ? std::min(rect->bottom, world->height) : world->height;
  // An empty or inverted rectangle (left >= right or top >= bottom) runs no iteration and still
  // returns PF_Err_NONE.
  for (A_long y = t; y < b; ++y)
    for (A_long x = l; x < r; ++x) *PixelAt<Pixel>(world, x, y) = c;
  return PF_Err_NONE;
}

// The 8-bit fill fills a world of any depth: legacy effects clear their
// deep worlds with it, and its colour converts exactly as layers do
// (0..255 onto 0..32768 rounded, or / 255 for float).
PF_Err Fill8AnyDepth(PF_ProgPtr ref, const PF_Pixel* color, const PF_Rect* rect,
                     PF_EffectWorld* world) {
  Depth d;
  if (!Usable(world, "fill")) return PF_Err_BAD_CALLBACK_PARAM;
  // A null world, one without pixels, one of unknown depth or an 8-bit one takes the plain 8-bit
  // path, where FillWorld rejects the first two and the depth check decides the rest.
  if (!world || !world->data || !DepthOfWorld(world, &d) || d == Depth::k8)
    return FillWorld<PF_Pixel>(ref, color, rect, world);
  // Converting a zeroed colour when the caller passes null keeps the meaning of FillWorld's null
  // colour: transparent black at any depth.
  const PF_Pixel c = color ? *color : PF_Pixel{};
  if (d == Depth::k16) {
    // Each channel maps 0 to 0 and 255 to 32768, the 16-bit maximum; the brace order follows the
    // pixel's fields, alpha first.
    const PF_Pixel16 c16{Range255To32768(c.alpha), Range255To32768(c.red), Range255To32768(c.green),
                         Range255To32768(c.blue)};
    return FillWorld<PF_Pixel16>(ref, &c16, rect, world);
  }
  // Float channels scale 0..255 onto 0..1, so 51 becomes 0.2 and 255 becomes 1.0.
  const PF_PixelFloat cf{c.alpha / 255.0f, c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f};
  return FillWorld<PF_PixelFloat>(ref, &cf, rect, world);
}

// c * a / max (forward) or c * max / a, rounded and clamped for integers.
template <typename Pixel>
void Premultiply(Pixel* p, bool forward, const Pixel* matte) {
  const float max = MaxOf<Pixel>();
  const float a = float(p->alpha);
  // Forward mixes the channel with the matte by alpha: c*a/max plus m*(max-a)/max. For 8-bit
  // c=200, a=128, m=0 this gives 100.39, which rounds to 100. Backward undoes it: 100*255/128 =
  // 199.2, which gives 199.
  auto one = [&](auto& c, float m) {
    float v = float(c);
    if (forward)
      v = v * a / max + m * (max - a) / max;
    else
      v = a > 0 ? (v - m * (max - a) / max) * max / a : 0.0f;
    // Only the float pixel is 16 bytes (four 4-byte channels); it keeps the unrounded value, which
    // may leave 0..1.
    if constexpr (sizeof(Pixel) == 16) {
      c = v;
    } else {
      // Integers round half up by adding 0.5 before truncating, clamped into 0..max so the cast
      // cannot wrap.
      v = std::min(std::max(v + 0.5f, 0.0f), max);
      c = static_cast<std::remove_reference_t<decltype(c)>>(v);
    }
  };
  // Alpha itself is never changed; a null matte premultiplies against black.
  one(p->red, matte ? float(matte->red) : 0.0f);
  one(p->green, matte ? float(matte->green) : 0.0f);
  one(p->blue, matte ? float(matte->blue) : 0.0f);
}

template <typename Pixel>
PF_Err PremultiplyWorld(PF_EffectWorld* src, const Pixel* matte, bool forward,
                        PF_EffectWorld* dst) {
  // The destination must be usable, have pixels and match the template depth.
  if (!dst || !dst->data || !Usable(dst, "premultiply") || !Usable(src, "premultiply") ||
      !WorldOfDepth<Pixel>(dst))
    return PF_Err_BAD_CALLBACK_PARAM;
  // A null source means premultiply the destination in place. A given source must match the
  // destination's depth, width and height.
  if (src && (!src->data || !WorldOfDepth<Pixel>(src) || src->width != dst->width ||
              src->height != dst->height))
    return PF_Err_BAD_CALLBACK_PARAM;
  for (A_long y = 0; y < dst->height; ++y)
    for (A_long x = 0; x < dst->width; ++x) {
      // The pixel is copied out before it is written back, so a source equal to the destination
      // still works.
      Pixel p = src ? *PixelAt<Pixel>(src, x, y) : *PixelAt<Pixel>(dst, x, y);
      Premultiply(&p, forward, matte);
      *PixelAt<Pixel>(dst, x, y) = p;
    }
  return PF_Err_NONE;
}

PF_Err PremultiplyAny(PF_ProgPtr, A_long forward, PF_EffectWorld* dst) {
  Depth d;
  // A world whose depth is unknown is refused; any known depth other than 8 or 16 bits is treated
  // as float.
  if (!DepthOfWorld(dst, &d)) return PF_Err_BAD_CALLBACK_PARAM;
  // No matte is passed, so these pixels are premultiplied against black.
  if (d == Depth::k8) return PremultiplyWorld<PF_Pixel>(nullptr, nullptr, forward != 0, dst);
  if (d == Depth::k16) return PremultiplyWorld<PF_Pixel16>(nullptr, nullptr, forward != 0, dst);
  return PremultiplyWorld<PF_PixelFloat>(nullptr, nullptr, forward != 0, dst);
}
template <typename Pixel>
PF_Err PremultiplyColor(PF_ProgPtr, PF_EffectWorld* src, const Pixel* color, A_long forward,
                        PF_EffectWorld* dst) {
  return PremultiplyWorld<Pixel>(src, color, forward != 0, dst);
}

// Like the 8-bit fill, the 8-bit premultiply_color works on deep worlds,
// its colour converted as layers are: effects that support deep colour call
// it on their 16-bit and float worlds.
PF_Err PremultiplyColor8AnyDepth(PF_ProgPtr ref, PF_EffectWorld* src, const PF_Pixel* color,
                                 A_long forward, PF_EffectWorld* dst) {
  Depth d;
  // The 8-bit colour is only converted for 16-bit and float destinations; otherwise
  // PremultiplyWorld's own checks decide.
  if (!dst || !dst->data || !DepthOfWorld(dst, &d) || d == Depth::k8)
    return PremultiplyColor<PF_Pixel>(ref, src, color, forward, dst);
  const PF_Pixel c = color ? *color : PF_Pixel{};
  if (d == Depth::k16) {
    const PF_Pixel16 c16{Range255To32768(c.alpha), Range255To32768(c.red), Range255To32768(c.green),
                         Range255To32768(c.blue)};
    // A null colour stays null rather than pointing at the converted zero colour.
    return PremultiplyColor<PF_Pixel16>(ref, src, color ? &c16 : nullptr, forward, dst);
  }
  const PF_PixelFloat cf{c.alpha / 255.0f, c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f};
  return PremultiplyColor<PF_PixelFloat>(ref, src, color ? &cf : nullptr, forward, dst);
}

// The 8-bit fill and 8-bit premultiply_color slots take the any-depth forms; the 16-bit and float
// slots accept only their own depth.
const PF_FillMatteSuite2 kFillMatteSuite = {Fill8AnyDepth,
                                            FillWorld<PF_Pixel16>,
                                            FillWorld<PF_PixelFloat>,
                                            PremultiplyAny,
                                            PremultiplyColor8AnyDepth,
                                            PremultiplyColor<PF_Pixel16>,
                                            PremultiplyColor<PF_PixelFloat>};

}  // namespace

// --- Copies, blends ---------------------------------------------------------------------

PF_Err CopyWorlds(PF_ProgPtr, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                  PF_Rect* dst_r) {
  Depth ds, dd;
  if (!Usable(src, "copy") || !Usable(dst, "copy")) return PF_Err_BAD_CALLBACK_PARAM;
  // Copies never convert: both worlds need pixels and the same known depth.
  if (!src || !dst || !src->data || !dst->data || !DepthOfWorld(src, &ds) ||
      !DepthOfWorld(dst, &dd) || ds != dd) {
    SuiteViolation("copy between worlds of different or unknown depths");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // In 64 bits: rectangles at the ends of the 32-bit range overflow nothing.
  struct Rect {
    std::int64_t left, top, right, bottom;
  };
  // A null rectangle stands for the whole world. Rectangles are not checked for order; an inverted
  // one gives a non-positive extent and copies nothing.
  auto rect = [](const PF_Rect* r, const PF_EffectWorld* w) {
    return r ? Rect{r->left, r->top, r->right, r->bottom} : Rect{0, 0, w->width, w->height};
  };
  Rect s = rect(src_r, src), d = rect(dst_r, dst);
  // Pixels keep their place relative to the rectangles: what is cut off
  // one side of either rectangle is cut off the other's too.
  std::int64_t w = std::min(s.right - s.left, d.right - d.left);
  std::int64_t h = std::min(s.bottom - s.top, d.bottom - d.top);
  // A negative left on either side moves both lefts in by the same amount. For s.left -3, d.left 5
  // and w 10, the cut is 3, giving s.left 0, d.left 8 and w 7.
  const std::int64_t cut_x = std::max({std::int64_t(0), -s.left, -d.left});
  const std::int64_t cut_y = std::max({std::int64_t(0), -s.top, -d.top});
  s.left += cut_x, d.left += cut_x, w -= cut_x;
  s.top += cut_y, d.top += cut_y, h -= cut_y;
  // The copy is then cut at both right edges. Continuing the example with source width 8 and
  // destination width 10, w = min(7, 8, 2) = 2.
  w = std::min({w, src->width - s.left, dst->width - d.left});
  h = std::min({h, src->height - s.top, dst->height - d.top});
  // Anything clipped away entirely is a successful copy of nothing.
  if (w <= 0 || h <= 0) return PF_Err_NONE;
  const int bpp = BytesPerPixel(dd);
  // Rows are moved with memmove and addressed through each world's rowbytes, so padded rows and
  // overlapping regions of one world both copy correctly.
  for (std::int64_t y = 0; y < h; ++y)
    std::memmove(reinterpret_cast<std::uint8_t*>(dst->data) +
                     std::ptrdiff_t(d.top + y) * dst->rowbytes + std::ptrdiff_t(d.left) * bpp,
                 reinterpret_cast<const std::uint8_t*>(src->data) +
                     std::ptrdiff_t(s.top + y) * src->rowbytes + std::ptrdiff_t(s.left) * bpp,
                 std::size_t(w) * bpp);
  return PF_Err_NONE;
}

namespace {

// Both sources are read at the destination's coordinates, so they must be at least the
// destination's size, which Blend checks.
template <typename Pixel>
void BlendRows(const PF_EffectWorld* a, const PF_EffectWorld* b, float t, PF_EffectWorld* dst) {
  const float max = MaxOf<Pixel>();
  for (A_long y = 0; y < dst->height; ++y)
    for (A_long x = 0; x < dst->width; ++x) {
      const Pixel& p = *PixelAt<Pixel>(a, x, y);
      const Pixel& q = *PixelAt<Pixel>(b, x, y);
      Pixel& o = *PixelAt<Pixel>(dst, x, y);
      auto mix = [&](auto pc, auto qc, auto& oc) {
        // Alpha and colour are interpolated alike, and t is not clamped, so ratios outside 0..1
        // extrapolate; integer results are then clamped.
        const float v = float(pc) + (float(qc) - float(pc)) * t;
        if constexpr (sizeof(Pixel) == 16)
          oc = v;
        else
          oc = static_cast<std::remove_reference_t<decltype(oc)>>(
              std::min(std::max(v + 0.5f, 0.0f), max));
      };
      mix(p.alpha, q.alpha, o.alpha);
      mix(p.red, q.red, o.red);
      mix(p.green, q.green, o.green);
      mix(p.blue, q.blue, o.blue);
    }
}

// dst = src1 + (src2 - src1) * ratio, all three of one size and depth.
PF_Err Blend(PF_ProgPtr, const PF_EffectWorld* a, const PF_EffectWorld* b, PF_Fixed ratio,
             PF_EffectWorld* dst) {
  Depth da, db, dd;
  if (!Usable(a, "blend") || !Usable(b, "blend") || !Usable(dst, "blend"))
    return PF_Err_BAD_CALLBACK_PARAM;
  if (!a || !b || !dst || !a->data || !b->data || !dst->data || !DepthOfWorld(a, &da) ||
      !DepthOfWorld(b, &db) || !DepthOfWorld(dst, &dd) || da != db || db != dd ||
      a->width < dst->width || b->width < dst->width || a->height < dst->height ||
      b->height < dst->height)
    return PF_Err_BAD_CALLBACK_PARAM;
  // ratio is 16.16 fixed point: 0 gives a, 65536 gives b, and 0x8000 mixes 8-bit 100 and 200 into
  // 150.
  const float t = float(ratio) / 65536.0f;
  // Any depth other than 8 or 16 bits blends as float.
  if (dd == Depth::k8)
    BlendRows<PF_Pixel>(a, b, t, dst);
  else if (dd == Depth::k16)
    BlendRows<PF_Pixel16>(a, b, t, dst);
  else
    BlendRows<PF_PixelFloat>(a, b, t, dst);
  return PF_Err_NONE;
}

PF_Err CompositeRect(PF_ProgPtr, PF_Rect*, A_long, PF_EffectWorld*, A_long, A_long, PF_Field,
                     PF_XferMode, PF_EffectWorld*) {
  return PF_Err_INVALID_CALLBACK;
}
PF_Err Convolve(PF_ProgPtr, PF_EffectWorld*, const PF_Rect*, PF_KernelFlags, A_long, void*, void*,
                void*, void*, PF_EffectWorld*) {
  return PF_Err_INVALID_CALLBACK;
}
PF_Err TransferRect(PF_ProgPtr, PF_Quality, PF_ModeFlags, PF_Field, const PF_Rect*,
                    const PF_EffectWorld*, const PF_CompositeMode*, const PF_MaskWorld*, A_long,
                    A_long, PF_EffectWorld*) {
  return PF_Err_INVALID_CALLBACK;
}
PF_Err TransformWorld(PF_ProgPtr, PF_Quality, PF_ModeFlags, PF_Field, const PF_EffectWorld*,
                      const PF_CompositeMode*, const PF_MaskWorld*, const PF_FloatMatrix*, A_long,
                      PF_Boolean, const PF_Rect*, PF_EffectWorld*) {
  return PF_Err_INVALID_CALLBACK;
}

// CopyWorlds fills both copy slots of this table, so the high-quality copy is the same row copy.
const PF_WorldTransformSuite1 kWorldTransformSuite = {
    CompositeRect, Blend, Convolve, CopyWorlds, CopyWorlds, TransferRect, TransformWorld};

// --- Sampling ---------------------------------------------------------------------------
//
// Pixel centres lie on whole coordinates; outside the source is
// transparent black.

template <typename Pixel>
void Fetch(const PF_EffectWorld* w, A_long x, A_long y, float out[4]) {
  // Any coordinate off the source reads as transparent black, so edge samples fade toward zero.
  if (x < 0 || y < 0 || x >= w->width || y >= w->height) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    return;
  }
  const Pixel& p = *PixelAt<Pixel>(w, x, y);
  // Channels are held in alpha, red, green, blue order, the same order Store writes back.
  out[0] = float(p.alpha), out[1] = float(p.red), out[2] = float(p.green), out[3] = float(p.blue);
}

template <typename Pixel>
void Store(const float v[4], Pixel* p) {
  // Integer channels round half up and clamp to their maximum; float channels are stored
  // unchanged.
  auto put = [&](float f, auto& c) {
    if constexpr (sizeof(Pixel) == 16)
      c = f;
    else
      c = static_cast<std::remove_reference_t<decltype(c)>>(
          std::min(std::max(f + 0.5f, 0.0f), MaxOf<Pixel>()));
  };
  put(v[0], p->alpha), put(v[1], p->red), put(v[2], p->green), put(v[3], p->blue);
}

template <typename Pixel>
bool SampleSource(const PF_SampPB* pb, Pixel* out) {
  // The source's depth must match the output pixel type; there is no conversion between depths.
  if (!pb || !out || !pb->src || !pb->src->data || !Usable(pb->src, "a sample") ||
      !WorldOfDepth<Pixel>(pb->src))
    return false;
  return true;
}

template <typename Pixel>
PF_Err NnSample(PF_ProgPtr, PF_Fixed x, PF_Fixed y, const PF_SampPB* pb, Pixel* out) {
  if (!SampleSource(pb, out)) return PF_Err_BAD_CALLBACK_PARAM;
  float v[4];
  // Adding half a pixel (0x8000) before the shift rounds the 16.16 coordinate to the nearest
  // centre: 0x18000 (1.5) picks pixel 2 and 0x17FFF picks pixel 1. The 64-bit sum cannot overflow
  // near the end of the range.
  Fetch<Pixel>(pb->src, A_long((std::int64_t{x} + 0x8000) >> 16),
               A_long((std::int64_t{y} + 0x8000) >> 16), v);
  Store(v, out);
  return PF_Err_NONE;
}

template <typename Pixel>
PF_Err SubpixelSample(PF_ProgPtr, PF_Fixed x, PF_Fixed y, const PF_SampPB* pb, Pixel* out) {
  if (!SampleSource(pb, out)) return PF_Err_BAD_CALLBACK_PARAM;
  // The shift floors and the low 16 bits are the fraction, also for negatives: -0x8000 (-0.5)
  // gives x0 = -1 and fx = 0.5, half an outside pixel and half pixel 0.
  const A_long x0 = x >> 16, y0 = y >> 16;
  const float fx = float(x & 0xFFFF) / 65536.0f, fy = float(y & 0xFFFF) / 65536.0f;
  float a[4], b[4], c[4], d[4], v[4];
  Fetch<Pixel>(pb->src, x0, y0, a);
  Fetch<Pixel>(pb->src, x0 + 1, y0, b);
  Fetch<Pixel>(pb->src, x0, y0 + 1, c);
  Fetch<Pixel>(pb->src, x0 + 1, y0 + 1, d);
  // Bilinear: interpolate each row by fx, then between the rows by fy.
  for (int i = 0; i < 4; ++i) {
    const float top = a[i] + (b[i] - a[i]) * fx;
    const float bottom = c[i] + (d[i] - c[i]) * fx;
    v[i] = top + (bottom - top) * fy;
  }
  Store(v, out);
  return PF_Err_NONE;
}

// The mean of the pixels whose centres lie within the radii (at least the
// nearest pixel). Pixels outside the source are transparent: they count in
// the mean and add nothing, so only the part inside is visited, whatever
// the radius.
template <typename Pixel>
PF_Err AreaSample(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* pb, Pixel* out) {
  if (!SampleSource(pb, out)) return PF_Err_BAD_CALLBACK_PARAM;
  // x0 rounds up and x1 rounds down, so only centres inside [x - radius, x + radius] count. For x
  // = 2.5 and radius 1, the sample covers pixels 2 and 3.
  const std::int64_t x0 = (std::int64_t{x} - pb->x_radius + 0xFFFF) >> 16;
  const std::int64_t x1 = (std::int64_t{x} + pb->x_radius) >> 16;
  const std::int64_t y0 = (std::int64_t{y} - pb->y_radius + 0xFFFF) >> 16;
  const std::int64_t y1 = (std::int64_t{y} + pb->y_radius) >> 16;
  // When no centre lies in range (for example radius 0 at x = 2.5 gives x0 = 3 and x1 = 2), the
  // nearest pixel is used.
  if (x1 < x0 || y1 < y0) return NnSample(ref, x, y, pb, out);
  float sum[4] = {0, 0, 0, 0}, v[4];
  const std::int64_t w = pb->src->width, h = pb->src->height;
  // Only the part of the window inside the source is visited.
  for (std::int64_t j = std::max<std::int64_t>(y0, 0); j <= std::min(y1, h - 1); ++j)
    for (std::int64_t i = std::max<std::int64_t>(x0, 0); i <= std::min(x1, w - 1); ++i) {
      Fetch<Pixel>(pb->src, A_long(i), A_long(j), v);
      for (int k = 0; k < 4; ++k) sum[k] += v[k];
    }
  // The divisor counts the whole window, pixels outside included; a 2x2 window with one pixel
  // inside divides that pixel by 4.
  const float n = float((x1 - x0 + 1) * (y1 - y0 + 1));
  for (float& s : sum) s /= n;
  Store(sum, out);
  return PF_Err_NONE;
}

// One table per depth, in nearest, subpixel, area order.
template <typename Pixel>
constexpr PF_SamplingSuite<Pixel> kSampling = {NnSample<Pixel>, SubpixelSample<Pixel>,
                                               AreaSample<Pixel>};

const SuiteEntry kPixelSuites[] = {
    {kPFWorldTransformSuite, 1, &kWorldTransformSuite},
    {kPFFillMatteSuite, 2, &kFillMatteSuite},
    {kPFSampling8Suite, 1, &kSampling<PF_Pixel>},
    {kPFSampling16Suite, 1, &kSampling<PF_Pixel16>},
    {kPFSamplingFloatSuite, 1, &kSampling<PF_PixelFloat>},
};

}  // namespace

std::span<const SuiteEntry> PixelSuites() { return kPixelSuites; }

// The legacy record gets only 8-bit and 16-bit sampling and no float entries. fill and
// premultiply_color accept any depth, while fill16 and premultiply_color16 accept only 16-bit
// worlds.
void FillPixelCallbacks(PF_UtilCallbacks* u) {
  u->subpixel_sample = Slot(SubpixelSample<PF_Pixel>);
  u->area_sample = Slot(AreaSample<PF_Pixel>);
  u->blend = Slot(Blend);
  u->fill = Slot(Fill8AnyDepth);
  u->premultiply = Slot(PremultiplyAny);
  u->premultiply_color = Slot(PremultiplyColor8AnyDepth);
  u->transfer_rect = Slot(TransferRect);
  u->transform_world = Slot(TransformWorld);
  u->composite_rect = Slot(CompositeRect);
  u->convolve = Slot(Convolve);
  u->subpixel_sample16 = Slot(SubpixelSample<PF_Pixel16>);
  u->area_sample16 = Slot(AreaSample<PF_Pixel16>);
  u->fill16 = Slot(FillWorld<PF_Pixel16>);
  u->premultiply_color16 = Slot(PremultiplyColor<PF_Pixel16>);
}

}  // namespace fxhost
