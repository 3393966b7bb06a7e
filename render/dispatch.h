// Choice of implementation, made once per process: which render path
// RenderPath::kDefault means, and which instruction set the fast stamp uses.
// The environment variable OSTRAFELWINDER_RENDER_PATH picks either: "plain"
// for the reference path, "portable", "sse2", "avx2" or "neon" for the fast
// path with that kernel set. Unknown names, and sets this processor cannot
// run, leave the default; the picture is the same whatever is chosen.
#pragma once

#include "render/stamp_fast.h"
#include "render/types.h"

namespace ostra {

// The name OSTRAFELWINDER_RENDER_PATH holds ("" when unset). Read once.
const char* RenderPathSetting();

// kPlain when the setting is "plain", kFast otherwise.
RenderPath SelectedRenderPath();

// The kernel set the setting names when this process can run it, else the
// most specific one the processor runs: AVX2 when the processor has it, else
// SSE2 on x86-64, NEON on arm64, else the portable one.
const StampKernels& SelectedStampKernels();

// Every kernel set this process can run, most specific first, portable
// last; returns how many were written (at most 4). For the tests.
int AvailableStampKernels(const StampKernels* out[4]);

// The kernel set of that name this process can run, or null.
const StampKernels* FindStampKernels(const char* name);

}  // namespace ostra
