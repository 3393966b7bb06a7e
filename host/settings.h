// The renderer's settings of the parameters the host checked out.
#pragma once

#include "host/effect.h"
#include "render/types.h"

namespace ostra::effect {

// The parameters as checked out at the current time (index 0 unused),
// resolved as every adapter resolves its controls (controls/settings.h). A
// record left zero (a host that lacks a later control) draws as its default.
ScatterSettings ResolveSettings(const PF_ParamDef params[kNumParams]);

}  // namespace ostra::effect
