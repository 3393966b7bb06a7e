// The actions around a frame: region of definition (the Source's), regions
// of interest (only what the scatter reads), clip preferences, identity
// (no sprite: the Source as it is) and the render itself, which converts
// the clips' images into the renderer's worlds, draws the scatter over the
// Source in bands and converts the result into the output image.
#include <cstring>
#include <string>
#include <vector>

#include "controls/settings.h"
#include "ofx/bands.h"
#include "ofx/effect.h"
#include "ofx/geometry.h"
#include "ofx/pixels.h"
#include "render/bands.h"

namespace ostra::ofx {
namespace {

const OfxPropertySuiteV1& Prop() { return *HostSuites().prop; }
const OfxImageEffectSuiteV1& Effect() { return *HostSuites().effect; }

std::string GetString(OfxPropertySetHandle p, const char* name, const char* fallback) {
  char* v = nullptr;
  if (p == nullptr || Prop().propGetString(p, name, 0, &v) != kOfxStatOK || v == nullptr)
    return fallback;
  return v;
}

OfxPropertySetHandle ClipProps(OfxImageClipHandle clip) {
  OfxPropertySetHandle p = nullptr;
  if (clip == nullptr || Effect().clipGetPropertySet(clip, &p) != kOfxStatOK) return nullptr;
  return p;
}

bool Connected(OfxImageClipHandle clip) {
  OfxPropertySetHandle p = ClipProps(clip);
  int connected = 0;
  return p != nullptr &&
         Prop().propGetInt(p, kOfxImageClipPropConnected, 0, &connected) == kOfxStatOK &&
         connected != 0;
}

// The clip's region of definition, false when it has none.
bool RegionOf(OfxImageClipHandle clip, OfxTime time, OfxRectD* rod) {
  if (!Connected(clip) || Effect().clipGetRegionOfDefinition(clip, time, rod) != kOfxStatOK)
    return false;
  return rod->x1 < rod->x2 && rod->y1 < rod->y2;
}

double PixelAspect(OfxImageClipHandle clip) {
  double par = 1.0;
  OfxPropertySetHandle p = ClipProps(clip);
  if (p == nullptr || Prop().propGetDouble(p, kOfxImagePropPixelAspectRatio, 0, &par) != kOfxStatOK)
    return 1.0;
  return par;
}

OfxTime TimeOf(OfxPropertySetHandle args) {
  double t = 0.0;
  if (args != nullptr) Prop().propGetDouble(args, kOfxPropTime, 0, &t);
  return t;
}

void SetRect(OfxPropertySetHandle p, const char* name, const OfxRectD& r) {
  const double v[4] = {r.x1, r.y1, r.x2, r.y2};
  Prop().propSetDoubleN(p, name, 4, v);
}

// Every control's value at `time` (layers aside): integers, choices (0
// based, the controls' values count from 1) and booleans as whole numbers.
OfxStatus ReadValues(const Instance& in, OfxTime time, controls::ControlValues* v) {
  for (const controls::Control& c : controls::kControls) {
    OfxParamHandle h = in.params[c.id];
    if (c.kind == controls::Kind::kLayer) continue;
    OfxStatus st = kOfxStatOK;
    if (c.kind == controls::Kind::kFloatSlider) {
      double d = 0.0;
      st = HostSuites().param->paramGetValueAtTime(h, time, &d);
      (*v)[c.id] = d;
    } else {
      int i = 0;
      st = HostSuites().param->paramGetValueAtTime(h, time, &i);
      (*v)[c.id] = c.kind == controls::Kind::kPopup ? i + 1 : i;
    }
    if (st != kOfxStatOK) return st;
  }
  return kOfxStatOK;
}

// An image fetched from a clip, released when it goes.
class Fetched {
 public:
  Fetched() = default;
  Fetched(const Fetched&) = delete;
  Fetched& operator=(const Fetched&) = delete;
  ~Fetched() {
    if (handle_ != nullptr) Effect().clipReleaseImage(handle_);
  }
  // kOfxStatFailed: the clip has no image at that time (transparent).
  OfxStatus Fetch(OfxImageClipHandle clip, OfxTime time) {
    return Effect().clipGetImage(clip, time, nullptr, &handle_);
  }
  OfxPropertySetHandle handle() const { return handle_; }

 private:
  OfxPropertySetHandle handle_ = nullptr;
};

// The image's view, or a one-line reason it cannot be used.
bool ViewOf(OfxPropertySetHandle h, bool alpha_ok, ImageView* view, const char** why) {
  *why = "the host lent an image without pixels or bounds";
  void* data = nullptr;
  int bounds[4] = {0, 0, 0, 0};
  int row_bytes = 0;
  if (Prop().propGetPointer(h, kOfxImagePropData, 0, &data) != kOfxStatOK ||
      Prop().propGetIntN(h, kOfxImagePropBounds, 4, bounds) != kOfxStatOK ||
      Prop().propGetInt(h, kOfxImagePropRowBytes, 0, &row_bytes) != kOfxStatOK)
    return false;
  ImageView v;
  v.data = data;
  v.row_bytes = row_bytes;
  v.bounds = OfxRectI{bounds[0], bounds[1], bounds[2], bounds[3]};
  const std::string depth = GetString(h, kOfxImageEffectPropPixelDepth, "");
  const std::string comps = GetString(h, kOfxImageEffectPropComponents, "");
  const std::string premult =
      GetString(h, kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
  if (depth == kOfxBitDepthByte) {
    v.depth = Depth::k8;
  } else if (depth == kOfxBitDepthShort) {
    v.depth = Depth::k16;
  } else if (depth == kOfxBitDepthFloat) {
    v.depth = Depth::kFloat;
  } else {
    *why =
        "the host lent an image of a pixel depth the effect does not take (bytes, 16-bit, float)";
    return false;
  }
  if (comps == kOfxImageComponentRGBA) {
    v.channels = Channels::kRGBA;
  } else if (alpha_ok && comps == kOfxImageComponentAlpha) {
    v.channels = Channels::kAlpha;
  } else {
    *why = "the host lent an image of components the effect does not take (RGBA)";
    return false;
  }
  v.alpha = premult == kOfxImagePreMultiplied ? Alpha::kPremultiplied : Alpha::kStraight;
  // An image of no pixels is a transparent one.
  if (IsEmpty(v.bounds)) {
    v.data = nullptr;
    *view = v;
    return true;
  }
  if (data == nullptr) return false;
  // Every row must be addressable: |row_bytes| holds a row of pixels.
  const std::int64_t row = std::int64_t{v.bounds.x2 - std::int64_t{v.bounds.x1}} * PixelBytes(v);
  if ((row_bytes < 0 ? -std::int64_t{row_bytes} : std::int64_t{row_bytes}) < row) {
    *why = "the host lent an image whose rows are shorter than its bounds";
    return false;
  }
  *view = v;
  return true;
}

// The part of an image that is its picture: its region of definition in
// pixels when the host says it, else its bounds.
OfxRectI PictureOf(OfxPropertySetHandle h, const ImageView& v) {
  int rod[4] = {0, 0, 0, 0};
  if (Prop().propGetIntN(h, kOfxImagePropRegionOfDefinition, 4, rod) == kOfxStatOK) {
    const OfxRectI r{rod[0], rod[1], rod[2], rod[3]};
    if (!IsEmpty(r)) return r;
  }
  return v.bounds;
}

// A world the effect owns, of an area's size.
struct Buffer {
  std::vector<std::uint8_t> bytes;
  World world;

  static constexpr std::int64_t kMaxBytes = std::int64_t{1} << 40;
  // False when the area is too large to address.
  bool Make(const OfxRectI& area, PixelFormat format) {
    const std::int64_t w = std::int64_t{area.x2} - area.x1, h = std::int64_t{area.y2} - area.y1;
    const std::int64_t row = w * BytesPerPixel(format);
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX || row > INT32_MAX ||
        row * h > kMaxBytes)
      return false;
    bytes.assign(static_cast<std::size_t>(row * h), 0);  // may throw std::bad_alloc
    world = World{bytes.data(), static_cast<std::int32_t>(row), static_cast<std::int32_t>(w),
                  static_cast<std::int32_t>(h), format};
    return true;
  }
};

// Converting an image into a world, in bands.
struct ReadJob {
  const ImageView* image;
  OfxRectI area;
  World world;
  std::int32_t bands;
  static void Band(void* p, std::int32_t i) {
    const auto& j = *static_cast<const ReadJob*>(p);
    const RowRange r = BandRows(j.world.height, j.bands, i);
    ReadRows(*j.image, j.area, j.world, r.y0, r.y1);
  }
};

void ReadInBands(const ImageView& image, const OfxRectI& area, const World& world) {
  ReadJob job{&image, area, world, BandCount(world.height)};
  RunBands(HostSuites().thread, job.bands, &ReadJob::Band, &job);
}

// Drawing the scatter and converting the output, band by band.
struct DrawJob {
  const PreparedScatter* pass;  // null: nothing to draw
  std::int32_t draw_top;        // the drawn part's first row in the output world
  World out;
  const ImageView* image;
  const ImageView* original;  // the Source, for pixels the scatter leaves as they were
  OfxRectI window;
  std::int32_t bands;
  static void Band(void* p, std::int32_t i) {
    const auto& j = *static_cast<const DrawJob*>(p);
    const RowRange r = BandRows(j.out.height, j.bands, i);
    if (j.pass != nullptr) j.pass->RenderRows(r.y0 - j.draw_top, r.y1 - j.draw_top);
    WriteRows(j.out, *j.image, j.window, r.y0, r.y1, j.original);
  }
};

}  // namespace

OfxStatus GetRegionOfDefinition(OfxImageEffectHandle effect, OfxPropertySetHandle in_args,
                                OfxPropertySetHandle out_args) {
  const Instance* in = InstanceOf(effect);
  OfxRectD rod;
  if (in == nullptr || !RegionOf(in->source, TimeOf(in_args), &rod)) return kOfxStatReplyDefault;
  SetRect(out_args, kOfxImageEffectPropRegionOfDefinition, rod);
  return kOfxStatOK;
}

OfxStatus GetRegionsOfInterest(OfxImageEffectHandle effect, OfxPropertySetHandle in_args,
                               OfxPropertySetHandle out_args) {
  const Instance* in = InstanceOf(effect);
  if (in == nullptr) return kOfxStatReplyDefault;
  const OfxTime time = TimeOf(in_args);
  double roi[4] = {0, 0, 0, 0};
  if (Prop().propGetDoubleN(in_args, kOfxImageEffectPropRegionOfInterest, 4, roi) != kOfxStatOK)
    return kOfxStatReplyDefault;
  OfxRectD sprite, matte, source{roi[0], roi[1], roi[2], roi[3]};
  const bool has_matte = RegionOf(in->matte, time, &matte);
  // Without a matte the Source's alpha is the mask, over the whole frame.
  if (!has_matte) RegionOf(in->source, time, &source);
  SetRect(out_args, (std::string(kOfxImageClipPropRoIPrefix) + kSourceClip).c_str(), source);
  if (RegionOf(in->sprite, time, &sprite))
    SetRect(out_args, (std::string(kOfxImageClipPropRoIPrefix) + kSpriteClip).c_str(), sprite);
  if (has_matte)
    SetRect(out_args, (std::string(kOfxImageClipPropRoIPrefix) + kMatteClip).c_str(), matte);
  return kOfxStatOK;
}

OfxStatus GetClipPreferences(OfxImageEffectHandle effect, OfxPropertySetHandle out_args) {
  const Instance* in = InstanceOf(effect);
  if (in == nullptr) return kOfxStatReplyDefault;
  // The output comes back in the Source's state: premultiplied, straight or
  // opaque (a scatter over an opaque frame stays opaque).
  const std::string premult = GetString(ClipProps(in->source), kOfxImageEffectPropPreMultiplication,
                                        kOfxImagePreMultiplied);
  Prop().propSetString(out_args, kOfxImageEffectPropPreMultiplication, 0, premult.c_str());
  const std::pair<const char*, OfxImageClipHandle> clips[] = {
      {kSourceClip, in->source}, {kSpriteClip, in->sprite}, {kOutputClip, in->output}};
  for (const auto& [name, clip] : clips)
    if (clip == in->output || Connected(clip))
      Prop().propSetString(out_args,
                           (std::string(kOfxImageClipPropComponentsPrefix) + name).c_str(), 0,
                           kOfxImageComponentRGBA);
  return kOfxStatOK;
}

OfxStatus IsIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle in_args,
                     OfxPropertySetHandle out_args) {
  const Instance* in = InstanceOf(effect);
  OfxRectD rod;
  if (in == nullptr || RegionOf(in->sprite, TimeOf(in_args), &rod)) return kOfxStatReplyDefault;
  // No sprite: nothing is drawn, the Source is the output.
  Prop().propSetString(out_args, kOfxPropName, 0, kSourceClip);
  Prop().propSetDouble(out_args, kOfxPropTime, 0, TimeOf(in_args));
  return kOfxStatOK;
}

OfxStatus Render(OfxImageEffectHandle effect, OfxPropertySetHandle in_args) {
  const Instance* in = InstanceOf(effect);
  if (in == nullptr)
    return Fail(effect, kOfxStatErrBadHandle, "Ostrafel: render of an unknown instance");
  const OfxTime time = TimeOf(in_args);
  double scale[2] = {1.0, 1.0};
  if (Prop().propGetDoubleN(in_args, kOfxImageEffectPropRenderScale, 2, scale) != kOfxStatOK)
    scale[0] = scale[1] = 1.0;
  int w[4] = {0, 0, 0, 0};
  if (Prop().propGetIntN(in_args, kOfxImageEffectPropRenderWindow, 4, w) != kOfxStatOK)
    return Fail(effect, kOfxStatErrValue, "Ostrafel: the render has no render window");
  const OfxRectI window{w[0], w[1], w[2], w[3]};
  if (IsEmpty(window))
    return Fail(effect, kOfxStatErrValue, "Ostrafel: the render window is empty");

  const char* why = nullptr;
  Fetched output;
  if (OfxStatus st = output.Fetch(in->output, time); st != kOfxStatOK)
    return Fail(effect, st, "Ostrafel: the host could not lend the output image");
  ImageView out;
  if (!ViewOf(output.handle(), false, &out, &why))
    return Fail(effect, kOfxStatErrImageFormat, (std::string("Ostrafel: Output: ") + why).c_str());
  if (!Covers(out.bounds, window))
    return Fail(effect, kOfxStatErrValue,
                "Ostrafel: the render window lies outside the output image");
  const PixelFormat format = FormatOf(out.depth);

  // An image a clip lends: absent when the clip is not connected or has no
  // image at this time; any other failure fails the render.
  auto fetch = [&](OfxImageClipHandle clip, bool alpha_ok, Fetched* f, ImageView* view,
                   bool* has) -> OfxStatus {
    *has = false;
    if (!Connected(clip)) return kOfxStatOK;
    const OfxStatus st = f->Fetch(clip, time);
    if (st == kOfxStatFailed) return kOfxStatOK;
    if (st != kOfxStatOK) return st;
    if (!ViewOf(f->handle(), alpha_ok, view, &why)) return kOfxStatErrImageFormat;
    *has = true;
    return kOfxStatOK;
  };
  Fetched source_f, sprite_f, matte_f;
  ImageView source, sprite, matte;
  bool has_source = false, has_sprite = false, has_matte = false;
  const struct {
    OfxImageClipHandle clip;
    const char* name;
    bool alpha_ok;
    Fetched* fetched;
    ImageView* view;
    bool* has;
  } inputs[] = {{in->source, kSourceClip, false, &source_f, &source, &has_source},
                {in->sprite, kSpriteClip, false, &sprite_f, &sprite, &has_sprite},
                {in->matte, kMatteClip, true, &matte_f, &matte, &has_matte}};
  for (const auto& i : inputs) {
    why = nullptr;
    if (OfxStatus st = fetch(i.clip, i.alpha_ok, i.fetched, i.view, i.has); st != kOfxStatOK) {
      const std::string message = std::string("Ostrafel: ") + i.name + ": " +
                                  (why != nullptr ? why : "the host could not lend its image");
      return Fail(effect, st, message.c_str());
    }
  }

  controls::ControlValues values;
  if (OfxStatus st = ReadValues(*in, time, &values); st != kOfxStatOK)
    return Fail(effect, st, "Ostrafel: the host could not give a parameter's value");
  const ScatterSettings settings = controls::ResolveSettings(values);

  // The output world: the Source over the render window.
  Buffer out_buf;
  if (!out_buf.Make(window, format))
    return Fail(effect, kOfxStatErrMemory, "Ostrafel: the render window is too large");
  ReadInBands(source, window, out_buf.world);

  PreparedScatter pass;
  bool draw = false;
  DrawJob job{nullptr, 0, out_buf.world, &out, has_source ? &source : nullptr, window, 0};
  FrameGeometry frame;
  OfxRectD rod;
  Buffer sprite_buf, matte_buf, mask_buf;
  if (has_sprite && RegionOf(in->source, time, &rod) &&
      FrameOf(rod, scale[0], scale[1], PixelAspect(in->source), &frame)) {
    const OfxRectI area = Intersect(window, frame.pixels);
    const OfxRectI sprite_area = PictureOf(sprite_f.handle(), sprite);
    const OfxRectI matte_area = has_matte ? PictureOf(matte_f.handle(), matte) : OfxRectI{};
    // A matte of no pixels is no matte, as a Matte Layer without pixels.
    has_matte = has_matte && !IsEmpty(matte_area);
    World mask{};
    bool mask_ok = !IsEmpty(sprite_area);  // an empty sprite draws nothing
    if (mask_ok && has_matte) {
      if (!matte_buf.Make(matte_area, format))
        return Fail(effect, kOfxStatErrMemory, "Ostrafel: the Matte image is too large");
      ReadInBands(matte, matte_area, matte_buf.world);
      mask = matte_buf.world;
    } else if (mask_ok) {
      // The Source's alpha over the whole frame, which the Source must
      // cover (as in After Effects; regions of interest ask for it).
      mask_ok = has_source && Covers(source.bounds, frame.pixels);
      if (mask_ok) {
        if (!mask_buf.Make(frame.pixels, format))
          return Fail(effect, kOfxStatErrMemory, "Ostrafel: the Source image is too large");
        ReadInBands(source, frame.pixels, mask_buf.world);
        mask = mask_buf.world;
      }
    }
    if (mask_ok && !IsEmpty(area)) {
      if (!sprite_buf.Make(sprite_area, format))
        return Fail(effect, kOfxStatErrMemory, "Ostrafel: the Sprite image is too large");
      ReadInBands(sprite, sprite_area, sprite_buf.world);
      // The drawn part of the output world: the window within the frame.
      World part = out_buf.world;
      part.data = static_cast<std::uint8_t*>(part.data) +
                  std::ptrdiff_t{window.y2 - area.y2} * part.rowbytes +
                  std::ptrdiff_t{area.x1 - window.x1} * BytesPerPixel(format);
      part.width = area.x2 - area.x1;
      part.height = area.y2 - area.y1;
      if (pass.Prepare(settings, sprite_buf.world, mask, ScatterFrameOf(frame, area), part) !=
          ScatterStatus::kOk)
        return Fail(effect, kOfxStatErrMemory, "Ostrafel: out of memory placing the stamps");
      draw = true;
      job.draw_top = window.y2 - area.y2;
    }
  }
  if (draw) job.pass = &pass;
  job.bands = BandCount(out_buf.world.height);
  RunBands(HostSuites().thread, job.bands, &DrawJob::Band, &job);
  return kOfxStatOK;
}

}  // namespace ostra::ofx
