/*
 * Gathers the output, sprite and mask worlds, looks up their pixel formats, then prepares the
 * scatter pass and draws it in bands. The lookup must come before ToWorld because each World
 * carries its format. An unknown format, or float when float_ok is false, skips drawing but still
 * reports success.
 */
#include "host/scatter_layers.h"

#include "host/bands.h"
#include "host/frame_geometry.h"
#include "host/pixel_formats.h"
#include "host/settings.h"
#include "render/bands.h"

namespace ostra::effect {

PF_Err ScatterLayers(const PF_InData* in_data, const PF_ParamDef params[kNumParams],
                     const PF_EffectWorld* input, const PF_EffectWorld* output,
                     const ScatterFrame* frame, bool float_ok, int bitdepth) {
  const PF_EffectWorld* sprite = &params[kPngLayer].u.ld;
  const PF_EffectWorld* matte = &params[kMatteLayer].u.ld;
  // A matte without pixel data falls back to the input, which may itself be null.
  const PF_EffectWorld* mask = matte->data != nullptr ? matte : input;

  const PF_EffectWorld* worlds[] = {output, sprite, mask};
  PixelFormat formats[] = {PixelFormat::k8Bit, PixelFormat::k8Bit, PixelFormat::k8Bit};
  bool drawable = true;
  if (PF_Err err = LookUpPixelFormats(in_data, worlds, formats, 3, bitdepth, &drawable)) return err;
  if (!drawable) return PF_Err_NONE;
  if (!float_ok)
    for (const PixelFormat f : formats)
      if (f == PixelFormat::kFloat) return PF_Err_NONE;

  const World out = ToWorld(output, formats[0]);
  PreparedScatter pass;
  const ScatterStatus status = pass.Prepare(
      ResolveSettings(params), ToWorld(sprite, formats[1]), ToWorld(mask, formats[2]),
      frame != nullptr ? *frame : FrameAtHostScale(in_data, out.width, out.height, 0, 0), out);
  // Any status other than out of memory still goes on to draw the pass.
  if (status == ScatterStatus::kOutOfMemory) return PF_Err_OUT_OF_MEMORY;
  DrawPass(in_data, pass);
  return PF_Err_NONE;
}

}  // namespace ostra::effect
