// The tests' OpenFX host: property sets, the suites, images lent in every
// layout, and the actions in a host's order.
#include "tests/ofx/host/ofx_host.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>

#include "fxhost/base/world.h"
#include "fxhost/images/codecs.h"
#include "fxhost/images/downsample.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// ---------------------------------------------------------------------------
// Property sets: named values of one type each (string, int, double,
// pointer), any number of dimensions.
struct OfxPropertySetStruct {
  // Only the vector matching `type` holds values; SetOne fixes the type on a property's first set
  // and refuses later sets of another type.
  struct Value {
    char type = 0;  // 's', 'i', 'd', 'p'
    std::vector<std::string> s;
    std::vector<int> i;
    std::vector<double> d;
    std::vector<void*> p;
    // The dimension is the length of whichever vector the type selects.
    int size() const {
      return static_cast<int>(type == 's'   ? s.size()
                              : type == 'i' ? i.size()
                              : type == 'd' ? d.size()
                                            : p.size());
    }
  };
  // Keyed by name in a std::map, so Dump lists properties in name order.
  std::map<std::string, Value> values;
  std::string what;  // for error messages: "effect descriptor", "image", ...
};

namespace ostra::ofxtest {
namespace {

using Props = OfxPropertySetStruct;

// Faults and messages of the current host.
struct Log {
  // `m` guards both vectors; Message takes it directly instead of going through Error.
  std::mutex m;
  std::vector<std::string> errors, messages;
  void Error(const std::string& e) {
    std::lock_guard<std::mutex> l(m);
    errors.push_back(e);
  }
};
// One log for the whole process, shared by every Host; the Host constructor clears it.
Log g_log;
// Thread count for the multithread suite: zero makes FetchSuite withhold that suite, and
// MultiThread never starts more threads than this.
std::atomic<unsigned> g_threads{0};

// Maps a value type to its vector inside a Value; only these four specializations exist.
template <typename T>
std::vector<T>& Slot(Props::Value& v);
template <>
std::vector<std::string>& Slot(Props::Value& v) {
  return v.s;
}
template <>
std::vector<int>& Slot(Props::Value& v) {
  return v.i;
}
template <>
std::vector<double>& Slot(Props::Value& v) {
  return v.d;
}
template <>
std::vector<void*>& Slot(Props::Value& v) {
  return v.p;
}

// The first set of a name creates it with this call's type. A set of another type is logged and
// refused with kOfxStatErrValue.
template <typename T>
OfxStatus SetOne(Props* props, const char* name, int index, char type, T value) {
  if (props == nullptr || name == nullptr) return kOfxStatErrBadHandle;
  auto [it, fresh] = props->values.try_emplace(name);
  if (fresh) it->second.type = type;
  if (it->second.type != type) {
    g_log.Error(std::string("property ") + name + " of " + props->what + " set as the wrong type");
    return kOfxStatErrValue;
  }
  // Indices 0 to 64 are accepted, so a property holds at most 65 values.
  if (index < 0 || index > 64) return kOfxStatErrBadIndex;
  auto& slot = Slot<T>(it->second);
  // Setting an index past the end grows the vector, and the skipped slots take default values; for
  // example, index 3 on an empty property leaves three defaults before the value.
  if (static_cast<int>(slot.size()) <= index) slot.resize(std::size_t(index) + 1);
  slot[std::size_t(index)] = value;
  return kOfxStatOK;
}

// A missing name gives kOfxStatErrUnknown, a type mismatch is logged and gives kOfxStatErrValue,
// and an index past the stored values gives kOfxStatErrBadIndex. On any failure *value is left as
// it was.
template <typename T>
OfxStatus GetOne(Props* props, const char* name, int index, char type, T* value) {
  if (props == nullptr || name == nullptr || value == nullptr) return kOfxStatErrBadHandle;
  auto it = props->values.find(name);
  if (it == props->values.end()) return kOfxStatErrUnknown;
  if (it->second.type != type) {
    g_log.Error(std::string("property ") + name + " of " + props->what + " read as the wrong type");
    return kOfxStatErrValue;
  }
  auto& slot = Slot<T>(it->second);
  if (index < 0 || index >= static_cast<int>(slot.size())) return kOfxStatErrBadIndex;
  *value = slot[std::size_t(index)];
  return kOfxStatOK;
}

OfxStatus PropSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
  return SetOne<void*>(h, n, i, 'p', v);
}
OfxStatus PropSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
  // A null string is stored as an empty one.
  return SetOne<std::string>(h, n, i, 's', v != nullptr ? v : "");
}
OfxStatus PropSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
  return SetOne<double>(h, n, i, 'd', v);
}
OfxStatus PropSetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
  return SetOne<int>(h, n, i, 'i', v);
}
// The N forms set or get indices 0 to c-1 in turn and stop at the first failure; the values
// already handled stay as they are.
OfxStatus PropSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus st = PropSetPointer(h, n, i, v[i])) return st;
  return kOfxStatOK;
}
OfxStatus PropSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus st = PropSetString(h, n, i, v[i])) return st;
  return kOfxStatOK;
}
OfxStatus PropSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus st = PropSetDouble(h, n, i, v[i])) return st;
  return kOfxStatOK;
}
OfxStatus PropSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus st = PropSetInt(h, n, i, v[i])) return st;
  return kOfxStatOK;
}
OfxStatus PropGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
  return GetOne<void*>(h, n, i, 'p', v);
}
// Kept apart from GetOne because it hands out a pointer into the stored string instead of a copy.
// The pointer stays valid only until that property changes, is reset, or its set is destroyed.
OfxStatus PropGetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
  if (h == nullptr || n == nullptr || v == nullptr) return kOfxStatErrBadHandle;
  auto it = h->values.find(n);
  if (it == h->values.end()) return kOfxStatErrUnknown;
  if (it->second.type != 's') {
    g_log.Error(std::string("property ") + n + " of " + h->what + " read as the wrong type");
    return kOfxStatErrValue;
  }
  if (i < 0 || i >= static_cast<int>(it->second.s.size())) return kOfxStatErrBadIndex;
  *v = it->second.s[std::size_t(i)].data();
  return kOfxStatOK;
}
OfxStatus PropGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
  return GetOne<double>(h, n, i, 'd', v);
}
OfxStatus PropGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) {
  return GetOne<int>(h, n, i, 'i', v);
}
OfxStatus PropGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus st = PropGetPointer(h, n, i, &v[i])) return st;
  return kOfxStatOK;
}
OfxStatus PropGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus st = PropGetString(h, n, i, &v[i])) return st;
  return kOfxStatOK;
}
OfxStatus PropGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus st = PropGetDouble(h, n, i, &v[i])) return st;
  return kOfxStatOK;
}
OfxStatus PropGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus st = PropGetInt(h, n, i, &v[i])) return st;
  return kOfxStatOK;
}
// Reset removes the property outright, so later reads give kOfxStatErrUnknown, not a default.
OfxStatus PropReset(OfxPropertySetHandle h, const char* n) {
  if (h == nullptr || n == nullptr) return kOfxStatErrBadHandle;
  return h->values.erase(n) != 0 ? kOfxStatOK : kOfxStatErrUnknown;
}
OfxStatus PropGetDimension(OfxPropertySetHandle h, const char* n, int* count) {
  if (h == nullptr || n == nullptr || count == nullptr) return kOfxStatErrBadHandle;
  auto it = h->values.find(n);
  if (it == h->values.end()) return kOfxStatErrUnknown;
  *count = it->second.size();
  return kOfxStatOK;
}

// Aggregate initialization is positional, so this order must follow the member order of
// OfxPropertySuiteV1.
const OfxPropertySuiteV1 kPropertySuite = {
    PropSetPointer, PropSetString,  PropSetDouble,   PropSetInt,     PropSetPointerN,
    PropSetStringN, PropSetDoubleN, PropSetIntN,     PropGetPointer, PropGetString,
    PropGetDouble,  PropGetInt,     PropGetPointerN, PropGetStringN, PropGetDoubleN,
    PropGetIntN,    PropReset,      PropGetDimension};

// Index 0 of a string property, or the fallback if it is missing, of another type (which also logs
// an error), or empty of values.
std::string String(Props& p, const char* name, const char* fallback = "") {
  char* v = nullptr;
  return PropGetString(&p, name, 0, &v) == kOfxStatOK ? std::string(v) : std::string(fallback);
}

}  // namespace
}  // namespace ostra::ofxtest

// ---------------------------------------------------------------------------
// Parameter sets, clips and effects (descriptors and instances).
struct OfxParamSetStruct {
  // `props` is a std::list so that the addresses each Param keeps in its props pointer stay valid
  // as more parameters are defined.
  std::vector<std::unique_ptr<ostra::ofxtest::Param>> params;
  std::list<OfxPropertySetStruct> props;
};

struct OfxImageEffectStruct;
namespace ostra::ofxtest {
struct LentImage;
}

struct OfxImageClipStruct {
  // Set only for instance clips; clips made by ClipDefine on descriptors leave it null.
  OfxImageEffectStruct* owner = nullptr;
  std::string name;
  OfxPropertySetStruct props;
  bool connected = false;
  // The picture given by Connect, which ClipGetImage lends from.
  ostra::ofxtest::Picture picture;
  // When not OK, every ClipGetImage on this clip returns this status; FailFetch sets it.
  OfxStatus fetch_status = kOfxStatOK;
};

// One type serves as the plug-in's descriptor, as a descriptor per context, and as an instance.
struct OfxImageEffectStruct {
  ostra::ofxtest::Host::Impl* host = nullptr;
  OfxPropertySetStruct props;
  // During a render: the scale, the regions of interest, the window and
  // the output image.
  double scale = 1.0;
  // Per input clip name, the regions of interest that Render gets from the effect before
  // rendering; ClipGetImage uses them to bound what it lends.
  std::map<std::string, OfxRectD> rois;
  OfxRectI window{0, 0, 0, 0};
  // The output image lent during the current render; ClipReleaseImage keeps it alive so Render can
  // read its pixels afterwards.
  ostra::ofxtest::LentImage* output = nullptr;
  OfxParamSetStruct params;
  std::vector<std::unique_ptr<OfxImageClipStruct>> clips;  // in the order defined
  // Linear search by name; null when the effect has no clip of that name.
  OfxImageClipStruct* Clip(const std::string& name) {
    for (auto& c : clips)
      if (c->name == name) return c.get();
    return nullptr;
  }
};

namespace ostra::ofxtest {

// An image lent to the effect: its memory and its properties.
struct LentImage {
  // Render uses the owner to check and then drop only its own instance's images.
  const OfxImageEffectStruct* owner = nullptr;
  // The pixel memory, filled first with 0xA5 and 16 bytes longer than the rows need.
  std::vector<std::uint8_t> memory;
  OfxPropertySetStruct props;
};

// State of one Host. The suite functions reach it through g_host because several of their calls
// carry no handle of it.
struct Host::Impl {
#if defined(_WIN32)
  HMODULE module = nullptr;
#else
  void* module = nullptr;
#endif
  OfxPlugin* plugin = nullptr;
  OfxHost ofx_host{};
  OfxPropertySetStruct host_props;
  OfxImageEffectStruct descriptor;
  // One context descriptor per described context, keyed by the context's name.
  std::map<std::string, std::unique_ptr<OfxImageEffectStruct>> contexts;
  // Instances in creation order; Select and Render(int) index into this.
  std::vector<std::unique_ptr<OfxImageEffectStruct>> instances;
  OfxImageEffectStruct* instance = nullptr;  // the one the calls go to
  // Points at the Host's own layout_, so changes made there take effect on the next fetch.
  const Layout* layout = nullptr;
  // Guards `images`, since an effect may fetch and release images from several threads at once.
  std::mutex images_mutex;
  // A std::list, so a lent image's address, and with it the property handle given to the effect,
  // survives other images being added or erased.
  std::list<LentImage> images;  // lent and not yet released

  // Every action goes to the plug-in's mainEntry; the plug-in must already be loaded.
  OfxStatus Action(const char* action, const void* handle, Props* in, Props* out) {
    return plugin->mainEntry(action, handle, in, out);
  }
};

namespace {

// Set by the Host constructor and cleared by its destructor. While it is null, the image-fetching
// calls answer kOfxStatErrBadHandle.
Host::Impl* g_host = nullptr;  // the host being served

// --- parameter suite -------------------------------------------------------

const char* const kNumericProps[] = {kOfxParamPropDefault, kOfxParamPropMin, kOfxParamPropMax,
                                     kOfxParamPropDisplayMin, kOfxParamPropDisplayMax};

// Names are unique within a set (a repeat gives kOfxStatErrExists), and only double, integer,
// boolean and choice parameters are accepted; any other type is logged and refused. The label
// starts equal to the name.
OfxStatus ParamDefine(OfxParamSetHandle set, const char* type, const char* name,
                      OfxPropertySetHandle* props) {
  if (set == nullptr || type == nullptr || name == nullptr) return kOfxStatErrBadHandle;
  for (auto& p : set->params)
    if (p->name == name) return kOfxStatErrExists;
  const std::string t = type;
  const bool is_double = t == kOfxParamTypeDouble;
  if (!is_double && t != kOfxParamTypeInteger && t != kOfxParamTypeBoolean &&
      t != kOfxParamTypeChoice) {
    g_log.Error("parameter " + std::string(name) + " of a type this host lacks: " + t);
    return kOfxStatErrUnsupported;
  }
  auto p = std::make_unique<Param>();
  p->name = name;
  p->type = type;
  set->props.emplace_back();
  Props* pp = &set->props.back();
  pp->what = "parameter " + p->name;
  PropSetString(pp, kOfxParamPropType, 0, type);
  PropSetString(pp, kOfxPropName, 0, name);
  PropSetString(pp, kOfxPropLabel, 0, name);
  // Numbers of the parameter's own type, so that a value of the wrong
  // type is a fault.
  for (const char* n : kNumericProps) {
    // Double parameters get all five numeric properties as doubles and integer ones get them as
    // ints, while boolean and choice parameters get only the default, as an int, so reading their
    // minimum gives kOfxStatErrUnknown.
    if (is_double)
      PropSetDouble(pp, n, 0, 0.0);
    else if (t == kOfxParamTypeInteger || std::strcmp(n, kOfxParamPropDefault) == 0)
      PropSetInt(pp, n, 0, 0);
  }
  // The Param points into set->props, whose elements keep their addresses.
  p->props = pp;
  if (props != nullptr) *props = pp;
  set->params.push_back(std::move(p));
  return kOfxStatOK;
}

// A parameter handle is its Param's address; lookup is a linear search by name.
OfxStatus ParamGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param,
                         OfxPropertySetHandle* props) {
  if (set == nullptr || name == nullptr || param == nullptr) return kOfxStatErrBadHandle;
  for (auto& p : set->params)
    if (p->name == name) {
      *param = reinterpret_cast<OfxParamHandle>(p.get());
      if (props != nullptr) *props = p->props;
      return kOfxStatOK;
    }
  return kOfxStatErrUnknown;
}

OfxStatus ParamSetGetPropertySet(OfxParamSetHandle, OfxPropertySetHandle*) {
  return kOfxStatErrUnsupported;
}
OfxStatus ParamGetPropertySet(OfxParamHandle h, OfxPropertySetHandle* props) {
  if (h == nullptr || props == nullptr) return kOfxStatErrBadHandle;
  *props = reinterpret_cast<Param*>(h)->props;
  return kOfxStatOK;
}

// Double parameters write one double through the first variadic argument; integer, boolean and
// choice parameters write one int.
OfxStatus ValueInto(const Param& p, va_list ap) {
  if (p.type == kOfxParamTypeDouble)
    *va_arg(ap, double*) = p.dvalue;
  else
    *va_arg(ap, int*) = p.ivalue;
  return kOfxStatOK;
}
OfxStatus ParamGetValue(OfxParamHandle h, ...) {
  if (h == nullptr) return kOfxStatErrBadHandle;
  va_list ap;
  va_start(ap, h);
  const OfxStatus st = ValueInto(*reinterpret_cast<Param*>(h), ap);
  va_end(ap);
  return st;
}
// Time is ignored: a parameter has one value at every time.
OfxStatus ParamGetValueAtTime(OfxParamHandle h, OfxTime t, ...) {
  if (h == nullptr) return kOfxStatErrBadHandle;
  va_list ap;
  va_start(ap, t);
  const OfxStatus st = ValueInto(*reinterpret_cast<Param*>(h), ap);
  va_end(ap);
  return st;
}
// These fill the slots whose calls this host refuses with kOfxStatErrUnsupported.
OfxStatus ParamUnsupportedT(OfxParamHandle, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus ParamUnsupportedTT(OfxParamHandle, OfxTime, OfxTime, ...) {
  return kOfxStatErrUnsupported;
}
OfxStatus ParamUnsupported(OfxParamHandle, ...) { return kOfxStatErrUnsupported; }
// Parameters have no keyframes: the count is zero, key times give kOfxStatErrBadIndex, and key
// lookups give an index of -1 with kOfxStatFailed.
OfxStatus ParamNumKeys(OfxParamHandle, unsigned int* n) {
  *n = 0;
  return kOfxStatOK;
}
OfxStatus ParamKeyTime(OfxParamHandle, unsigned int, OfxTime*) { return kOfxStatErrBadIndex; }
OfxStatus ParamKeyIndex(OfxParamHandle, OfxTime, int, int* index) {
  *index = -1;
  return kOfxStatFailed;
}
OfxStatus ParamDeleteKey(OfxParamHandle, OfxTime) { return kOfxStatErrBadIndex; }
OfxStatus ParamDeleteAllKeys(OfxParamHandle) { return kOfxStatOK; }
OfxStatus ParamCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) {
  return kOfxStatErrUnsupported;
}
OfxStatus ParamEditBegin(OfxParamSetHandle, const char*) { return kOfxStatOK; }
OfxStatus ParamEditEnd(OfxParamSetHandle) { return kOfxStatOK; }

// Positional, so the order must follow OfxParameterSuiteV1.
const OfxParameterSuiteV1 kParameterSuite = {
    ParamDefine,      ParamGetHandle,      ParamSetGetPropertySet, ParamGetPropertySet,
    ParamGetValue,    ParamGetValueAtTime, ParamUnsupportedT,      ParamUnsupportedTT,
    ParamUnsupported, ParamUnsupportedT,   ParamNumKeys,           ParamKeyTime,
    ParamKeyIndex,    ParamDeleteKey,      ParamDeleteAllKeys,     ParamCopy,
    ParamEditBegin,   ParamEditEnd};

// --- image effect suite ----------------------------------------------------

OfxStatus GetPropertySet(OfxImageEffectHandle e, OfxPropertySetHandle* props) {
  // The handle is the effect struct itself, so its props and params are handed out by address.
  if (e == nullptr || props == nullptr) return kOfxStatErrBadHandle;
  *props = &e->props;
  return kOfxStatOK;
}
OfxStatus GetParamSet(OfxImageEffectHandle e, OfxParamSetHandle* set) {
  if (e == nullptr || set == nullptr) return kOfxStatErrBadHandle;
  *set = &e->params;
  return kOfxStatOK;
}
// Clip names are unique per effect (a repeat gives kOfxStatErrExists), and clips keep their
// definition order.
OfxStatus ClipDefine(OfxImageEffectHandle e, const char* name, OfxPropertySetHandle* props) {
  if (e == nullptr || name == nullptr) return kOfxStatErrBadHandle;
  if (e->Clip(name) != nullptr) return kOfxStatErrExists;
  auto c = std::make_unique<OfxImageClipStruct>();
  c->name = name;
  c->props.what = std::string("clip ") + name;
  PropSetString(&c->props, kOfxPropName, 0, name);
  if (props != nullptr) *props = &c->props;
  e->clips.push_back(std::move(c));
  return kOfxStatOK;
}
OfxStatus ClipGetHandle(OfxImageEffectHandle e, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
  if (e == nullptr || name == nullptr || clip == nullptr) return kOfxStatErrBadHandle;
  OfxImageClipStruct* c = e->Clip(name);
  if (c == nullptr) return kOfxStatErrUnknown;
  *clip = c;
  if (props != nullptr) *props = &c->props;
  return kOfxStatOK;
}
OfxStatus ClipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* props) {
  if (clip == nullptr || props == nullptr) return kOfxStatErrBadHandle;
  *props = &clip->props;
  return kOfxStatOK;
}

// The picture's pixel rectangle at render scale s.
OfxRectI PixelsOf(const Picture& p, double s) {
  // The origin is scaled and floored, but the size is the picture's stored pixel size, which is
  // already reduced; for example x = 100 at scale 1/3 starts at pixel 33.
  const int x = static_cast<int>(std::floor(p.x * s)), y = static_cast<int>(std::floor(p.y * s));
  return OfxRectI{x, y, x + p.width, y + p.height};
}

// The lower edges are floored and the upper ones ceiled, so the pixels cover the whole region;
// 10.2 to 20.1 at scale 1 becomes 10 to 21.
OfxRectI Outward(const OfxRectD& r, double s) {
  return OfxRectI{static_cast<int>(std::floor(r.x1 * s)), static_cast<int>(std::floor(r.y1 * s)),
                  static_cast<int>(std::ceil(r.x2 * s)), static_cast<int>(std::ceil(r.y2 * s))};
}

// The intersection, which may come out empty (x1 >= x2 or y1 >= y2); callers check.
OfxRectI Meet(const OfxRectI& a, const OfxRectI& b) {
  return OfxRectI{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
                  std::min(a.y2, b.y2)};
}

// An image of `bounds` laid out as the host's layout says; `fill` gives
// the bytes of the pixel at (x, y) (pixel coordinates).
template <typename Fill>
LentImage* Lend(const OfxImageEffectStruct* owner, const OfxRectI& bounds, int pixel_bytes,
                const Layout& layout, Fill&& fill) {
  // The lock is held across the whole fill, so lends from different threads run one after another.
  std::lock_guard<std::mutex> l(g_host->images_mutex);
  g_host->images.emplace_back();
  LentImage& img = g_host->images.back();
  img.owner = owner;
  img.props.what = "image";
  const int w = bounds.x2 - bounds.x1, h = bounds.y2 - bounds.y1;
  // Every row carries the layout's padding bytes after its pixels.
  const std::ptrdiff_t stride = std::ptrdiff_t{w} * pixel_bytes + layout.padding;
  img.memory.assign(std::size_t(stride) * std::size_t(h) + 16, 0xA5);
  std::uint8_t* base = img.memory.data();
  // Row y1 (the bottom) is memory row 0 going up, or the last one going down.
  std::uint8_t* data = layout.negative_row_bytes ? base + stride * (h - 1) : base;
  const std::ptrdiff_t row_bytes = layout.negative_row_bytes ? -stride : stride;
  for (int y = bounds.y1; y < bounds.y2; ++y)
    for (int x = bounds.x1; x < bounds.x2; ++x)
      fill(x, y, data + (y - bounds.y1) * row_bytes + std::ptrdiff_t{x - bounds.x1} * pixel_bytes);
  // The data pointer names pixel (x1, y1), the bottom-left one, whichever way the rows run.
  PropSetPointer(&img.props, kOfxImagePropData, 0, data);
  const int b[4] = {bounds.x1, bounds.y1, bounds.x2, bounds.y2};
  PropSetIntN(&img.props, kOfxImagePropBounds, 4, b);
  PropSetInt(&img.props, kOfxImagePropRowBytes, 0, static_cast<int>(row_bytes));
  // Lent images always report a pixel aspect ratio of 1.
  PropSetDouble(&img.props, kOfxImagePropPixelAspectRatio, 0, 1.0);
  PropSetString(&img.props, kOfxPropType, 0, "OfxTypeImage");
  // Valid until the image is erased from g_host->images.
  return &img;
}

OfxStatus ClipGetImage(OfxImageClipHandle clip, OfxTime, const OfxRectD* region,
                       OfxPropertySetHandle* image) {
  if (clip == nullptr || image == nullptr || g_host == nullptr) return kOfxStatErrBadHandle;
  *image = nullptr;
  // Checked before the output branch, so FailFetch can make the output's fetch fail too.
  if (clip->fetch_status != kOfxStatOK) return clip->fetch_status;
  const Layout& layout = *g_host->layout;
  OfxImageEffectStruct& e = *clip->owner;
  if (clip->name == kOfxImageEffectOutputClipName) {
    // The output: over the render window, its samples set to a pattern the
    // effect must overwrite.
    const Picture& src = e.Clip(kOfxImageEffectSimpleSourceClipName)->picture;
    // RGBA at the source picture's depth, for example 16 bytes per pixel for float.
    const int bytes = SampleBytes(src.depth) * 4;
    LentImage* img = nullptr;
    // The bounds and row bytes come from the layout, while the data is a 64-byte static buffer, so
    // the described image has no full memory behind it; Render reads no pixels from such an
    // output.
    if (layout.claim_output_bounds) {
      static std::uint8_t untouchable[64];
      img = Lend(&e, OfxRectI{0, 0, 0, 0}, bytes, layout, [](int, int, std::uint8_t*) {});
      const OfxRectI& b = layout.output_bounds;
      const int rect[4] = {b.x1, b.y1, b.x2, b.y2};
      // Computed in 64 bits so that a wide span such as -2e9 to 2e9 does not overflow before it is
      // capped at INT32_MAX.
      const std::int64_t row = std::int64_t{b.x2 - std::int64_t{b.x1}} * bytes;
      PropSetPointer(&img->props, kOfxImagePropData, 0, untouchable);
      PropSetIntN(&img->props, kOfxImagePropBounds, 4, rect);
      PropSetInt(&img->props, kOfxImagePropRowBytes, 0,
                 static_cast<int>(std::min<std::int64_t>(row, INT32_MAX)));
    } else {
      img = Lend(&e, e.window, bytes, layout,
                 [&](int, int, std::uint8_t* p) { std::memset(p, 0xCD, bytes); });
    }
    PropSetString(&img->props, kOfxImageEffectPropPixelDepth, 0, DepthName(src.depth));
    PropSetString(&img->props, kOfxImageEffectPropComponents, 0, kOfxImageComponentRGBA);
    // The output clip's premultiplication, which Render sets from the clip preferences, or
    // premultiplied if the clip has none.
    PropSetString(
        &img->props, kOfxImageEffectPropPreMultiplication, 0,
        String(clip->props, kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied).c_str());
    // A marker only this host reads: ClipReleaseImage keeps such images and Render checks them.
    PropSetInt(&img->props, "output", 0, 1);
    e.output = img;
    *image = &img->props;
    return kOfxStatOK;
  }
  // Disconnected inputs lend no image.
  if (!clip->connected) return kOfxStatFailed;
  const Picture& pic = clip->picture;
  // The picture's pixels at the render scale, which are also the bounds when no smaller region
  // applies.
  const OfxRectI whole = PixelsOf(pic, e.scale);
  OfxRectI bounds = whole;
  // What the effect asked for (or the region it names), within the clip.
  if (!layout.whole_clips) {
    auto roi = e.rois.find(clip->name);
    if (region != nullptr)
      bounds = Meet(whole, Outward(*region, e.scale));
    else if (roi != e.rois.end())
      bounds = Meet(whole, Outward(roi->second, e.scale));
  }
  // A region that misses the picture lends nothing.
  if (bounds.x1 >= bounds.x2 || bounds.y1 >= bounds.y2) return kOfxStatFailed;
  const int n = pic.alpha_only ? 1 : 4;
  const int sample = SampleBytes(pic.depth);
  // Picture bytes are stored top row first, so pixel row y is stored row whole.y2 - 1 - y; for
  // whole y from 0 to 4, y = 0 reads stored row 3.
  LentImage* img = Lend(&e, bounds, sample * n, layout, [&](int x, int y, std::uint8_t* p) {
    const std::size_t row = std::size_t(whole.y2 - 1 - y), col = std::size_t(x - whole.x1);
    std::memcpy(p, &pic.bytes[(row * std::size_t(pic.width) + col) * n * sample], n * sample);
  });
  // The region of definition is the whole picture, even when the bounds are smaller.
  const int rod[4] = {whole.x1, whole.y1, whole.x2, whole.y2};
  PropSetIntN(&img->props, kOfxImagePropRegionOfDefinition, 4, rod);
  PropSetString(&img->props, kOfxImageEffectPropPixelDepth, 0, DepthName(pic.depth));
  // An override, when set, replaces the components derived from alpha_only.
  PropSetString(&img->props, kOfxImageEffectPropComponents, 0,
                !pic.components_override.empty() ? pic.components_override.c_str()
                : pic.alpha_only                 ? kOfxImageComponentAlpha
                                                 : kOfxImageComponentRGBA);
  PropSetString(&img->props, kOfxImageEffectPropPreMultiplication, 0,
                pic.premultiplication.c_str());
  *image = &img->props;
  return kOfxStatOK;
}

// Images are matched by the address of their property set. Output images are only flagged as
// released and stay for Render to read, while the rest are freed here. A handle not found is
// logged and refused.
OfxStatus ClipReleaseImage(OfxPropertySetHandle image) {
  if (g_host == nullptr || image == nullptr) return kOfxStatErrBadHandle;
  std::lock_guard<std::mutex> l(g_host->images_mutex);
  for (auto it = g_host->images.begin(); it != g_host->images.end(); ++it)
    if (&it->props == image) {
      // An output's pixels are read after the render: keep them.
      int output = 0;
      if (PropGetInt(&it->props, "output", 0, &output) == kOfxStatOK && output) {
        PropSetInt(&it->props, "released", 0, 1);
        return kOfxStatOK;
      }
      g_host->images.erase(it);
      return kOfxStatOK;
    }
  g_log.Error("an image released that was not lent, or released twice");
  return kOfxStatErrBadHandle;
}

// Time is ignored. The output clip answers with its source clip's region, which is the picture's
// origin plus its full, unreduced size in canonical coordinates.
OfxStatus ClipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime, OfxRectD* rod) {
  if (clip == nullptr || rod == nullptr || g_host == nullptr) return kOfxStatErrBadHandle;
  const OfxImageClipStruct* c = clip;
  if (clip->name == kOfxImageEffectOutputClipName)
    c = clip->owner->Clip(kOfxImageEffectSimpleSourceClipName);
  if (!c->connected) return kOfxStatFailed;
  const Picture& p = c->picture;
  *rod = OfxRectD{p.x, p.y, p.x + p.full_width, p.y + p.full_height};
  return kOfxStatOK;
}

// Renders are never aborted.
int Abort(OfxImageEffectHandle) { return 0; }

// A zero-byte request still allocates one byte. The handle is the memory's own address, so locking
// hands that address back and unlocking does nothing.
OfxStatus ImageMemoryAlloc(OfxImageEffectHandle, size_t n, OfxImageMemoryHandle* h) {
  void* p = std::malloc(n != 0 ? n : 1);
  *h = static_cast<OfxImageMemoryHandle>(p);
  return p != nullptr ? kOfxStatOK : kOfxStatErrMemory;
}
OfxStatus ImageMemoryFree(OfxImageMemoryHandle h) {
  std::free(h);
  return kOfxStatOK;
}
OfxStatus ImageMemoryLock(OfxImageMemoryHandle h, void** p) {
  *p = h;
  return kOfxStatOK;
}
OfxStatus ImageMemoryUnlock(OfxImageMemoryHandle) { return kOfxStatOK; }

const OfxImageEffectSuiteV1 kImageEffectSuite = {GetPropertySet,
                                                 GetParamSet,
                                                 ClipDefine,
                                                 ClipGetHandle,
                                                 ClipGetPropertySet,
                                                 ClipGetImage,
                                                 ClipReleaseImage,
                                                 ClipGetRegionOfDefinition,
                                                 Abort,
                                                 ImageMemoryAlloc,
                                                 ImageMemoryFree,
                                                 ImageMemoryLock,
                                                 ImageMemoryUnlock};

// --- memory, multithread, message suites ------------------------------------

OfxStatus MemoryAlloc(void*, size_t n, void** p) {
  *p = std::malloc(n != 0 ? n : 1);
  return *p != nullptr ? kOfxStatOK : kOfxStatErrMemory;
}
OfxStatus MemoryFree(void* p) {
  std::free(p);
  return kOfxStatOK;
}
// MemoryAlloc, like ImageMemoryAlloc, allocates one byte for a zero-byte request.
const OfxMemorySuiteV1 kMemorySuite = {MemoryAlloc, MemoryFree};

// True only on threads started by MultiThread, whose index t_index gives.
thread_local bool t_spawned = false;
thread_local unsigned t_index = 0;

// Calls from a spawned thread are refused. The count is n capped by g_threads, but at least one: n
// = 8 with 4 threads runs 4, and n = 0 runs 1. Each call of func gets its own new thread, all are
// joined before returning, and the calling thread does no work itself.
OfxStatus MultiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg) {
  if (t_spawned) return kOfxStatErrExists;
  const unsigned count = std::max(1u, std::min(n, g_threads.load()));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < count; ++i)
    threads.emplace_back([=] {
      t_spawned = true;
      t_index = i;
      func(i, count, arg);
    });
  for (std::thread& t : threads) t.join();
  return kOfxStatOK;
}
OfxStatus MultiThreadNumCPUs(unsigned int* n) {
  *n = g_threads.load();
  return kOfxStatOK;
}
// Threads not started by MultiThread report index 0.
OfxStatus MultiThreadIndex(unsigned int* i) {
  *i = t_spawned ? t_index : 0;
  return kOfxStatOK;
}
int MultiThreadIsSpawnedThread(void) { return t_spawned ? 1 : 0; }
// Mutexes are recursive, so the thread holding one may lock it again; the initial lock count
// argument is ignored.
OfxStatus MutexCreate(OfxMutexHandle* m, int) {
  *m = reinterpret_cast<OfxMutexHandle>(new std::recursive_mutex);
  return kOfxStatOK;
}
OfxStatus MutexDestroy(const OfxMutexHandle m) {
  delete reinterpret_cast<std::recursive_mutex*>(m);
  return kOfxStatOK;
}
OfxStatus MutexLock(const OfxMutexHandle m) {
  reinterpret_cast<std::recursive_mutex*>(m)->lock();
  return kOfxStatOK;
}
OfxStatus MutexUnLock(const OfxMutexHandle m) {
  reinterpret_cast<std::recursive_mutex*>(m)->unlock();
  return kOfxStatOK;
}
OfxStatus MutexTryLock(const OfxMutexHandle m) {
  return reinterpret_cast<std::recursive_mutex*>(m)->try_lock() ? kOfxStatOK : kOfxStatFailed;
}
const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    MultiThread, MultiThreadNumCPUs, MultiThreadIndex, MultiThreadIsSpawnedThread,
    MutexCreate, MutexDestroy,       MutexLock,        MutexUnLock,
    MutexTryLock};

// The text is formatted into 1024 bytes, so longer messages are cut, and is logged as "type:
// text"; the handle and message id are ignored.
OfxStatus Message(void*, const char* type, const char*, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> l(g_log.m);
  g_log.messages.push_back(std::string(type != nullptr ? type : "") + ": " + text);
  return kOfxStatOK;
}
const OfxMessageSuiteV1 kMessageSuite = {Message};

// Only version 1 of each suite is offered, and the multithread suite only while g_threads is above
// zero; unknown or null names get null.
const void* FetchSuite(OfxPropertySetHandle, const char* name, int version) {
  const std::string n = name != nullptr ? name : "";
  if (version != 1) return nullptr;
  if (n == kOfxPropertySuite) return &kPropertySuite;
  if (n == kOfxImageEffectSuite) return &kImageEffectSuite;
  if (n == kOfxParameterSuite) return &kParameterSuite;
  if (n == kOfxMemorySuite) return &kMemorySuite;
  if (n == kOfxMultiThreadSuite) return g_threads.load() > 0 ? &kMultiThreadSuite : nullptr;
  if (n == kOfxMessageSuite) return &kMessageSuite;
  return nullptr;
}

// The binary's path inside the bundle: Contents, the platform's folder, then the file; every
// non-Windows build uses the Linux-x86-64 folder.
std::string PlatformBinary(const std::string& bundle) {
#if defined(_WIN32)
  const char* arch = "Win64";
#else
  const char* arch = "Linux-x86-64";
#endif
  return (std::filesystem::path(bundle) / "Contents" / arch / "Ostrafelwinder.ofx").string();
}

}  // namespace

// Any depth other than 8 or 16 bits is taken as 4-byte float.
int SampleBytes(Depth d) { return d == Depth::k8 ? 1 : d == Depth::k16 ? 2 : 4; }
const char* DepthName(Depth d) {
  return d == Depth::k8    ? kOfxBitDepthByte
         : d == Depth::k16 ? kOfxBitDepthShort
                           : kOfxBitDepthFloat;
}

// Render applies Ofx16ToHost to 16-bit output samples for RenderResult::raw, and LoadPicture
// applies HostToOfx16 when it builds 16-bit pictures.
std::uint16_t Ofx16ToHost(std::uint32_t v) { return fxhost::Range65535To32768(v); }
std::uint16_t HostToOfx16(std::uint32_t v) { return fxhost::Range32768To65535(v); }

// Process-wide, so it affects every host; FetchSuite and each MultiThread call read it when they
// run.
void Host::SetThreads(unsigned n) { g_threads.store(n); }

// Any failed step sets error_ and returns, leaving the later steps undone: load the module, check
// it holds exactly one image effect plug-in of API version 1, give it the host, then load,
// describe, and describe in the filter and general contexts.
Host::Host(const std::string& bundle) : impl_(std::make_unique<Impl>()) {
  {
    std::lock_guard<std::mutex> l(g_log.m);
    g_log.errors.clear();
    g_log.messages.clear();
  }
  // Set before the plug-in is loaded so that suite calls made during load and describe find this
  // host; a newer Host replaces any earlier one here.
  g_host = impl_.get();
  impl_->layout = &layout_;
  const std::string path = PlatformBinary(bundle);
  using Count = int (*)();
  using Get = OfxPlugin* (*)(int);
  Count count = nullptr;
  Get get = nullptr;
#if defined(_WIN32)
  impl_->module = LoadLibraryA(path.c_str());
  if (impl_->module != nullptr) {
    // Through void (*)(): GetProcAddress's type is not the function's.
    count = reinterpret_cast<Count>(
        reinterpret_cast<void (*)()>(GetProcAddress(impl_->module, "OfxGetNumberOfPlugins")));
    get = reinterpret_cast<Get>(
        reinterpret_cast<void (*)()>(GetProcAddress(impl_->module, "OfxGetPlugin")));
  }
#else
  impl_->module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (impl_->module != nullptr) {
    count = reinterpret_cast<Count>(dlsym(impl_->module, "OfxGetNumberOfPlugins"));
    get = reinterpret_cast<Get>(dlsym(impl_->module, "OfxGetPlugin"));
  }
#endif
  if (impl_->module == nullptr) {
    error_ = "cannot load " + path;
    return;
  }
  // The module must export both entry points and hold exactly one plug-in.
  if (count == nullptr || get == nullptr || count() != 1 || (impl_->plugin = get(0)) == nullptr) {
    error_ = path + ": not an OpenFX binary of one plug-in";
    return;
  }
  OfxPlugin& p = *impl_->plugin;
  if (p.pluginApi == nullptr || std::string(p.pluginApi) != kOfxImageEffectPluginApi ||
      p.apiVersion != 1) {
    error_ = "not an image effect of API version 1";
    return;
  }
  Props& hp = impl_->host_props;
  hp.what = "host";
  PropSetString(&hp, kOfxPropName, 0, "org.ostrafelwinder.testhost");
  PropSetString(&hp, kOfxPropLabel, 0, "Ostrafelwinder test host");
  // The host claims multi-resolution and tiles but not differing clip depths.
  PropSetInt(&hp, kOfxImageEffectPropSupportsMultiResolution, 0, 1);
  PropSetInt(&hp, kOfxImageEffectPropSupportsTiles, 0, 1);
  PropSetInt(&hp, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
  impl_->ofx_host = OfxHost{&hp, &FetchSuite};
  p.setHost(&impl_->ofx_host);
  if (OfxStatus st = impl_->Action(kOfxActionLoad, nullptr, nullptr, nullptr); st != kOfxStatOK) {
    error_ = "load failed: " + std::to_string(st);
    return;
  }
  impl_->descriptor.host = impl_.get();
  impl_->descriptor.props.what = "effect descriptor";
  if (OfxStatus st = impl_->Action(kOfxActionDescribe, &impl_->descriptor, nullptr, nullptr);
      st != kOfxStatOK) {
    error_ = "describe failed: " + std::to_string(st);
    return;
  }
  // Each context descriptor starts as a copy of the describe action's properties with the context
  // added, but with no clips or parameters; those come only from its own describe-in-context
  // action.
  for (const char* context : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
    auto e = std::make_unique<OfxImageEffectStruct>();
    e->host = impl_.get();
    e->props = impl_->descriptor.props;
    e->props.what = std::string("descriptor in ") + context;
    PropSetString(&e->props, kOfxImageEffectPropContext, 0, context);
    Props in;
    PropSetString(&in, kOfxImageEffectPropContext, 0, context);
    if (OfxStatus st = impl_->Action(kOfxImageEffectActionDescribeInContext, e.get(), &in, nullptr);
        st != kOfxStatOK) {
      error_ = std::string("describe in ") + context + " failed: " + std::to_string(st);
      return;
    }
    // Stored only after the action succeeds, so a failed context is absent from `contexts`.
    impl_->contexts[context] = std::move(e);
  }
}

Host::~Host() {
  // Instances are destroyed in creation order before the plug-in is unloaded, and only when a
  // plug-in was found.
  if (impl_->plugin != nullptr) {
    for (auto& i : impl_->instances)
      impl_->Action(kOfxActionDestroyInstance, i.get(), nullptr, nullptr);
    impl_->Action(kOfxActionUnload, nullptr, nullptr, nullptr);
  }
  if (!impl_->images.empty()) g_log.Error("images lent and not released");
  // The module stays loaded: the process may load it again.
  g_host = nullptr;
}

OfxPropertySetStruct* Host::descriptor() const { return &impl_->descriptor.props; }

// In definition order; empty for a context that was not described.
std::vector<std::string> Host::ClipNames(const char* context) const {
  std::vector<std::string> names;
  auto it = impl_->contexts.find(context);
  if (it != impl_->contexts.end())
    for (auto& c : it->second->clips) names.push_back(c->name);
  return names;
}

OfxPropertySetStruct* Host::ClipDescriptor(const char* context, const std::string& name) const {
  auto it = impl_->contexts.find(context);
  if (it == impl_->contexts.end()) return nullptr;
  OfxImageClipStruct* c = it->second->Clip(name);
  return c != nullptr ? &c->props : nullptr;
}

// The pointers belong to the context descriptor and last as long as the host.
std::vector<const Param*> Host::Params(const char* context) const {
  std::vector<const Param*> out;
  auto it = impl_->contexts.find(context);
  if (it != impl_->contexts.end())
    for (auto& p : it->second->params.params) out.push_back(p.get());
  return out;
}

// Builds an instance from the context descriptor. Clips are copied with their properties and
// marked disconnected with aspect ratio 1 and premultiplied, and parameters are copied with their
// values taken from their defaults. An unknown context gives kOfxStatErrUnknown without calling
// the effect.
OfxStatus Host::CreateInstance(const char* context) {
  auto it = impl_->contexts.find(context);
  if (it == impl_->contexts.end()) return kOfxStatErrUnknown;
  const OfxImageEffectStruct& d = *it->second;
  auto e = std::make_unique<OfxImageEffectStruct>();
  e->host = impl_.get();
  e->props.what = "instance";
  PropSetString(&e->props, kOfxPropType, 0, "OfxTypeImageEffectInstance");
  PropSetString(&e->props, kOfxImageEffectPropContext, 0, context);
  PropSetPointer(&e->props, kOfxPropInstanceData, 0, nullptr);
  for (auto& c : d.clips) {
    auto clip = std::make_unique<OfxImageClipStruct>();
    clip->owner = e.get();
    clip->name = c->name;
    clip->props = c->props;
    clip->props.what = "clip " + c->name;
    PropSetInt(&clip->props, kOfxImageClipPropConnected, 0, 0);
    PropSetDouble(&clip->props, kOfxImagePropPixelAspectRatio, 0, 1.0);
    PropSetString(&clip->props, kOfxImageEffectPropPreMultiplication, 0, kOfxImagePreMultiplied);
    e->clips.push_back(std::move(clip));
  }
  for (auto& p : d.params.params) {
    // The copy's props pointer is moved to the instance's own copy of the properties, so instance
    // and descriptor can change apart.
    Param* copy = new Param(*p);
    e->params.props.push_back(*p->props);
    copy->props = &e->params.props.back();
    copy->props->what = "parameter instance " + p->name;
    // If the default cannot be read, the value stays whatever the descriptor's Param held.
    if (p->type == kOfxParamTypeDouble)
      PropGetDouble(p->props, kOfxParamPropDefault, 0, &copy->dvalue);
    else
      PropGetInt(p->props, kOfxParamPropDefault, 0, &copy->ivalue);
    e->params.params.emplace_back(copy);
  }
  // The new instance becomes the current one even when the create-instance action then fails.
  impl_->instance = e.get();
  impl_->instances.push_back(std::move(e));
  // The Output is always there.
  OfxImageClipStruct* out = impl_->instance->Clip(kOfxImageEffectOutputClipName);
  // Connected in the properties only: `connected` stays false, and ClipGetImage lends the output
  // by name anyway.
  if (out != nullptr) PropSetInt(&out->props, kOfxImageClipPropConnected, 0, 1);
  return impl_->Action(kOfxActionCreateInstance, impl_->instance, nullptr, nullptr);
}

// An index out of range leaves the current instance as it is.
void Host::Select(int index) {
  if (index >= 0 && index < static_cast<int>(impl_->instances.size()))
    impl_->instance = impl_->instances[std::size_t(index)].get();
}

bool Host::Set(const std::string& label, double value) {
  if (impl_->instance == nullptr) return false;
  for (auto& p : impl_->instance->params.params)
    if (String(*p->props, kOfxPropLabel) == label || p->name == label) {
      if (p->type == kOfxParamTypeDouble)
        p->dvalue = value;
      else
        p->ivalue = static_cast<int>(value);
      return true;
    }
  return false;
}

// Unknown names, or no instance, are ignored. The clip's properties take the picture's depth,
// components and premultiplication, though components_override shows only in lent images.
void Host::Connect(const std::string& name, Picture picture) {
  OfxImageClipStruct* c = impl_->instance != nullptr ? impl_->instance->Clip(name) : nullptr;
  if (c == nullptr) return;
  c->connected = true;
  PropSetInt(&c->props, kOfxImageClipPropConnected, 0, 1);
  PropSetString(&c->props, kOfxImageEffectPropPixelDepth, 0, DepthName(picture.depth));
  PropSetString(&c->props, kOfxImageEffectPropComponents, 0,
                picture.alpha_only ? kOfxImageComponentAlpha : kOfxImageComponentRGBA);
  PropSetString(&c->props, kOfxImageEffectPropPreMultiplication, 0,
                picture.premultiplication.c_str());
  c->picture = std::move(picture);
}

void Host::Disconnect(const std::string& name) {
  OfxImageClipStruct* c = impl_->instance != nullptr ? impl_->instance->Clip(name) : nullptr;
  if (c == nullptr) return;
  c->connected = false;
  PropSetInt(&c->props, kOfxImageClipPropConnected, 0, 0);
  // The picture is cleared along with the flag, so a later fetch or region query sees nothing of
  // it.
  c->picture = Picture{};
}

void Host::FailFetch(const std::string& name, OfxStatus status) {
  OfxImageClipStruct* c = impl_->instance != nullptr ? impl_->instance->Clip(name) : nullptr;
  // Lasts until set again; kOfxStatOK restores normal fetches.
  if (c != nullptr) c->fetch_status = status;
}

// Asks at time 0 with the window over the whole source frame at this scale. The clip name is
// preset to empty, so an effect that names no clip leaves it empty, and it is read back whatever
// the status.
OfxStatus Host::IsIdentity(double scale, std::string* clip) {
  Props in, out;
  PropSetDouble(&in, kOfxPropTime, 0, 0.0);
  const double s[2] = {scale, scale};
  PropSetDoubleN(&in, kOfxImageEffectPropRenderScale, 2, s);
  const OfxRectI f = FrameAt(scale);
  const int w[4] = {f.x1, f.y1, f.x2, f.y2};
  PropSetIntN(&in, kOfxImageEffectPropRenderWindow, 4, w);
  PropSetString(&in, kOfxImageEffectPropFieldToRender, 0, "OfxFieldNone");
  PropSetString(&out, kOfxPropName, 0, "");
  PropSetDouble(&out, kOfxPropTime, 0, 0.0);
  const OfxStatus st = impl_->Action(kOfxImageEffectActionIsIdentity, impl_->instance, &in, &out);
  *clip = String(out, kOfxPropName);
  return st;
}

OfxStatus Host::RegionsOfInterest(double scale, const OfxRectD& region,
                                  std::map<std::string, OfxRectD>* rois) {
  return RegionsOfInterest(impl_->instance, scale, region, rois);
}

// Each input's region is preset to the asked region before the action, so an effect that answers
// kOfxStatReplyDefault or leaves a clip alone yields that preset. `rois` is cleared and refilled
// from the answer whatever the status.
OfxStatus Host::RegionsOfInterest(OfxImageEffectStruct* instance, double scale,
                                  const OfxRectD& region, std::map<std::string, OfxRectD>* rois) {
  Props in, out;
  PropSetDouble(&in, kOfxPropTime, 0, 0.0);
  const double s[2] = {scale, scale};
  PropSetDoubleN(&in, kOfxImageEffectPropRenderScale, 2, s);
  const double r[4] = {region.x1, region.y1, region.x2, region.y2};
  PropSetDoubleN(&in, kOfxImageEffectPropRegionOfInterest, 4, r);
  // Each input's region starts as the output's, as the standard says.
  for (auto& c : instance->clips)
    if (c->name != kOfxImageEffectOutputClipName)
      PropSetDoubleN(&out, (std::string(kOfxImageClipPropRoIPrefix) + c->name).c_str(), 4, r);
  const OfxStatus st =
      impl_->Action(kOfxImageEffectActionGetRegionsOfInterest, instance, &in, &out);
  rois->clear();
  for (auto& c : instance->clips) {
    double v[4];
    if (c->name != kOfxImageEffectOutputClipName &&
        PropGetDoubleN(&out, (std::string(kOfxImageClipPropRoIPrefix) + c->name).c_str(), 4, v) ==
            kOfxStatOK)
      (*rois)[c->name] = OfxRectD{v[0], v[1], v[2], v[3]};
  }
  return st;
}

// The source clip's picture at this scale; a zero rectangle when there is no instance or no such
// clip.
OfxRectI Host::FrameAt(double scale) const {
  if (impl_->instance == nullptr) return OfxRectI{0, 0, 0, 0};
  const OfxImageClipStruct* src = impl_->instance->Clip(kOfxImageEffectSimpleSourceClipName);
  return src != nullptr ? PixelsOf(src->picture, scale) : OfxRectI{0, 0, 0, 0};
}

RenderResult Host::Render(double scale, const OfxRectI& window) {
  return Render(impl_->instance, scale, window);
}

// An index out of range gives a default RenderResult without calling the effect.
RenderResult Host::Render(int index, double scale, const OfxRectI& window) {
  if (index < 0 || index >= static_cast<int>(impl_->instances.size())) return RenderResult{};
  return Render(impl_->instances[std::size_t(index)].get(), scale, window);
}

// In order: clip preferences, regions of interest, the render, a check that every lent image was
// released, the copy of the output's pixels, and freeing this instance's images.
RenderResult Host::Render(OfxImageEffectStruct* instance, double scale, const OfxRectI& window) {
  RenderResult r;
  Impl& h = *impl_;
  OfxImageEffectStruct& e = *instance;
  e.scale = scale;
  e.window = window;
  e.output = nullptr;
  // Clip preferences: the output's premultiplication.
  {
    Props out;
    PropSetString(&out, kOfxImageEffectPropPreMultiplication, 0, kOfxImagePreMultiplied);
    // The output clip takes whatever premultiplication the answer holds, the preset when the
    // effect sets none; if the action does not return kOfxStatOK, the clip keeps its previous
    // value.
    if (h.Action(kOfxImageEffectActionGetClipPreferences, &e, nullptr, &out) == kOfxStatOK)
      PropSetString(&e.Clip(kOfxImageEffectOutputClipName)->props,
                    kOfxImageEffectPropPreMultiplication, 0,
                    String(out, kOfxImageEffectPropPreMultiplication).c_str());
  }
  r.premultiplication =
      String(e.Clip(kOfxImageEffectOutputClipName)->props, kOfxImageEffectPropPreMultiplication);
  // The window back in canonical coordinates: pixels 0 to 320 at scale 0.5 become 0 to 640.
  const OfxRectD region{window.x1 / scale, window.y1 / scale, window.x2 / scale, window.y2 / scale};
  // A failure here ends the render before anything is lent.
  if (OfxStatus st = RegionsOfInterest(&e, scale, region, &e.rois);
      st != kOfxStatOK && st != kOfxStatReplyDefault) {
    r.status = st;
    return r;
  }
  Props in;
  PropSetDouble(&in, kOfxPropTime, 0, 0.0);
  const double s[2] = {scale, scale};
  PropSetDoubleN(&in, kOfxImageEffectPropRenderScale, 2, s);
  const int w[4] = {window.x1, window.y1, window.x2, window.y2};
  PropSetIntN(&in, kOfxImageEffectPropRenderWindow, 4, w);
  PropSetString(&in, kOfxImageEffectPropFieldToRender, 0, "OfxFieldNone");
  r.status = h.Action(kOfxImageEffectActionRender, &e, &in, nullptr);
  {
    std::lock_guard<std::mutex> l(h.images_mutex);
    // Images released other than as output were erased already, so any non-output image still
    // listed was kept by the effect.
    for (const LentImage& img : h.images) {
      if (img.owner != &e) continue;  // another instance's render
      int output = 0, released = 0;
      PropGetInt(const_cast<Props*>(&img.props), "output", 0, &output);
      PropGetInt(const_cast<Props*>(&img.props), "released", 0, &released);
      if (&img == e.output && !released) g_log.Error("the output image was not released");
      if (!output) g_log.Error("an image lent by the render was not released");
    }
  }
  // Pixels are read only from an output backed by real memory from a successful render.
  if (r.status == kOfxStatOK && e.output != nullptr && !layout_.claim_output_bounds) {
    // The window's pixels, from the top.
    const Picture& src = e.Clip(kOfxImageEffectSimpleSourceClipName)->picture;
    const int sb = SampleBytes(src.depth);
    void* data = nullptr;
    int rb = 0;
    PropGetPointer(&e.output->props, kOfxImagePropData, 0, &data);
    PropGetInt(&e.output->props, kOfxImagePropRowBytes, 0, &rb);
    r.width = window.x2 - window.x1;
    r.height = window.y2 - window.y1;
    const std::size_t px = std::size_t(r.width) * std::size_t(r.height);
    r.rgba.resize(px * 4 * sb);
    r.raw.resize(px * 4 * sb);
    for (int row = 0; row < r.height; ++row) {
      // Result row 0 is the window's top line y2 - 1; row bytes may be negative, which walks the
      // memory backwards.
      const int y = window.y2 - 1 - row;
      const auto* line =
          static_cast<const std::uint8_t*>(data) + std::ptrdiff_t{y - window.y1} * rb;
      // rgba keeps the samples as the effect wrote them: RGBA at the source's depth.
      std::memcpy(&r.rgba[std::size_t(row) * r.width * 4 * sb], line,
                  std::size_t(r.width) * 4 * sb);
    }
    for (std::size_t i = 0; i < px; ++i) {
      const std::uint8_t* p = &r.rgba[i * 4 * sb];
      std::uint8_t* q = &r.raw[i * 4 * sb];
      // raw reorders each pixel to alpha, red, green, blue and converts 16-bit samples with
      // Ofx16ToHost; 8-bit and float samples are copied unchanged.
      const int order[4] = {3, 0, 1, 2};  // alpha, red, green, blue
      for (int c = 0; c < 4; ++c) {
        const std::uint8_t* from = p + order[c] * sb;
        if (src.depth == Depth::k16) {
          std::uint16_t v;
          std::memcpy(&v, from, 2);
          v = Ofx16ToHost(v);
          std::memcpy(q + c * sb, &v, 2);
        } else {
          std::memcpy(q + c * sb, from, sb);
        }
      }
    }
  }
  {
    // This render's images go (its output, and any the effect kept).
    std::lock_guard<std::mutex> l(h.images_mutex);
    // This drops every image this instance still holds, including any the effect kept, so pointers
    // it holds into them are no longer valid.
    h.images.remove_if([&](const LentImage& img) { return img.owner == &e; });
    e.output = nullptr;
  }
  return r;
}

// Copies taken under the log's lock, which hold the log as it was at the call.
std::vector<std::string> Host::messages() const {
  std::lock_guard<std::mutex> l(g_log.m);
  return g_log.messages;
}
std::vector<std::string> Host::errors() const {
  std::lock_guard<std::mutex> l(g_log.m);
  return g_log.errors;
}

// One line per property in name order, as "name:" followed by its values. Doubles use 17
// significant digits so they read back exactly, and pointers show only as null or not, so the text
// does not vary with addresses.
std::string Dump(const OfxPropertySetStruct* props) {
  std::string out;
  if (props == nullptr) return out;
  for (const auto& [name, v] : props->values) {
    out.append(name).append(":");
    char buf[64];
    for (const auto& x : v.s) out.append(" \"").append(x).append("\"");
    for (int x : v.i) out.append(" ").append(std::to_string(x));
    for (double x : v.d) {
      std::snprintf(buf, sizeof buf, " %.17g", x);
      out += buf;
    }
    for (void* x : v.p) out += x != nullptr ? " (pointer)" : " (null)";
    out += "\n";
  }
  return out;
}

// Reads a PNG, refusing anything but 8- and 16-bit ones, into an unpremultiplied picture at the
// asked depth, with four samples per pixel stored top row first, the order ClipGetImage reads.
bool LoadPicture(const std::string& path, Depth depth, int downsample, Picture* picture,
                 std::string* error) {
  fxhost::Image image;
  if (!fxhost::ReadPng(path, &image, error)) return false;
  if (image.bit_depth != 8 && image.bit_depth != 16) {
    *error = path + ": not an 8- or 16-bit image";
    return false;
  }
  // The full size is taken before any downsampling, so the clip's region of definition stays that
  // of the full image.
  const std::int32_t full_w = image.width, full_h = image.height;
  // A downsample factor of 1 or less keeps the image at full size.
  if (downsample > 1) image = fxhost::BoxDownsample(image, downsample);
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.full_width = full_w;
  p.full_height = full_h;
  p.depth = depth;
  p.premultiplication = kOfxImageUnPreMultiplied;
  // n counts samples, four per pixel, and i indexes them in that same order.
  const std::size_t n = std::size_t(image.width) * std::size_t(image.height) * 4;
  p.bytes.resize(n * SampleBytes(depth));
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t v = image.Sample(i);
    const bool wide = image.bit_depth == 16;
    switch (depth) {
      case Depth::k8: {
        // 16-bit sources are narrowed with Range65535To255; 8-bit ones are stored as they are.
        const std::uint8_t b = wide ? fxhost::Range65535To255(v) : static_cast<std::uint8_t>(v);
        p.bytes[i] = b;
        break;
      }
      case Depth::k16: {
        // Each value is mapped into the host's 16-bit range, then through HostToOfx16, and stored
        // in native byte order.
        const std::uint16_t w =
            HostToOfx16(wide ? fxhost::Range65535To32768(v) : fxhost::Range255To32768(v));
        std::memcpy(&p.bytes[i * 2], &w, 2);
        break;
      }
      case Depth::kFloat: {
        // Floats are the sample over its maximum, so 8-bit 128 becomes about 0.502 and 16-bit
        // 65535 becomes 1.0.
        const float f = static_cast<float>(v) / (wide ? 65535.0f : 255.0f);
        std::memcpy(&p.bytes[i * 4], &f, 4);
        break;
      }
    }
  }
  *picture = std::move(p);
  return true;
}

}  // namespace ostra::ofxtest
