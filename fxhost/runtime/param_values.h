// Parameter values at render: the record a plug-in checks out at a frame,
// from the scene's keyframe tracks and constants, or the defaults.
#pragma once

#include "fxhost/runtime/host_state.h"
#include "hostapi/ae_effect.h"

namespace fxhost {

// Parameter `index` at `frame`: values from the scene's tracks and constants
// (every type), and for a layer a world of its image lent through `loan`
// (null: the layer's record stays without pixels, as params[] of the
// per-frame render has it).
PF_ParamDef ParamAt(Host::Impl* h, const Scene& scene, int index, double frame, Loan* loan);

// Completes a checked-out record of the types other than layers and
// sliders: the key's value when keyed (`keyed`, may be null), else the
// scene's constant (`constant`, may be null), else the default. Point
// defaults are percentages of the layer; values are layer pixels.
void ParamValueAtRender(PF_ParamDef* v, const double* keyed, const PF_ParamDef* constant,
                        A_long layer_width, A_long layer_height);

}  // namespace fxhost
