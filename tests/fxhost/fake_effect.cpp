// A deliberately faulty effect, to show that fxhost's host-side checks catch
// what a careless plug-in does. The environment variable FXHOST_FAKE names
// the fault; without it the effect copies its layer and behaves.
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "hostapi/ae_effect.h"
#include "hostapi/ae_suites.h"

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::string Mode() {
  const char* m = std::getenv("FXHOST_FAKE");
  return m ? m : "";
}

PF_Err Render(PF_InData* in, PF_SmartRenderExtra* extra, const std::string& mode) {
  PF_ProgPtr ref = in->effect_ref;
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  PF_Err err = extra->cb->checkout_layer_pixels(ref, 0, &input);
  if (!err) err = extra->cb->checkout_output(ref, &output);
  if (!err) err = in->utils->copy(ref, input, output, nullptr, nullptr);
  if (err) return err;

  if (mode == "throw_code") throw A_long(7);
  if (mode == "throw") throw std::runtime_error("boom");
  if (mode == "write_padding")
    reinterpret_cast<A_u_char*>(output->data)[output->width * 4] = 1;  // just past row 0
  if (mode == "write_before") reinterpret_cast<A_u_char*>(output->data)[-1] = 1;
  if (mode == "write_input") reinterpret_cast<A_u_char*>(input->data)[1] ^= 0xFF;
  if (mode == "stray_call") {
    // A callback from a thread of the effect's own, outside any command.
    std::thread([&] { in->inter.checkin_param(ref, nullptr); }).join();
  }
  if (mode == "leak_world") {  // made, never disposed
    const void* suite = nullptr;
    if (PF_Err e = in->pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite))
      return e;
    PF_EffectWorld world;
    err = static_cast<const PF_WorldSuite2Full*>(suite)->PF_NewWorld(ref, 4, 4, 1,
                                                                     PF_PixelFormat_ARGB32, &world);
    in->pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
    if (err) return err;
  }
  if (mode == "keep_suite") {
    const void* suite = nullptr;
    in->pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite);
  }

  PF_ParamDef def;
  std::memset(&def, 0, sizeof def);
  PF_ProgPtr param_ref = mode == "bad_ref" ? reinterpret_cast<PF_ProgPtr>(&def) : ref;
  // leak_param keeps a layer (the effect's own) checked out.
  const PF_ParamIndex index = mode == "bad_index" ? 5 : mode == "leak_param" ? 0 : 1;
  err = in->inter.checkout_param(param_ref, index, in->current_time, in->time_step, in->time_scale,
                                 &def);
  if (mode != "leak_param") in->inter.checkin_param(ref, &def);
  if (mode == "double_checkin") in->inter.checkin_param(ref, &def);
  if (err) return err;
  if (mode == "leak_input") return PF_Err_NONE;
  return extra->cb->checkin_layer_pixels(ref, 0);
}

// Sequence data that holds a pointer ("sequence_flat": flattened before it
// is saved; "sequence_pointer": saved as it is, so the pointer goes stale)
// or only bytes ("sequence_plain": saved as it is; "sequence_replace":
// opened again into a handle of its own, the saved one left to the host).
constexpr A_u_long kLive = 0x4C495645, kFlat = 0x464C4154, kPlain = 0x504C4149;
struct SequenceData {
  A_u_long tag;
  int* value;  // kLive: heap memory, valid in this process only
  int flat_value;
};

const PF_HandleSuite1* Handles(PF_InData* in) {
  const void* suite = nullptr;
  in->pica_basicP->AcquireSuite(kPFHandleSuite, 2, &suite);
  in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);  // the host's table stays valid
  return static_cast<const PF_HandleSuite1*>(suite);
}

PF_Handle NewSequenceData(PF_InData* in, A_u_long tag, int value) {
  PF_Handle h = Handles(in)->host_new_handle(sizeof(SequenceData));
  auto* d = static_cast<SequenceData*>(Handles(in)->host_lock_handle(h));
  *d = SequenceData{tag, tag == kLive ? new int(value) : nullptr, value};
  return h;
}

SequenceData* Sequence(PF_InData* in) {
  if (!in->sequence_data) return nullptr;
  return static_cast<SequenceData*>(Handles(in)->host_lock_handle(in->sequence_data));
}

PF_Err SequenceCommand(PF_Cmd cmd, PF_InData* in, PF_OutData* out, const std::string& mode) {
  SequenceData* d = Sequence(in);
  switch (cmd) {
    case PF_Cmd_SEQUENCE_SETUP:
      out->sequence_data = NewSequenceData(
          in, mode == "sequence_flat" || mode == "sequence_pointer" ? kLive : kPlain, 7);
      return PF_Err_NONE;
    case PF_Cmd_SEQUENCE_FLATTEN:
      if (!d || d->tag != kLive) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      out->sequence_data = NewSequenceData(in, kFlat, *d->value);
      delete d->value;
      Handles(in)->host_dispose_handle(in->sequence_data);
      return PF_Err_NONE;
    case PF_Cmd_SEQUENCE_RESETUP:
      if (!d || d->tag == kLive) return PF_Err_INTERNAL_STRUCT_DAMAGED;  // a stale pointer
      if (d->tag == kFlat) {
        out->sequence_data = NewSequenceData(in, kLive, d->flat_value);
        Handles(in)->host_dispose_handle(in->sequence_data);
      } else if (mode == "sequence_replace") {
        out->sequence_data = NewSequenceData(in, kPlain, d->flat_value);
      }
      return PF_Err_NONE;
    case PF_Cmd_SEQUENCE_SETDOWN:
      if (d && d->tag == kLive) delete d->value;
      Handles(in)->host_dispose_handle(in->sequence_data);
      return PF_Err_NONE;
    default:  // a frame: the data is open and holds its value
      return d && d->flat_value == 7 && (d->tag != kLive || *d->value == 7)
                 ? PF_Err_NONE
                 : PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

}  // namespace

FAKE_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr, PF_PluginDataCB2, SPBasicSuite*,
                                            const char*, const char*) {
  return PF_Err_NONE;
}

FAKE_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**,
                              PF_LayerDef*, void* extra) {
  const std::string mode = Mode();
  if (mode.starts_with("sequence_") &&
      (cmd == PF_Cmd_SEQUENCE_SETUP || cmd == PF_Cmd_SEQUENCE_FLATTEN ||
       cmd == PF_Cmd_SEQUENCE_RESETUP || cmd == PF_Cmd_SEQUENCE_SETDOWN ||
       cmd == PF_Cmd_SMART_RENDER))
    if (PF_Err err = SequenceCommand(cmd, in, out, mode)) return err;
  switch (cmd) {
    case PF_Cmd_GLOBAL_SETUP:
      out->my_version = mode == "wrong_version" ? 1 : PF_VERSION(5, 6, 0, PF_Stage_DEVELOP, 1);
      out->out_flags =
          0x02000404 | (mode == "sequence_flat" ? PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING : 0);
      out->out_flags2 = 0x08001400;
      if (mode == "leak_handle") {  // made here, never disposed
        const void* suite = nullptr;
        if (PF_Err err = in->pica_basicP->AcquireSuite(kPFHandleSuite, 2, &suite)) return err;
        static_cast<const PF_HandleSuite1*>(suite)->host_new_handle(8);
        in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);
      }
      return PF_Err_NONE;
    case PF_Cmd_GLOBAL_SETDOWN:
      return mode == "setdown_error" ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP: {
      PF_ParamDef def;
      std::memset(&def, 0, sizeof def);
      def.param_type = PF_Param_SLIDER;
      def.uu.id = 1;
      PF_STRNNCPY(def.name, "Amount", sizeof def.name);
      def.u.sd.valid_max = def.u.sd.slider_max = 10;
      if (PF_Err err = in->inter.add_param(in->effect_ref, -1, &def)) return err;
      out->num_params = 2;
      return PF_Err_NONE;
    }
    case PF_Cmd_SMART_PRE_RENDER: {
      auto* pre = static_cast<PF_PreRenderExtra*>(extra);
      PF_CheckoutResult result;
      pre->output->result_rect = pre->output->max_result_rect = pre->input->output_request.rect;
      if (mode == "result_outside_max") pre->output->max_result_rect.right -= 1;
      static int data;
      if (mode == "pre_render_data_leaks") pre->output->pre_render_data = &data;
      if (mode == "pre_render_data_handle") {
        // A handle of the host's handle suite, left for the host to free.
        const void* suite = nullptr;
        if (PF_Err err = in->pica_basicP->AcquireSuite(kPFHandleSuite, 2, &suite)) return err;
        pre->output->pre_render_data =
            static_cast<const PF_HandleSuite1*>(suite)->host_new_handle(16);
        in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);
      }
      return pre->cb->checkout_layer(in->effect_ref, 0, 0, &pre->input->output_request,
                                     in->current_time, in->time_step, in->time_scale, &result);
    }
    case PF_Cmd_SMART_RENDER:
      return Render(in, static_cast<PF_SmartRenderExtra*>(extra), mode);
    default:
      return PF_Err_NONE;
  }
}
