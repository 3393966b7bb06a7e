// The effect's identity and its handlers. The constants here are written both
// by GlobalSetup and into the PiPL resource, so the two cannot disagree.
#pragma once

#include <string_view>

#include "controls/controls.h"
#include "hostapi/ae_effect.h"
#include "hostapi/rect.h"

// Marks the two entry points the host looks up by name; everything else in
// the plug-in stays hidden.
#if defined(_WIN32)
#define OSTRA_EXPORT __declspec(dllexport)
#else
#define OSTRA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
OSTRA_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                               PF_ParamDef* params[], PF_LayerDef* output, void* extra);
OSTRA_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr,
                                             PF_PluginDataCB2 inPluginDataCallBackPtr,
                                             SPBasicSuite* inSPBasicSuitePtr,
                                             const char* inHostName, const char* inHostVersion);
}

namespace ostra::effect {

// Parameter indices: the controls' IDs (controls/controls.h), after index 0,
// the effect's own layer. Host projects store these IDs, so they never change.
using enum controls::Id;
inline constexpr PF_ParamIndex kInputLayer = 0;
inline constexpr A_long kNumParams = controls::kNumControls + 1;

// Pre-render checks the input layer out under this id; render reads its
// pixels back under the same id.
inline constexpr A_long kInputCheckoutId = 0;
// Pre-render learns the input layer's and the matte layer's extents under
// these ids, with empty requests (nothing is rendered for them).
inline constexpr A_long kExtentCheckoutId = 1;
inline constexpr A_long kMatteCheckoutId = 2;

inline constexpr A_u_long kVersionMajor = 5, kVersionMinor = 6, kVersionBug = 0;
inline constexpr A_u_long kVersion =
    PF_VERSION(kVersionMajor, kVersionMinor, kVersionBug, PF_Stage_DEVELOP, 1);
static_assert(kVersion == 0x002B0001);

inline constexpr PF_OutFlags kOutFlags =
    PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_PIX_INDEPENDENT | PF_OutFlag_DEEP_COLOR_AWARE;
static_assert(kOutFlags == 0x02000404);

inline constexpr PF_OutFlags2 kOutFlags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER |
                                           PF_OutFlag2_FLOAT_COLOR_AWARE |
                                           PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
static_assert(kOutFlags2 == 0x08001400);

// PiPL texts. The display name is stored with its terminating zero inside
// the Pascal string (length 9), as the effect has always shipped it.
inline constexpr std::string_view kName{"Ostrafel\0", 9};
inline constexpr std::string_view kCategory = "Sample Plug-ins";
inline constexpr std::string_view kMatchName = "ADBE Ostrafelw";  // project identity: never change
inline constexpr std::string_view kEntryPointName = "EffectMain";

inline constexpr A_short kPiPLVersionMajor = 2, kPiPLVersionMinor = 0;    // 'ePVR'
inline constexpr A_short kSpecVersionMajor = 13, kSpecVersionMinor = 28;  // 'eSVR'
inline constexpr A_u_long kInfoFlags = 0;                                 // 'eINF'
inline constexpr A_u_long kReservedInfo = 0;                              // 'aeFL'
inline constexpr A_short kPiPLResourceId = 16000;

// Command handlers (one file each). Each returns the first host error.
PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output);
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output);
PF_Err PreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
// PF_Cmd_RENDER, for hosts without smart rendering: the smart path's picture
// from the layers and values the host hands in.
PF_Err LegacyRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                    PF_LayerDef* output);
// PF_Cmd_ABOUT: the effect's name, version and purpose in return_msg.
PF_Err About(PF_InData* in_data, PF_OutData* out_data);

// Rectangles with exclusive right and bottom (hostapi/rect.h).
using hostapi::IntersectRect;
using hostapi::IsEmptyRect;
using hostapi::SameRect;

}  // namespace ostra::effect
