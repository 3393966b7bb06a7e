// The OpenFX effect: its identity, the host's suites, an instance's clips
// and parameters, and the action handlers (one file each). The controls and
// the renderer are the After Effects effect's: controls/ describes them,
// controls::ResolveSettings turns their values into the renderer's
// settings, render/ draws.
#pragma once

#include <string>

#include "controls/controls.h"
#include "ofx/ofxapi/ofx_image_effect.h"

namespace ostra::ofx {

inline constexpr const char* kPluginIdentifier = "org.ostrafelwinder.scatter";
// The project's version (CMake's PROJECT_VERSION).
inline constexpr unsigned kVersionMajor = OSTRA_VERSION_MAJOR;
inline constexpr unsigned kVersionMinor = OSTRA_VERSION_MINOR;
inline constexpr unsigned kVersionPatch = OSTRA_VERSION_PATCH;
inline constexpr const char* kLabel = "Ostrafel";
inline constexpr const char* kGrouping = "Ostrafelwinder";
inline constexpr const char* kDescription =
    "Scatters copies of the Sprite clip over the Source at seeded random points inside a matte "
    "(the Matte clip's alpha, or the Source's own), each copy turned by a random angle.";

// Clips: the layer controls of the After Effects effect become clips.
inline constexpr const char* kSourceClip = kOfxImageEffectSimpleSourceClipName;
inline constexpr const char* kOutputClip = kOfxImageEffectOutputClipName;
inline constexpr const char* kSpriteClip = "Sprite";
inline constexpr const char* kMatteClip = "Matte";

// The host's suites, fetched once when the binary is loaded.
struct Suites {
  const OfxPropertySuiteV1* prop = nullptr;
  const OfxImageEffectSuiteV1* effect = nullptr;
  const OfxParameterSuiteV1* param = nullptr;
  const OfxMemorySuiteV1* memory = nullptr;       // optional
  const OfxMultiThreadSuiteV1* thread = nullptr;  // optional
  const OfxMessageSuiteV1* message = nullptr;     // optional
};
const Suites& HostSuites();

// The parameter name of a control (not a layer): its label in lower camel
// case, letters and digits only ("Max Rotation (deg)" is "maxRotationDeg").
// Hosts store values under it, so a label's words never change.
std::string ParamName(const controls::Control& c);

// What an instance keeps: its clips' and parameters' handles, looked up when
// it is created, owned by nothing else.
struct Instance {
  OfxImageClipHandle source = nullptr, sprite = nullptr, matte = nullptr, output = nullptr;
  OfxParamHandle params[controls::kNumControls + 1] = {};  // by control ID; layers stay null
};

// The instance behind an effect handle, or null.
Instance* InstanceOf(OfxImageEffectHandle effect);

// Posts a one-line error message on the effect (when the host has the
// message suite) and returns `status`. Allocates nothing.
OfxStatus Fail(OfxImageEffectHandle effect, OfxStatus status, const char* message);

// Action handlers.
OfxStatus Describe(OfxImageEffectHandle effect);
OfxStatus DescribeInContext(OfxImageEffectHandle effect, OfxPropertySetHandle in_args);
OfxStatus CreateInstance(OfxImageEffectHandle effect);
OfxStatus DestroyInstance(OfxImageEffectHandle effect);
OfxStatus GetRegionOfDefinition(OfxImageEffectHandle effect, OfxPropertySetHandle in_args,
                                OfxPropertySetHandle out_args);
OfxStatus GetRegionsOfInterest(OfxImageEffectHandle effect, OfxPropertySetHandle in_args,
                               OfxPropertySetHandle out_args);
OfxStatus GetClipPreferences(OfxImageEffectHandle effect, OfxPropertySetHandle out_args);
OfxStatus IsIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle in_args,
                     OfxPropertySetHandle out_args);
OfxStatus Render(OfxImageEffectHandle effect, OfxPropertySetHandle in_args);

}  // namespace ostra::ofx
