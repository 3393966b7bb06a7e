// PF_Cmd_SMART_RENDER: copies the effect's layer to the output, then
// scatters the "PNG Layer" over it inside the mask.
#include <cstring>

#include "host/effect.h"
#include "host/render_inputs.h"
#include "render/scatter.h"

namespace ostra::effect {
namespace {

// Runs the scatter pass with the checked-out parameters. The mask is the
// matte layer when it has pixels, else the effect's own layer.
ScatterStatus Scatter(const PF_InData* in_data, const PF_ParamDef params[kNumParams],
                      const PF_EffectWorld* input, const PF_EffectWorld* output) {
  const PF_EffectWorld* sprite = &params[kPngLayer].u.ld;
  const PF_EffectWorld* matte = &params[kMatteLayer].u.ld;
  const PF_EffectWorld* mask = matte->data != nullptr ? matte : input;

  const PF_EffectWorld* worlds[] = {output, sprite, mask};
  PixelFormat formats[] = {PixelFormat::k8Bit, PixelFormat::k8Bit, PixelFormat::k8Bit};
  if (!LookUpPixelFormats(in_data, worlds, formats, 3)) return ScatterStatus::kOk;

  return RenderScatter(ResolveSettings(params), ToWorld(sprite, formats[1]),
                       ToWorld(mask, formats[2]), ToWorld(output, formats[0]));
}

}  // namespace

PF_Err SmartRender(PF_InData* in_data, PF_OutData*, PF_SmartRenderExtra* extra) {
  PF_ProgPtr ref = in_data->effect_ref;
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;

  PF_Err err = extra->cb->checkout_layer_pixels(ref, kInputCheckoutId, &input);
  if (!err) err = extra->cb->checkout_output(ref, &output);
  if (!err && input != nullptr && output != nullptr)
    err = in_data->utils->copy(ref, input, output, nullptr, nullptr);
  // On a failure this early nothing is checked in: the host reclaims what it
  // lent for this call.
  if (err) return err;

  PF_ParamDef params[kNumParams];
  std::memset(params, 0, sizeof(params));
  for (PF_ParamIndex i = kPngLayer; i < kNumParams && !err; ++i)
    err = in_data->inter.checkout_param(ref, i, in_data->current_time, in_data->time_step,
                                        in_data->time_scale, &params[i]);

  bool out_of_memory = false;
  if (!err && params[kPngLayer].u.ld.data != nullptr && output != nullptr)
    out_of_memory = Scatter(in_data, params, input, output) == ScatterStatus::kOutOfMemory;

  // Every record goes back, also those a failed checkout left zero.
  for (PF_ParamIndex i = kPngLayer; i < kNumParams; ++i)
    in_data->inter.checkin_param(ref, &params[i]);

  if (!err) {
    // Out of memory still hands the input back before reporting.
    const PF_Err checkin_err = extra->cb->checkin_layer_pixels(ref, kInputCheckoutId);
    err = out_of_memory ? PF_Err_OUT_OF_MEMORY : checkin_err;
  }
  return err;
}

}  // namespace ostra::effect
