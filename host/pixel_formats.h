// The pixel format of each world the host hands over, and the renderer's
// view of a world.
#pragma once

#include "host/effect.h"
#include "render/types.h"

namespace ostra::effect {

// The format of each non-null world. A smart render is told its depth
// (`bitdepth` 8, 16 or 32, from PF_SmartRenderInput); 0 means not told (the
// legacy render). With the host's world suite ("PF World Suite" v2) each
// world's format is the suite's answer, and a told depth must agree with the
// output's (worlds[0]); without the suite every world is at the told depth,
// or, not told, a world flagged DEEP is 16-bit and any other 8-bit. Returns
// the suite's error when a query fails, PF_Err_BAD_CALLBACK_PARAM when the
// told depth and the suite disagree. *drawable is false when a format is
// one the renderer does not know: nothing should be drawn then.
PF_Err LookUpPixelFormats(const PF_InData* in_data, const PF_EffectWorld* const worlds[],
                          PixelFormat formats[], int count, int bitdepth, bool* drawable);

// A view of a host world; a null world is a world without pixels.
World ToWorld(const PF_EffectWorld* w, PixelFormat format);

}  // namespace ostra::effect
