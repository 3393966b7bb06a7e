#include "render/dispatch.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace ostra {

RenderPath SelectedRenderPath() {
  static const RenderPath path = [] {
    const char* v = std::getenv("OSTRAFELWINDER_RENDER_PATH");
    return v != nullptr && std::strcmp(v, "plain") == 0 ? RenderPath::kPlain : RenderPath::kFast;
  }();
  return path;
}

int AvailableStampKernels(const StampKernels* out[4]) {
  int n = 0;
  for (const StampKernels* k : {Avx2Kernels(), Sse2Kernels(), NeonKernels()})
    if (k != nullptr) out[n++] = k;
  out[n++] = &PortableKernels();
  return n;
}

const StampKernels& SelectedStampKernels() {
  static const StampKernels* const chosen = [] {
    const StampKernels* all[4];
    AvailableStampKernels(all);
    return all[0];
  }();
  return *chosen;
}

}  // namespace ostra
