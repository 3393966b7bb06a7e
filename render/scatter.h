// The scatter renderer: draws seeded, rotated copies of a sprite over an output
// world, at grid points inside a mask. Host-independent: it works on borrowed
// views of pixel memory and calls nothing outside render/.
#pragma once

#include "render/types.h"

namespace ostra {

// The scatter pass: stamps `settings.count` copies of `sprite` at seeded grid
// points of `frame` where `mask` (stretched to the frame) is not transparent,
// drawing the part that falls in `out`. `out` must already hold the
// background. Worlds may be of any format; the sprite is converted to the
// output's format pixel by pixel.
ScatterStatus RenderScatter(const ScatterSettings& settings, const World& sprite, const World& mask,
                            const ScatterFrame& frame, const World& out,
                            RenderPath path = RenderPath::kDefault);

// The same with the output world as the frame.
inline ScatterStatus RenderScatter(const ScatterSettings& settings, const World& sprite,
                                   const World& mask, const World& out,
                                   RenderPath path = RenderPath::kDefault) {
  return RenderScatter(settings, sprite, mask, FrameOf(out), out, path);
}

}  // namespace ostra
