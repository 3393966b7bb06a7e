// The scatter step both render paths share: the layers' worlds and
// formats, the settings and the frame, handed to the renderer.
#pragma once

#include "host/effect.h"
#include "render/types.h"

namespace ostra::effect {

// The scatter step of both render paths. The mask is the matte layer's world
// when it has pixels, else `input` (null when the input does not cover the
// frame: nothing is drawn then). `frame` places the output in the frame; null
// makes the output world the frame. `bitdepth` is the smart render's depth
// (0 for the legacy render: see LookUpPixelFormats). Worlds reported as
// float are drawn only when `float_ok` (a host without smart rendering never
// sends them). Returns PF_Err_OUT_OF_MEMORY, or a host error from the world
// suite, else PF_Err_NONE.
PF_Err ScatterLayers(const PF_InData* in_data, const PF_ParamDef params[kNumParams],
                     const PF_EffectWorld* input, const PF_EffectWorld* output,
                     const ScatterFrame* frame, bool float_ok, int bitdepth);

}  // namespace ostra::effect
