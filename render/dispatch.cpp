/*
 * Reads OSTRAFELWINDER_RENDER_PATH once and derives both the render path and the stamp kernel set
 * from that one string, each cached in a function-local static.
 */
#include "render/dispatch.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace ostra {

const char* RenderPathSetting() {
  // Initialised on first call only, so later changes to the environment are ignored.
  static const char* const setting = [] {
    const char* v = std::getenv("OSTRAFELWINDER_RENDER_PATH");
    return v != nullptr ? v : "";
  }();
  return setting;
}

RenderPath SelectedRenderPath() {
  static const RenderPath path =
      std::strcmp(RenderPathSetting(), "plain") == 0 ? RenderPath::kPlain : RenderPath::kFast;
  return path;
}

int AvailableStampKernels(const StampKernels* out[4]) {
  int n = 0;
  for (const StampKernels* k : {Avx2Kernels(), Sse2Kernels(), NeonKernels()})
    if (k != nullptr) out[n++] = k;
  // Portable is always appended, so at least one entry exists and all[0] is valid.
  out[n++] = &PortableKernels();
  return n;
}

const StampKernels* FindStampKernels(const char* name) {
  const StampKernels* all[4];
  const int n = AvailableStampKernels(all);
  for (int i = 0; i < n; ++i)
    if (name != nullptr && std::strcmp(all[i]->name, name) == 0) return all[i];
  return nullptr;
}

const StampKernels& SelectedStampKernels() {
  static const StampKernels* const chosen = [] {
    // A setting naming no runnable set falls back to all[0], the first listed.
    if (const StampKernels* named = FindStampKernels(RenderPathSetting())) return named;
    const StampKernels* all[4];
    AvailableStampKernels(all);
    return all[0];
  }();
  return *chosen;
}

}  // namespace ostra
