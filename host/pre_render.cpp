// PF_Cmd_SMART_PRE_RENDER: the scatter is laid out over the input layer's
// whole extent (its max_result_rect), whatever part the host asks for, so
// that every part of a frame is the same crop of one picture. Pre-render asks
// for the input over that extent when the input is the mask, else only over
// the requested part, and hands the geometry to render. The sprite and matte
// pixels are read through parameter checkout at render time; the matte is
// checked out here only to learn whether it has pixels.
#include <new>

#include "host/effect.h"
#include "host/frame_geometry.h"

namespace ostra::effect {
namespace {

void DeleteGeometry(void* data) { delete static_cast<RenderGeometry*>(data); }

}  // namespace

PF_Err PreRender(PF_InData* in_data, PF_OutData*, PF_PreRenderExtra* extra) {
  const PF_RenderRequest req = extra->input->output_request;
  PF_PreRenderOutput* out = extra->output;
  out->result_rect = req.rect;
  out->max_result_rect = req.rect;
  out->solid = false;
  out->pre_render_data = nullptr;
  out->delete_pre_render_data_func = nullptr;

  auto checkout = [&](PF_ParamIndex index, A_long id, const PF_LRect& rect,
                      PF_CheckoutResult* result) {
    PF_RenderRequest r = req;
    r.rect = rect;
    return extra->cb->checkout_layer(in_data->effect_ref, index, id, &r, in_data->current_time,
                                     in_data->time_step, in_data->time_scale, result);
  };
  // Empty requests report the extents without rendering anything.
  const PF_LRect nothing{0, 0, 0, 0};
  PF_CheckoutResult extent{}, matte{}, input{};
  PF_Err err = checkout(kInputLayer, kExtentCheckoutId, nothing, &extent);
  if (!err) err = checkout(kMatteLayer, kMatteCheckoutId, nothing, &matte);
  if (err) return err;

  const PF_LRect frame = extent.max_result_rect;
  const PF_LRect result = IntersectRect(req.rect, frame);
  const bool matte_is_mask = !IsEmptyRect(matte.max_result_rect);
  err = checkout(kInputLayer, kInputCheckoutId, matte_is_mask ? result : frame, &input);
  if (err) return err;

  out->pre_render_data = new RenderGeometry{frame, input.result_rect, result};
  out->delete_pre_render_data_func = &DeleteGeometry;
  out->result_rect = result;
  out->max_result_rect = frame;
  return PF_Err_NONE;
}

}  // namespace ostra::effect
