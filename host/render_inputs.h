// What the two render paths hand the renderer: the parameter values resolved
// into ScatterSettings, the host's worlds as the renderer's World views with
// their pixel formats, and the frame the scatter is laid out in.
#pragma once

#include <cstdint>

#include "host/effect.h"
#include "render/bands.h"
#include "render/types.h"

namespace ostra::effect {

// The parameters as checked out at the current time (index 0 unused),
// resolved as every adapter resolves its controls (controls/settings.h). A
// record left zero (a host that lacks a later control) draws as its default.
ScatterSettings ResolveSettings(const PF_ParamDef params[kNumParams]);

// The format of each non-null world. A smart render is told its depth
// (`bitdepth` 8, 16 or 32, from PF_SmartRenderInput); 0 means not told (the
// legacy render). With the host's world suite ("PF World Suite" v2) each
// world's format is the suite's answer, and a told depth must agree with the
// output's (worlds[0]); without the suite every world is at the told depth,
// or, not told, a world flagged DEEP is 16-bit and any other 8-bit. Returns
// the suite's error when a query fails, PF_Err_BAD_CALLBACK_PARAM when the
// told depth and the suite disagree. *drawable is false when a format is
// one the renderer does not know: nothing should be drawn then.
PF_Err LookUpPixelFormats(const PF_InData* in_data, const PF_EffectWorld* const worlds[],
                          PixelFormat formats[], int count, int bitdepth, bool* drawable);

// A view of a host world; a null world is a world without pixels.
World ToWorld(const PF_EffectWorld* w, PixelFormat format);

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

// Draws a prepared pass in horizontal bands on the host's threads, through
// iterate_generic of "PF Iterate8 Suite" v2; on the calling thread when the
// suite or the function is missing, and for every band the host did not run
// (after an error, say). The bytes are the same either way.
void DrawPass(const PF_InData* in_data, const PreparedScatter& pass);

// The scatter step of both render paths. The mask is the matte layer's world
// when it has pixels, else `input` (null when the input does not cover the
// frame: nothing is drawn then). `frame` places the output in the frame; null
// makes the output world the frame. `bitdepth` is the smart render's depth
// (0 for the legacy render: see LookUpPixelFormats). Worlds reported as
// float are drawn only when `float_ok` (a host without smart rendering never
// sends them). Returns PF_Err_OUT_OF_MEMORY, or a host error from the world
// suite, else PF_Err_NONE.
PF_Err ScatterLayers(const PF_InData* in_data, const PF_ParamDef params[kNumParams],
                     const PF_EffectWorld* input, const PF_EffectWorld* output,
                     const ScatterFrame* frame, bool float_ok, int bitdepth);

}  // namespace ostra::effect
