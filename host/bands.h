// A prepared pass drawn in horizontal bands on the host's threads.
#pragma once

#include "host/effect.h"
#include "render/bands.h"

namespace ostra::effect {

// Draws a prepared pass in horizontal bands on the host's threads, through
// iterate_generic of "PF Iterate8 Suite" v2; on the calling thread when the
// suite or the function is missing, and for every band the host did not run
// (after an error, say). The bytes are the same either way.
void DrawPass(const PF_InData* in_data, const PreparedScatter& pass);

}  // namespace ostra::effect
