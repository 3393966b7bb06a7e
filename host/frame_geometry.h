// The frame the scatter is laid out in: the geometry pre-render hands to
// render, and the host's downsample factors as the renderer's.
#pragma once

#include <cstdint>

#include "host/effect.h"
#include "render/types.h"

namespace ostra::effect {

// What pre-render hands to render (pre_render_data), in layer coordinates:
// the frame is the input layer's full extent, whatever part was requested.
struct RenderGeometry {
  PF_LRect frame;   // the input layer's max_result_rect
  PF_LRect input;   // what the input world covers
  PF_LRect output;  // what the output world covers (pre-render's result_rect)
};

// The host's downsample factor of one axis (in_data->downsample_x or _y) in
// lowest terms; 1/1 when it is not a usable reduction (zero, negative, 1 or
// above, or a denominator beyond the int32 range).
ScaleFactor FactorOf(const PF_RationalScale& r);

// The full-resolution size of a frame extent `reduced` drawn at factor f:
// `layer` (in_data->width or height, the layer's own full size) when
// `reduced` is that size reduced, rounded either way; any other extent (a
// layer grown by an effect before this one) scaled up by the factor's
// inverse, rounded to the nearest pixel (halves up). At 1/1, `reduced`.
std::int32_t FullExtent(std::int32_t reduced, A_long layer, ScaleFactor f);

// The scatter frame of a frame of `w` x `h` output pixels whose output world
// starts at (x, y) in it, at the host's downsample factors.
ScatterFrame FrameAtHostScale(const PF_InData* in_data, std::int32_t w, std::int32_t h,
                              std::int32_t x, std::int32_t y);

}  // namespace ostra::effect
