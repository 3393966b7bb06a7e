// kOfxActionDescribe and kOfxImageEffectActionDescribeInContext: the effect,
// its clips and a parameter for every control of controls/controls.h that is
// not a layer, in the table's order, with its range, default and choices;
// kOfxActionCreateInstance and kOfxActionDestroyInstance.
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "ofx/effect.h"

namespace ostra::ofx {
namespace {

// Each setter drops the status the property suite returns, so a property the host rejects is
// skipped without notice; `index` picks the element of a multi-valued property.
void SetString(OfxPropertySetHandle p, const char* name, const char* v, int index = 0) {
  HostSuites().prop->propSetString(p, name, index, v);
}
void SetInt(OfxPropertySetHandle p, const char* name, int v, int index = 0) {
  HostSuites().prop->propSetInt(p, name, index, v);
}
void SetDouble(OfxPropertySetHandle p, const char* name, double v, int index = 0) {
  HostSuites().prop->propSetDouble(p, name, index, v);
}

// What kind of number a float control is, from what it counts.
const char* DoubleTypeOf(const controls::Control& c) {
  // Copying `unit` into a std::string makes == compare text rather than pointers. Any other unit,
  // the empty one included, gives a plain number.
  const std::string unit = c.unit;
  if (unit == "degrees") return kOfxParamDoubleTypeAngle;
  if (unit == "factor") return kOfxParamDoubleTypeScale;
  return kOfxParamDoubleTypePlain;
}

// Maps the control's kind to a parameter type, then defines the parameter under ParamName(c) and
// sets its label, script name, hint and per-kind values. A layer returns OK before anything is
// defined, because it is a clip. A define failure is passed back unchanged, and a null handle
// after success counts as a bad handle.
OfxStatus DefineParam(OfxParamSetHandle set, const controls::Control& c) {
  const Suites& s = HostSuites();
  const char* type = nullptr;
  switch (c.kind) {
    case controls::Kind::kIntSlider:
      type = kOfxParamTypeInteger;
      break;
    case controls::Kind::kFloatSlider:
      type = kOfxParamTypeDouble;
      break;
    case controls::Kind::kPopup:
      type = kOfxParamTypeChoice;
      break;
    case controls::Kind::kCheckbox:
      type = kOfxParamTypeBoolean;
      break;
    case controls::Kind::kLayer:
      return kOfxStatOK;  // a clip
  }
  // CreateInstance looks the parameter up by this same name, so the two must stay in step.
  const std::string name = ParamName(c);
  OfxPropertySetHandle p = nullptr;
  if (OfxStatus st = s.param->paramDefine(set, type, name.c_str(), &p); st != kOfxStatOK) return st;
  if (p == nullptr) return kOfxStatErrBadHandle;
  SetString(p, kOfxPropLabel, c.name);
  SetString(p, kOfxParamPropScriptName, name.c_str());
  // The hint is set only when the unit is non-empty.
  if (c.unit[0] != '\0') SetString(p, kOfxParamPropHint, c.unit);
  switch (c.kind) {
    case controls::Kind::kIntSlider:
      SetInt(p, kOfxParamPropDefault, static_cast<int>(c.dflt));
      SetInt(p, kOfxParamPropMin, static_cast<int>(c.min));
      SetInt(p, kOfxParamPropMax, static_cast<int>(c.max));
      // The display range equals the hard range, so the slider spans every allowed value.
      SetInt(p, kOfxParamPropDisplayMin, static_cast<int>(c.min));
      SetInt(p, kOfxParamPropDisplayMax, static_cast<int>(c.max));
      break;
    case controls::Kind::kFloatSlider: {
      SetString(p, kOfxParamPropDoubleType, DoubleTypeOf(c));
      SetDouble(p, kOfxParamPropDefault, c.dflt);
      SetDouble(p, kOfxParamPropMin, c.min);
      SetDouble(p, kOfxParamPropMax, c.max);
      SetDouble(p, kOfxParamPropDisplayMin, c.min);
      SetDouble(p, kOfxParamPropDisplayMax, c.max);
      SetInt(p, kOfxParamPropDigits, c.precision);
      // Divides by ten once per digit. For example, precision 2 gives 1, then 0.1, then 0.01. A
      // precision of 0 or below leaves a step of 1.
      double step = 1.0;
      for (int i = 0; i < c.precision; ++i) step /= 10.0;
      SetDouble(p, kOfxParamPropIncrement, step);
      break;
    }
    case controls::Kind::kPopup: {
      // Choices are 0-based; the control's values count from 1.
      int i = 0;
      std::string choice;
      // The choices are split on '|', and each piece becomes option i. The last piece is emitted
      // when the terminator is reached. "Low|High" gives option 0 "Low" and option 1 "High". Two
      // bars in a row give an empty option, and an empty string still gives one empty option.
      for (const char* ch = c.choices;; ++ch) {
        if (*ch == '|' || *ch == '\0') {
          SetString(p, kOfxParamPropChoiceOption, choice.c_str(), i++);
          choice.clear();
          if (*ch == '\0') break;
        } else {
          choice += *ch;
        }
      }
      // A control default of 2 becomes choice index 1.
      SetInt(p, kOfxParamPropDefault, static_cast<int>(c.dflt) - 1);
      break;
    }
    case controls::Kind::kCheckbox:
      // Any non-zero default turns the box on.
      SetInt(p, kOfxParamPropDefault, c.dflt != 0 ? 1 : 0);
      break;
    case controls::Kind::kLayer:
      break;
  }
  return kOfxStatOK;
}

// Lists the components at successive indexes, and every clip accepts tiles. Optional and mask are
// set only when true; otherwise the host's default stands.
OfxStatus DefineClip(OfxImageEffectHandle effect, const char* name,
                     std::initializer_list<const char*> components, bool optional, bool mask) {
  OfxPropertySetHandle p = nullptr;
  if (OfxStatus st = HostSuites().effect->clipDefine(effect, name, &p); st != kOfxStatOK) return st;
  if (p == nullptr) return kOfxStatErrBadHandle;
  int i = 0;
  for (const char* c : components) SetString(p, kOfxImageEffectPropSupportedComponents, c, i++);
  SetInt(p, kOfxImageEffectPropSupportsTiles, 1);
  if (optional) SetInt(p, kOfxImageClipPropOptional, 1);
  if (mask) SetInt(p, kOfxImageClipPropIsMask, 1);
  return kOfxStatOK;
}

}  // namespace

// Keeps letters and digits only, uppercasing the first one of each word after the first word and
// lowercasing all the rest. For example, "2D Size" gives "2dSize", and "RGB Mode" gives "rgbMode".
// A label with no letters or digits gives an empty name.
std::string ParamName(const controls::Control& c) {
  std::string out;
  bool word_start = true;
  for (const char* ch = c.name; *ch != '\0'; ++ch) {
    // std::isalnum and std::toupper need a value that fits in unsigned char, so a negative char
    // must not reach them.
    const unsigned char u = static_cast<unsigned char>(*ch);
    if (!std::isalnum(u)) {
      word_start = true;
      continue;
    }
    // The very first character is lowercased even though it starts a word, because `out` is still
    // empty.
    const bool upper = word_start && !out.empty();
    out += static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    word_start = false;
  }
  return out;
}

// Only a failure to fetch the property set is returned. The version goes in three ways: as three
// integers at indexes 0 to 2, and as the label "major.minor.patch".
OfxStatus Describe(OfxImageEffectHandle effect) {
  OfxPropertySetHandle p = nullptr;
  if (OfxStatus st = HostSuites().effect->getPropertySet(effect, &p); st != kOfxStatOK) return st;
  SetString(p, kOfxPropLabel, kLabel);
  SetString(p, kOfxImageEffectPluginPropGrouping, kGrouping);
  SetString(p, kOfxPropPluginDescription, kDescription);
  SetInt(p, kOfxPropVersion, static_cast<int>(kVersionMajor), 0);
  SetInt(p, kOfxPropVersion, static_cast<int>(kVersionMinor), 1);
  SetInt(p, kOfxPropVersion, static_cast<int>(kVersionPatch), 2);
  const std::string version = std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) +
                              "." + std::to_string(kVersionPatch);
  SetString(p, kOfxPropVersionLabel, version.c_str());
  SetString(p, kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter, 0);
  SetString(p, kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextGeneral, 1);
  SetString(p, kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthByte, 0);
  SetString(p, kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthShort, 1);
  SetString(p, kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthFloat, 2);
  SetInt(p, kOfxImageEffectPluginPropSingleInstance, 0);
  SetString(p, kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderFullySafe);
  // The effect draws a frame in bands itself; tiles are welcome too.
  SetInt(p, kOfxImageEffectPluginPropHostFrameThreading, 0);
  SetInt(p, kOfxImageEffectPropSupportsMultiResolution, 1);
  SetInt(p, kOfxImageEffectPropSupportsTiles, 1);
  SetInt(p, kOfxImageEffectPropTemporalClipAccess, 0);
  SetInt(p, kOfxImageEffectPropSupportsMultipleClipDepths, 0);
  SetInt(p, kOfxImageEffectPropSupportsMultipleClipPARs, 0);
  return kOfxStatOK;
}

// Defines the Output, Source, Sprite and Matte clips in that order, and the first failure stops
// the chain. Only Sprite and Matte are optional. Only Matte may be alpha-only, and only Matte is
// flagged as a mask. `in_args` is unused, so both contexts get the same clips. Parameters follow
// in table order.
OfxStatus DescribeInContext(OfxImageEffectHandle effect, OfxPropertySetHandle) {
  OfxStatus st = DefineClip(effect, kOutputClip, {kOfxImageComponentRGBA}, false, false);
  if (st == kOfxStatOK)
    st = DefineClip(effect, kSourceClip, {kOfxImageComponentRGBA}, false, false);
  if (st == kOfxStatOK) st = DefineClip(effect, kSpriteClip, {kOfxImageComponentRGBA}, true, false);
  if (st == kOfxStatOK)
    st = DefineClip(effect, kMatteClip, {kOfxImageComponentRGBA, kOfxImageComponentAlpha}, true,
                    true);
  if (st != kOfxStatOK) return st;
  OfxParamSetHandle set = nullptr;
  if ((st = HostSuites().effect->getParamSet(effect, &set)) != kOfxStatOK) return st;
  for (const controls::Control& c : controls::kControls)
    if ((st = DefineParam(set, c)) != kOfxStatOK) return st;
  return kOfxStatOK;
}

// Returns null when the property set cannot be fetched or the pointer cannot be read. Otherwise it
// returns whatever CreateInstance stored there.
Instance* InstanceOf(OfxImageEffectHandle effect) {
  OfxPropertySetHandle p = nullptr;
  if (HostSuites().effect->getPropertySet(effect, &p) != kOfxStatOK || p == nullptr) return nullptr;
  void* data = nullptr;
  if (HostSuites().prop->propGetPointer(p, kOfxPropInstanceData, 0, &data) != kOfxStatOK)
    return nullptr;
  return static_cast<Instance*>(data);
}

// Resolves all four clip handles and each non-layer parameter handle by name, then hands the
// Instance to the host as instance data. The unique_ptr frees the Instance on every early return.
// It is released only once the host holds the pointer, and from then on DestroyInstance is what
// frees it.
OfxStatus CreateInstance(OfxImageEffectHandle effect) {
  const Suites& s = HostSuites();
  OfxPropertySetHandle props = nullptr;
  if (OfxStatus st = s.effect->getPropertySet(effect, &props); st != kOfxStatOK) return st;
  auto instance = std::make_unique<Instance>();
  const std::pair<const char*, OfxImageClipHandle*> clips[] = {{kSourceClip, &instance->source},
                                                               {kSpriteClip, &instance->sprite},
                                                               {kMatteClip, &instance->matte},
                                                               {kOutputClip, &instance->output}};
  for (const auto& [name, handle] : clips)
    if (OfxStatus st = s.effect->clipGetHandle(effect, name, handle, nullptr); st != kOfxStatOK)
      return Fail(effect, st, "Ostrafel: the host has no clip it was asked for");
  OfxParamSetHandle set = nullptr;
  if (OfxStatus st = s.effect->getParamSet(effect, &set); st != kOfxStatOK) return st;
  for (const controls::Control& c : controls::kControls) {
    // Skipping layers leaves their `params` slots null.
    if (c.kind == controls::Kind::kLayer) continue;
    const std::string name = ParamName(c);
    if (OfxStatus st = s.param->paramGetHandle(set, name.c_str(), &instance->params[c.id], nullptr);
        st != kOfxStatOK)
      return Fail(effect, st, "Ostrafel: the host has no parameter it was asked for");
  }
  if (OfxStatus st = s.prop->propSetPointer(props, kOfxPropInstanceData, 0, instance.get());
      st != kOfxStatOK)
    return st;
  instance.release();
  return kOfxStatOK;
}

// With no instance there is nothing to free, so OK is returned. The pointer is cleared before the
// delete, so a later InstanceOf on this handle does not reach freed memory through it.
OfxStatus DestroyInstance(OfxImageEffectHandle effect) {
  Instance* instance = InstanceOf(effect);
  if (instance == nullptr) return kOfxStatOK;
  OfxPropertySetHandle props = nullptr;
  if (HostSuites().effect->getPropertySet(effect, &props) == kOfxStatOK && props != nullptr)
    HostSuites().prop->propSetPointer(props, kOfxPropInstanceData, 0, nullptr);
  delete instance;
  return kOfxStatOK;
}

}  // namespace ostra::ofx
