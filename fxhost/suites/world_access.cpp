/*
 * Checks the world records an effect hands to suite functions: whether a record stays inside the
 * host world holding its pixels, and its depth. Depth comes from that host world when there is
 * one, else from the DEEP flag.
 */
#include "fxhost/suites/world_access.h"

#include <string>

#include "fxhost/suites/context.h"

namespace fxhost {

bool Usable(const PF_EffectWorld* w, const char* what) {
  if (!w || !w->data) return true;  // refused, or not a world of ours: checked elsewhere
  const HostWorld* hw = HostWorld::Containing(w->data);
  // A record whose pixels lie in no host world passes; only one inside a host world must fit it.
  if (!hw || hw->Holds(*w)) return true;
  SuiteViolation(std::string(what) + " was passed a world record (" + std::to_string(w->width) +
                 " x " + std::to_string(w->height) + ", rowbytes " + std::to_string(w->rowbytes) +
                 ") reaching beyond the world it points into");
  return false;
}

bool DepthOfFormat(PF_PixelFormat f, Depth* d) {
  if (f == PF_PixelFormat_ARGB32)
    *d = Depth::k8;
  else if (f == PF_PixelFormat_ARGB64)
    *d = Depth::k16;
  else if (f == PF_PixelFormat_ARGB128)
    *d = Depth::kFloat;
  else
    return false;
  return true;
}

bool DepthOfWorld(const PF_EffectWorld* w, Depth* d) {
  if (!w) return false;
  if (const HostWorld* hw = w->data ? HostWorld::Containing(w->data) : nullptr) {
    *d = hw->depth();
    return true;
  }
  // With DEEP set, 16-bit and float look alike, so the depth stays unknown.
  if (!(w->world_flags & PF_WorldFlag_DEEP)) {
    *d = Depth::k8;
    return true;
  }
  return false;
}

}  // namespace fxhost
