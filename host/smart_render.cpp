// PF_Cmd_SMART_RENDER: copies the effect's layer to the output, then
// scatters the "PNG Layer" over it inside the mask. The output may be any
// part of the layer; pre-render's geometry places it in the scatter's frame.
#include <cstdint>
#include <cstring>

#include "host/effect.h"
#include "host/frame_geometry.h"
#include "host/scatter_layers.h"
#include "render/types.h"

namespace ostra::effect {
namespace {

// The area a world covers when its top-left pixel is `at`'s top-left corner.
PF_LRect Covered(const PF_LRect& at, const PF_EffectWorld* w) {
  return PF_LRect{at.left, at.top, static_cast<A_long>(std::int64_t{at.left} + w->width),
                  static_cast<A_long>(std::int64_t{at.top} + w->height)};
}

// The input where the output overlaps it. Worlds that cover the same area
// are copied whole, as they always were for whole-layer renders.
PF_Err CopyInput(PF_InData* in_data, const RenderGeometry* g, PF_EffectWorld* input,
                 PF_EffectWorld* output) {
  if (g == nullptr || SameRect(g->input, g->output))
    return in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
  const PF_LRect both = IntersectRect(IntersectRect(Covered(g->input, input), g->input),
                                      IntersectRect(Covered(g->output, output), g->output));
  if (IsEmptyRect(both)) return PF_Err_NONE;
  PF_Rect src{both.left - g->input.left, both.top - g->input.top, both.right - g->input.left,
              both.bottom - g->input.top};
  PF_Rect dst{both.left - g->output.left, both.top - g->output.top, both.right - g->output.left,
              both.bottom - g->output.top};
  return in_data->utils->copy(in_data->effect_ref, input, output, &src, &dst);
}

// The scatter's frame from pre-render's geometry (in the host's possibly
// reduced pixels), at the host's downsample factors; false when it cannot be
// placed (a frame wider than the pass can address, an output outside it).
bool FrameFrom(const PF_InData* in_data, const RenderGeometry& g, ScatterFrame* frame) {
  const std::int64_t w = std::int64_t{g.frame.right} - g.frame.left;
  const std::int64_t h = std::int64_t{g.frame.bottom} - g.frame.top;
  const std::int64_t x = std::int64_t{g.output.left} - g.frame.left;
  const std::int64_t y = std::int64_t{g.output.top} - g.frame.top;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX || x < 0 || y < 0 || x >= w || y >= h)
    return false;
  *frame = FrameAtHostScale(in_data, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                            static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
  return true;
}

// Runs the scatter step: without pre-render's geometry the output world is
// the frame; with it, the input serves as the mask only when it covers the
// whole frame.
PF_Err Scatter(const PF_InData* in_data, const PF_ParamDef params[kNumParams],
               const RenderGeometry* g, const PF_EffectWorld* input, const PF_EffectWorld* output,
               int bitdepth) {
  if (g == nullptr) return ScatterLayers(in_data, params, input, output, nullptr, true, bitdepth);
  ScatterFrame frame;
  if (!FrameFrom(in_data, *g, &frame)) return PF_Err_NONE;
  const bool input_covers_frame = input != nullptr && SameRect(g->input, g->frame) &&
                                  input->width == g->frame.right - g->frame.left &&
                                  input->height == g->frame.bottom - g->frame.top;
  return ScatterLayers(in_data, params, input_covers_frame ? input : nullptr, output, &frame, true,
                       bitdepth);
}

}  // namespace

PF_Err SmartRender(PF_InData* in_data, PF_OutData*, PF_SmartRenderExtra* extra) {
  PF_ProgPtr ref = in_data->effect_ref;
  const auto* geometry = static_cast<const RenderGeometry*>(extra->input->pre_render_data);
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;

  PF_Err err = extra->cb->checkout_layer_pixels(ref, kInputCheckoutId, &input);
  if (!err) err = extra->cb->checkout_output(ref, &output);
  if (!err && input != nullptr && output != nullptr)
    err = CopyInput(in_data, geometry, input, output);
  // On a failure this early nothing is checked in: the host reclaims what it
  // lent for this call.
  if (err) return err;

  PF_ParamDef params[kNumParams];
  std::memset(params, 0, sizeof(params));
  for (PF_ParamIndex i = kPngLayer; i < kNumParams && !err; ++i)
    err = in_data->inter.checkout_param(ref, i, in_data->current_time, in_data->time_step,
                                        in_data->time_scale, &params[i]);

  // The depth comes from the record (the world suite checks it): a host
  // error from the suite, or running out of memory, is the render's result.
  PF_Err scatter_err = PF_Err_NONE;
  if (!err && params[kPngLayer].u.ld.data != nullptr && output != nullptr)
    scatter_err = Scatter(in_data, params, geometry, input, output, extra->input->bitdepth);

  // Every record goes back, also those a failed checkout left zero.
  for (PF_ParamIndex i = kPngLayer; i < kNumParams; ++i)
    in_data->inter.checkin_param(ref, &params[i]);

  if (!err) {
    // A failed scatter still hands the input back before reporting.
    const PF_Err checkin_err = extra->cb->checkin_layer_pixels(ref, kInputCheckoutId);
    err = scatter_err ? scatter_err : checkin_err;
  }
  return err;
}

}  // namespace ostra::effect
