// PF_Cmd_PARAMS_SETUP: the effect's controls (controls/controls.h) as the
// host's parameter records, in the order the user sees them.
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

PF_ParamType TypeOf(controls::Kind k) {
  switch (k) {
    case controls::Kind::kLayer:
      return PF_Param_LAYER;
    case controls::Kind::kIntSlider:
      return PF_Param_SLIDER;
    case controls::Kind::kPopup:
      return PF_Param_POPUP;
    case controls::Kind::kCheckbox:
      return PF_Param_CHECKBOX;
    case controls::Kind::kFloatSlider:
      break;
  }
  return PF_Param_FLOAT_SLIDER;
}

// A control's record as the host stores it; every field not set is zero.
void Fill(const controls::Control& p, PF_ParamDef* def) {
  std::memset(def, 0, sizeof(*def));
  def->param_type = TypeOf(p.kind);
  def->uu.id = p.id;
  PF_STRNNCPY(def->name, p.name, sizeof(def->name));
  switch (def->param_type) {
    case PF_Param_LAYER:
      def->u.ld.dephault = PF_LayerDefault_NONE;
      break;
    case PF_Param_POPUP: {
      PF_PopupDef pd{};
      pd.value = static_cast<PF_ParamValue>(p.dflt);
      pd.dephault = static_cast<A_short>(p.dflt);
      pd.num_choices = static_cast<A_short>(p.max);
      pd.u.namesptr = p.choices;  // a literal: the host may keep the pointer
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
      sd.valid_min = sd.slider_min = static_cast<PF_ParamValue>(p.min);
      sd.valid_max = sd.slider_max = static_cast<PF_ParamValue>(p.max);
      break;
    }
    default: {
      PF_FloatSliderDef& fs = def->u.fs_d;
      fs.value = p.dflt;
      fs.dephault = static_cast<PF_FpShort>(p.dflt);
      fs.valid_min = fs.slider_min = static_cast<PF_FpShort>(p.min);
      fs.valid_max = fs.slider_max = static_cast<PF_FpShort>(p.max);
      fs.precision = static_cast<PF_Precision>(p.precision);
      fs.curve_tolerance = kCurveTolerance;
      break;
    }
  }
}

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
  for (const controls::Control& p : controls::kControls) {
    PF_ParamDef def;
    Fill(p, &def);
    // Index -1 appends after the parameters added so far.
    if (const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
  }
  out_data->num_params = kNumParams;
  return PF_Err_NONE;
}

}  // namespace ostra::effect
