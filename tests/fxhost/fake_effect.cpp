// A deliberately faulty effect, to show that fxhost's host-side checks catch
// what a careless plug-in does. The environment variable FXHOST_FAKE names
// the fault; without it the effect copies its layer and behaves. With
// FXHOST_FAKE_FRAME=N a render's fault happens in frame N only, and with
// FXHOST_FAKE_AFTER_TMP=DIR only once a temporary file of fxhost's is being
// written in DIR (another frame's), so that what happens to it is seen.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// An unmapped address the compiler cannot see through (not null: the
// undefined-behaviour sanitizer would stop at a null one first).
void* volatile g_nowhere = reinterpret_cast<void*>(std::uintptr_t{16});

std::string Mode() {
  const char* m = std::getenv("FXHOST_FAKE");
  return m ? m : "";
}

template <typename Suite>
const Suite* Acquire(PF_InData* in, const char* name, A_long version) {
  const void* suite = nullptr;
  if (in->pica_basicP->AcquireSuite(name, version, &suite)) return nullptr;
  return static_cast<const Suite*>(suite);
}

// An address no process maps, not null: a write there faults under any
// sanitizer too (they check null pointers themselves).
int* volatile g_wild = reinterpret_cast<int*>(0x10);

// Waits up to 5 s for a flag another thread sets.
void WaitFor(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Bands of iterate_generic that throw: on the calling thread while a helper
// still runs a band ("band_throw_caller"), or on a helper ("band_throw_helper").
struct Bands {
  std::string mode;
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> helper_ran{false}, helper_threw{false};
};

PF_Err Band(void* refcon, A_long, A_long, A_long) {
  auto* b = static_cast<Bands*>(refcon);
  const bool on_caller = std::this_thread::get_id() == b->caller;
  if (b->mode == "band_throw_caller") {
    if (on_caller) {
      WaitFor(b->helper_ran);
      throw std::runtime_error("band boom");
    }
    b->helper_ran = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } else if (on_caller) {
    WaitFor(b->helper_threw);
  } else if (!b->helper_threw.exchange(true)) {
    throw std::runtime_error("helper boom");
  }
  return PF_Err_NONE;
}

PF_Err ThrowingBands(PF_InData* in, const std::string& mode) {
  // Held across the throw: the exception skips the release.
  const auto* iterate = Acquire<PF_Iterate8Suite2>(in, kPFIterate8Suite, 2);
  if (!iterate) return PF_Err_BAD_CALLBACK_PARAM;
  Bands bands;
  bands.mode = mode;
  const PF_Err err = iterate->iterate_generic(64, &bands, Band);
  in->pica_basicP->ReleaseSuite(kPFIterate8Suite, 2);
  return err;
}

// Sizes and records a host must not take on trust; each returns what the
// host answered (an error is the frame's error).
PF_Err UntrustedSizes(PF_InData* in, PF_EffectWorld* input, PF_EffectWorld* output,
                      const std::string& mode) {
  PF_ProgPtr ref = in->effect_ref;
  PF_Err err = PF_Err_NONE;
  if (mode == "world_wide" || mode == "world_huge") {
    const auto* worlds = Acquire<PF_WorldSuite2Full>(in, kPFWorldSuite, kPFWorldSuiteVersion2);
    PF_EffectWorld world;
    std::memset(&world, 0, sizeof world);
    err = mode == "world_wide"
              ? worlds->PF_NewWorld(ref, 0x40000000, 2, 1, PF_PixelFormat_ARGB128, &world)
              : worlds->PF_NewWorld(ref, 100000, 100000, 1, PF_PixelFormat_ARGB32, &world);
    if (!err) worlds->PF_DisposeWorld(ref, &world);
    in->pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  }
  if (mode == "handle_huge") {
    const auto* handles = Acquire<PF_HandleSuite1>(in, kPFHandleSuite, 2);
    PF_Handle h = handles->host_new_handle(A_HandleSize{1} << 40);
    if (!h) err = PF_Err_OUT_OF_MEMORY;
    handles->host_dispose_handle(h);
    in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);
  }
  // A copy of a lent record with a larger size, or pointing past its start.
  PF_EffectWorld forged = *output;
  if (mode == "fill_forged") {
    forged.height *= 1000;
    const auto* fills = Acquire<PF_FillMatteSuite2>(in, kPFFillMatteSuite, 2);
    const PF_Pixel white{255, 255, 255, 255};
    err = fills->fill(ref, &white, nullptr, &forged);
    in->pica_basicP->ReleaseSuite(kPFFillMatteSuite, 2);
  }
  if (mode == "copy_forged") {
    forged.data = reinterpret_cast<PF_PixelPtr>(reinterpret_cast<char*>(output->data) +
                                                output->rowbytes * (output->height / 2));
    err = in->utils->copy(ref, input, &forged, nullptr, nullptr);
  }
  if (mode == "rowbytes_forged") {
    forged.rowbytes *= 64;
    const auto* xform = Acquire<PF_WorldTransformSuite1>(in, kPFWorldTransformSuite, 1);
    err = xform->copy(ref, input, &forged, nullptr, nullptr);
    in->pica_basicP->ReleaseSuite(kPFWorldTransformSuite, 1);
  }
  if (mode == "sample_limits") {
    // Coordinates and radii at the ends of the 16.16 range: every sample
    // answers (outside is transparent), in no time.
    const auto* s = Acquire<PF_SamplingSuite<PF_Pixel>>(in, kPFSampling8Suite, 1);
    PF_SampPB pb;
    std::memset(&pb, 0, sizeof pb);
    pb.src = input;
    PF_Pixel px;
    for (PF_Fixed x : {INT_MIN, INT_MAX, 0})
      for (PF_Fixed y : {INT_MIN, INT_MAX, 0}) {
        for (PF_Fixed r : {0, INT_MAX}) {
          pb.x_radius = pb.y_radius = r;
          if (!err) err = s->area_sample(ref, x, y, &pb, &px);
        }
        if (!err) err = s->nn_sample(ref, x, y, &pb, &px);
        if (!err) err = s->subpixel_sample(ref, x, y, &pb, &px);
      }
    in->pica_basicP->ReleaseSuite(kPFSampling8Suite, 1);
  }
  return err;
}

// Waits up to 20 s for a file named .fxhost-* in `dir`.
void WaitForTemporary(const char* dir) {
  for (int i = 0; i < 40000; ++i) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().filename().string().starts_with(".fxhost-")) return;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

PF_Err Render(PF_InData* in, PF_SmartRenderExtra* extra, std::string mode) {
  if (const char* f = std::getenv("FXHOST_FAKE_FRAME"); f && std::atol(f) != in->current_time)
    mode.clear();
  if (const char* dir = std::getenv("FXHOST_FAKE_AFTER_TMP"); dir && !mode.empty())
    WaitForTemporary(dir);
  PF_ProgPtr ref = in->effect_ref;
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  PF_Err err = extra->cb->checkout_layer_pixels(ref, 0, &input);
  if (!err) err = extra->cb->checkout_output(ref, &output);
  if (!err) err = in->utils->copy(ref, input, output, nullptr, nullptr);
  if (err) return err;

  if (mode == "throw_code") throw A_long(7);
  if (mode == "throw") throw std::runtime_error("boom");
  if (mode.starts_with("band_throw")) err = ThrowingBands(in, mode);
  if (!err) err = UntrustedSizes(in, input, output, mode);
  if (err) return err;
  // The process ended, or a thread of the effect's own that ends it.
  if (mode == "segv") *g_wild = 1;
  if (mode == "exit") std::exit(0);
  if (mode == "thread_exit") std::thread([] { std::exit(0); }).join();
  if (mode == "thread_throw") std::thread([] { throw std::runtime_error("thread boom"); }).join();
  if (mode == "thread_segv") std::thread([] { *g_wild = 1; }).join();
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
  if (mode == "fault_on_every_band") {
    // Every band faults at about the same time, on as many threads as the
    // host runs bands on: the host must report the fault once.
    static std::atomic<int> started{0};
    const void* suite = nullptr;
    if (PF_Err e = in->pica_basicP->AcquireSuite(kPFIterate8Suite, 2, &suite)) return e;
    return static_cast<const PF_Iterate8Suite2*>(suite)->iterate_generic(
        64, nullptr, [](void*, A_long, A_long, A_long) -> PF_Err {
          ++started;
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
          while (started < 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
          *static_cast<volatile int*>(g_nowhere) = 1;
          return PF_Err_NONE;
        });
  }
  if (mode == "format_time") {  // the frame's time shown as its frame number
    const void* suite = nullptr;
    if (PF_Err e = in->pica_basicP->AcquireSuite(kPFAdvTimeSuite, 4, &suite)) return e;
    A_char text[32] = {};
    err = static_cast<const PF_AdvTimeSuite4*>(suite)->PF_FormatTime(in, output, in->current_time,
                                                                     in->time_scale, 0, text);
    in->pica_basicP->ReleaseSuite(kPFAdvTimeSuite, 4);
    if (err) return err;
    if (std::to_string(in->current_time / in->time_step) != text) return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (mode == "premultiply_color") {  // the 8-bit colour, whatever the depth
    const void* suite = nullptr;
    if (PF_Err e = in->pica_basicP->AcquireSuite(kPFFillMatteSuite, 2, &suite)) return e;
    const PF_Pixel matte{255, 40, 128, 220};
    err = static_cast<const PF_FillMatteSuite2*>(suite)->premultiply_color(ref, input, &matte, 1,
                                                                           output);
    in->pica_basicP->ReleaseSuite(kPFFillMatteSuite, 2);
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
      // The size of the sequence data, which does not exist yet: nothing.
      if (mode == "null_handle_size" && Handles(in)->host_get_handle_size(in->sequence_data) != 0)
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
      PF_ParamDef def;
      std::memset(&def, 0, sizeof def);
      def.param_type = PF_Param_SLIDER;
      def.uu.id = 1;
      PF_STRNNCPY(def.name, "Amount", sizeof def.name);
      def.u.sd.valid_max = def.u.sd.slider_max = 10;
      if (PF_Err err = in->inter.add_param(in->effect_ref, -1, &def)) return err;
      out->num_params = mode == "num_params_huge" ? INT_MAX : 2;
      if (mode == "popup_freed") {
        // The choices' text lives only until add_param returns.
        std::memset(&def, 0, sizeof def);
        def.param_type = PF_Param_POPUP;
        def.uu.id = 2;
        PF_STRNNCPY(def.name, "Direction", sizeof def.name);
        auto& popup = reinterpret_cast<PF_PopupDef&>(def.u);
        char* names = new char[32];
        std::strcpy(names, "Horizontal|Vertical");
        popup.u.namesptr = names;
        popup.num_choices = 2;
        popup.dephault = popup.value = 1;
        const PF_Err err = in->inter.add_param(in->effect_ref, -1, &def);
        std::memset(names, 'X', 31);
        delete[] names;
        if (err) return err;
        out->num_params = 3;
      }
      return PF_Err_NONE;
    }
    case PF_Cmd_SMART_PRE_RENDER: {
      auto* pre = static_cast<PF_PreRenderExtra*>(extra);
      PF_CheckoutResult result;
      pre->output->result_rect = pre->output->max_result_rect = pre->input->output_request.rect;
      if (mode == "result_outside_max") pre->output->max_result_rect.right -= 1;
      if (mode == "result_limits")
        pre->output->result_rect =
            pre->output->max_result_rect = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
      if (mode == "result_huge")  // inside its maximum, larger than the run may use
        pre->output->result_rect = pre->output->max_result_rect = {0, 0, 30000, 30000};
      if (mode == "delete_throw") {
        static int owned;
        pre->output->pre_render_data = &owned;
        pre->output->delete_pre_render_data_func = [](void*) {
          throw std::runtime_error("delete boom");
        };
      }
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
      const PF_Err err =
          pre->cb->checkout_layer(in->effect_ref, 0, 0, &pre->input->output_request,
                                  in->current_time, in->time_step, in->time_scale, &result);
      if (mode == "empty_result") pre->output->result_rect = PF_LRect{0, 0, 0, 0};
      return err;
    }
    case PF_Cmd_SMART_RENDER:
      return Render(in, static_cast<PF_SmartRenderExtra*>(extra), mode);
    default:
      return PF_Err_NONE;
  }
}
