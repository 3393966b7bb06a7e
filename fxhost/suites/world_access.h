// How the suite functions read the world records an effect hands them: a
// world's depth, whether a record stays inside the host's world it points
// into, a pixel's address. Internal to the suite files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fxhost/base/world.h"
#include "hostapi/ae_effect.h"

namespace fxhost {

// A record the effect passes back whose pixels lie in a world of the host's
// must stay inside that world: a copy with a larger width, height or row
// bytes would have the host write past it. Reported (naming `what`), and
// refused.
bool Usable(const PF_EffectWorld* w, const char* what);

// The depth of a pixel format the suites take; false for another.
bool DepthOfFormat(PF_PixelFormat f, Depth* d);

// A world's depth: from the host world holding its pixels, else from its
// flags (which cannot tell 16-bit from float; such a world is refused).
bool DepthOfWorld(const PF_EffectWorld* w, Depth* d);

template <typename Pixel>
bool WorldOfDepth(const PF_EffectWorld* w) {
  Depth d;
  if (!w || !DepthOfWorld(w, &d)) return false;
  return BytesPerPixel(d) == int(sizeof(Pixel));
}

template <typename Pixel>
Pixel* PixelAt(const PF_EffectWorld* w, A_long x, A_long y) {
  return reinterpret_cast<Pixel*>(reinterpret_cast<std::uint8_t*>(w->data) +
                                  std::ptrdiff_t(y) * w->rowbytes) +
         x;
}

// The largest channel value of a pixel type: 255, 32768 or 1.
template <typename Pixel>
float MaxOf() {
  return sizeof(Pixel) == 4 ? 255.0f : sizeof(Pixel) == 8 ? float(PF_MAX_CHAN16) : 1.0f;
}

}  // namespace fxhost
