// NEON sampler of the smooth stamp: none yet; the fast path samples such
// runs pixel by pixel with the plain path's operations.
#include "render/stamp_smooth_kernels.h"

namespace ostra {
const SmoothKernels* SmoothNeonKernels() { return nullptr; }
}  // namespace ostra
