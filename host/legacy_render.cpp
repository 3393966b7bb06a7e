// PF_Cmd_RENDER, the per-frame render of hosts without smart rendering: the
// host hands the input layer in params[0] and the values in params[3..12]
// for the current time; the two layer controls are checked out like the
// smart path does. The output world is the frame, as the whole layer.
#include <cstring>

#include "host/effect.h"
#include "host/scatter_layers.h"

namespace ostra::effect {

PF_Err LegacyRender(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output) {
  if (params == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  for (PF_ParamIndex i = kInputLayer; i < kNumParams; ++i)
    if (params[i] == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_ProgPtr ref = in_data->effect_ref;
  PF_EffectWorld* input = &params[kInputLayer]->u.ld;

  PF_Err err = PF_Err_NONE;
  if (input->data != nullptr && output != nullptr && output->data != nullptr)
    err = in_data->utils->copy(ref, input, output, nullptr, nullptr);
  if (err) return err;

  PF_ParamDef values[kNumParams];
  std::memset(values, 0, sizeof(values));
  for (PF_ParamIndex i = kPngCount; i < kNumParams; ++i) values[i] = *params[i];
  for (const PF_ParamIndex i : {kPngLayer, kMatteLayer})
    if (!err)
      err = in_data->inter.checkout_param(ref, i, in_data->current_time, in_data->time_step,
                                          in_data->time_scale, &values[i]);

  // No depth in this command's records: the world suite tells it, or the
  // DEEP flag when the host has no suite.
  PF_Err scatter_err = PF_Err_NONE;
  if (!err && values[kPngLayer].u.ld.data != nullptr && output != nullptr)
    scatter_err = ScatterLayers(in_data, values, input->data != nullptr ? input : nullptr, output,
                                nullptr, false, 0);

  // Both records go back, also one a failed checkout left zero.
  for (const PF_ParamIndex i : {kPngLayer, kMatteLayer})
    in_data->inter.checkin_param(ref, &values[i]);
  if (!err) err = scatter_err;
  return err;
}

}  // namespace ostra::effect
