/*
 * Builds the parameter record a plug-in checks out at a frame. ParamAt copies the registered
 * definition and then overwrites only its value. A layer gets a world made from the layer's image,
 * but only when a loan is passed. Integer and float sliders read their keyframe track directly.
 * Every other type goes through ParamValueAtRender with the keyed value, the scene's constant, or
 * neither, so the default stays. ParamValueAtRender edits the type's definition struct in place
 * through As.
 */
#include "fxhost/runtime/param_values.h"

#include <cmath>
#include <cstring>

namespace fxhost {
namespace {

template <typename T>
T& As(PF_ParamDef& d) {
  // Reinterprets the value union as the definition struct of one parameter type; the caller must
  // pick the struct that matches param_type.
  return reinterpret_cast<T&>(d.u);
}
template <typename T>
const T& As(const PF_ParamDef& d) {
  return reinterpret_cast<const T&>(d.u);
}
// 16.16 fixed point, rounded to nearest: 1.5 becomes 98304.
PF_Fixed ToFixed(double v) { return PF_Fixed(std::lround(v * 65536.0)); }

}  // namespace

PF_ParamDef ParamAt(Host::Impl* h, const Scene& scene, int index, double frame, Loan* loan) {
  const PF_ParamDef* def = h->Def(index);
  // Starting from a copy keeps the defaults, flags and limits; the cases below replace only value
  // fields.
  PF_ParamDef v = *def;
  if (loan) loan->index = index;
  auto track = scene.tracks.find(index);
  // A track counts as keyed only when it has keys; an empty track behaves as no track.
  const bool set = track != scene.tracks.end() && !track->second.empty();
  switch (def->param_type) {
    case PF_Param_LAYER: {
      const A_long dephault = def->u.ld.dephault;
      // Clearing the layer record leaves it without pixels, so dephault is saved first and put
      // back.
      std::memset(&v.u.ld, 0, sizeof v.u.ld);
      v.u.ld.dephault = dephault;
      if (const Image* img = h->LayerImage(scene, index, frame); img && loan) {
        // The loan keeps the world, so the pixels the record points at stay with the caller after
        // this returns.
        loan->world = h->MakeWorld(*img, scene.depth);
        loan->hash = loan->world->Hash(h->Bands());
        v.u.ld = *loan->world->record();
        // Copying the world's record overwrote dephault, so it is restored.
        v.u.ld.dephault = dephault;
      }
      break;
    }
    case PF_Param_SLIDER:
      if (set) v.u.sd.value = A_long(WholeValueAt(track->second, frame));
      break;
    case PF_Param_FLOAT_SLIDER:
      if (set) v.u.fs_d.value = ValueAt(track->second, frame, true);
      break;
    default: {
      // The 0 is never read: an unkeyed parameter passes null instead of &keyed.
      const double keyed = set ? ValueAt(track->second, frame, false) : 0;
      auto constant = scene.constants.find(index);
      ParamValueAtRender(&v, set ? &keyed : nullptr,
                         constant == scene.constants.end() ? nullptr : &constant->second,
                         scene.layer.width, scene.layer.height);
      break;
    }
  }
  return v;
}

void ParamValueAtRender(PF_ParamDef* v, const double* keyed, const PF_ParamDef* constant,
                        A_long layer_width, A_long layer_height) {
  switch (v->param_type) {
    case PF_Param_FIX_SLIDER:
      // Fixed sliders, angles, checkboxes and popups take only a keyed value; a scene constant is
      // ignored for them.
      if (keyed) As<PF_FixedSliderDef>(*v).value = ToFixed(*keyed);
      break;
    case PF_Param_ANGLE:
      if (keyed) As<PF_AngleDef>(*v).value = ToFixed(*keyed);
      break;
    case PF_Param_CHECKBOX:
      if (keyed) As<PF_CheckBoxDef>(*v).value = *keyed != 0;
      break;
    case PF_Param_POPUP:
      if (keyed) As<PF_PopupDef>(*v).value = PF_ParamValue(*keyed);
      break;
    case PF_Param_COLOR:
      // Colours come only from a constant; keys are not consulted.
      if (constant) As<PF_ColorDef>(*v).value = As<PF_ColorDef>(*constant).value;
      break;
    case PF_Param_POINT: {
      auto& p = As<PF_PointDef>(*v);
      if (constant) {
        p.x_value = As<PF_PointDef>(*constant).x_value;
        p.y_value = As<PF_PointDef>(*constant).y_value;
      } else {
        // Percent of the layer to layer pixels.
        p.x_value = PF_Fixed(std::llround(double(p.x_dephault) * layer_width / 100.0));
        // The default is a percentage and the value is pixels, e.g. an x default of 50 on a
        // 1920-wide layer gives 50 × 1920 / 100 = 960.
        p.y_value = PF_Fixed(std::llround(double(p.y_dephault) * layer_height / 100.0));
      }
      break;
    }
    case PF_Param_POINT_3D:
      if (constant) {
        auto& p = As<PF_Point3DDef>(*v);
        const auto& c = As<PF_Point3DDef>(*constant);
        p.x_value = c.x_value, p.y_value = c.y_value, p.z_value = c.z_value;
      }
      break;
    case PF_Param_ARBITRARY_DATA: {
      auto& a = As<PF_ArbitraryDef>(*v);
      if (!a.value) a.value = a.dephault;  // the default stands for the value
      break;
    }
    default:
      break;
  }
}

}  // namespace fxhost
