// PF_Cmd_PARAMS_SETUP: the twelve controls, in the order the user sees them.
#include <cstring>

#include "host/effect.h"
#include "hostapi/ae_suites.h"

namespace ostra::effect {
namespace {

// The one value that differs between the builds: how closely the host
// samples an animated float slider.
#if defined(__APPLE__)
constexpr PF_FpShort kCurveTolerance = 0.0f;
#else
constexpr PF_FpShort kCurveTolerance = 0.05f;
#endif

struct ParamInfo {
  ParamIndex index;
  const char* name;
  PF_ParamType type;
  double valid_min, valid_max, dflt;  // sliders: valid range equals slider range
  PF_Precision precision;             // float sliders only
};

constexpr ParamInfo kParams[] = {
    {kPngLayer, "PNG Layer", PF_Param_LAYER, 0, 0, 0, 0},
    {kMatteLayer, "Matte Layer", PF_Param_LAYER, 0, 0, 0, 0},
    {kPngCount, "PNG Count", PF_Param_SLIDER, 1, 1000, 10, 0},
    {kPngSize, "PNG Size", PF_Param_FLOAT_SLIDER, 10, 500, 100, 1},
    {kRandomSeed, "Random Seed", PF_Param_SLIDER, 0, 9999, 42, 0},
    {kMaxRotation, "Max Rotation (deg)", PF_Param_FLOAT_SLIDER, 0, 180, 0, 1},
    {kXOffset, "X Offset", PF_Param_FLOAT_SLIDER, -2000, 2000, 0, 1},
    {kYOffset, "Y Offset", PF_Param_FLOAT_SLIDER, -2000, 2000, 0, 1},
    {kGlobalRotation, "Global Rotation (deg)", PF_Param_FLOAT_SLIDER, -180, 180, 0, 1},
    {kGlobalScale, "Global Scale", PF_Param_FLOAT_SLIDER, 0.1, 5, 1, 2},
    {kSampling, "Sampling", PF_Param_POPUP, 1, 2, kSamplingSharp, 0},
    {kKeepAspect, "Keep Aspect", PF_Param_CHECKBOX, 0, 1, 0, 0},
};

// The popup's choices, in value order.
constexpr const char* kSamplingChoices = "Sharp|Smooth";
static_assert(sizeof(kParams) / sizeof(kParams[0]) == kNumParams - 1);

void Fill(const ParamInfo& p, PF_ParamDef* def) {
  std::memset(def, 0, sizeof(*def));
  def->param_type = p.type;
  def->uu.id = p.index;
  PF_STRNNCPY(def->name, p.name, sizeof(def->name));
  switch (p.type) {
    case PF_Param_LAYER:
      def->u.ld.dephault = PF_LayerDefault_NONE;
      break;
    case PF_Param_POPUP: {
      PF_PopupDef pd{};
      pd.value = static_cast<PF_ParamValue>(p.dflt);
      pd.dephault = static_cast<A_short>(p.dflt);
      pd.num_choices = static_cast<A_short>(p.valid_max);
      pd.u.namesptr = kSamplingChoices;
      std::memcpy(def->u.pd, &pd, sizeof(pd));
      break;
    }
    case PF_Param_CHECKBOX: {
      PF_CheckBoxDef cd{};
      cd.value = static_cast<PF_ParamValue>(p.dflt);
      cd.dephault = static_cast<PF_Boolean>(p.dflt);
      std::memcpy(def->u.bd, &cd, sizeof(cd));
      break;
    }
    case PF_Param_SLIDER: {
      PF_SliderDef& sd = def->u.sd;
      sd.value = sd.dephault = static_cast<PF_ParamValue>(p.dflt);
      sd.valid_min = sd.slider_min = static_cast<PF_ParamValue>(p.valid_min);
      sd.valid_max = sd.slider_max = static_cast<PF_ParamValue>(p.valid_max);
      break;
    }
    default: {
      PF_FloatSliderDef& fs = def->u.fs_d;
      fs.value = p.dflt;
      fs.dephault = static_cast<PF_FpShort>(p.dflt);
      fs.valid_min = fs.slider_min = static_cast<PF_FpShort>(p.valid_min);
      fs.valid_max = fs.slider_max = static_cast<PF_FpShort>(p.valid_max);
      fs.precision = p.precision;
      fs.curve_tolerance = kCurveTolerance;
      break;
    }
  }
}

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
  for (const ParamInfo& p : kParams) {
    PF_ParamDef def;
    Fill(p, &def);
    // Index -1 appends after the parameters added so far.
    if (const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
  }
  out_data->num_params = kNumParams;
  return PF_Err_NONE;
}

}  // namespace ostra::effect
