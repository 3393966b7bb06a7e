// PF_Cmd_SMART_PRE_RENDER: asks for the effect's own layer over the requested
// area and reports the output area. The sprite and matte layers are read
// through parameter checkout at render time, not requested here.
#include "host/effect.h"

namespace ostra::effect {

PF_Err PreRender(PF_InData* in_data, PF_OutData*, PF_PreRenderExtra* extra) {
  PF_RenderRequest req = extra->input->output_request;
  extra->output->result_rect = req.rect;
  extra->output->max_result_rect = req.rect;
  extra->output->solid = false;
  extra->output->pre_render_data = nullptr;

  PF_CheckoutResult in_result{};
  const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, kInputLayer, kInputCheckoutId,
                                               &req, in_data->current_time, in_data->time_step,
                                               in_data->time_scale, &in_result);
  if (err == PF_Err_NONE) {
    UnionLRect(&in_result.result_rect, &extra->output->result_rect);
    UnionLRect(&in_result.max_result_rect, &extra->output->max_result_rect);
  }
  return err;
}

}  // namespace ostra::effect
