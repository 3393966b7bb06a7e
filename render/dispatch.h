// Choice of implementation, made once per process: which render path
// RenderPath::kDefault means, and which instruction set the fast stamp uses.
#pragma once

#include "render/scatter.h"
#include "render/stamp_fast.h"

namespace ostra {

// kPlain when the environment variable OSTRAFELWINDER_RENDER_PATH is "plain",
// kFast otherwise. Read once, on first use.
RenderPath SelectedRenderPath();

// The most specific kernel set the processor runs: AVX2 when the processor
// has it, else SSE2 on x86-64, NEON on arm64, else the portable one.
const StampKernels& SelectedStampKernels();

// Every kernel set this process can run, most specific first, portable
// last; returns how many were written (at most 4). For the tests.
int AvailableStampKernels(const StampKernels* out[4]);

}  // namespace ostra
