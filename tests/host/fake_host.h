// An in-process host for driving EffectMain: the host records laid out as
// the real host lays them out, callbacks that count their calls and record
// what they were given, and failure injection into any callback on its Nth
// call. Callbacks allocate nothing, so a test can make every allocation in a
// render fail without the host itself failing.
#pragma once

#include <cstdint>
#include <functional>

#include "host/effect.h"
#include "hostapi/ae_effect.h"
#include "render/types.h"
#include "tests/support/test_world.h"

namespace ostra::test {

enum class Callback {
  kAddParam,
  kCheckoutParam,
  kCheckinParam,
  kCheckoutLayer,
  kCheckoutLayerPixels,
  kCheckinLayerPixels,
  kCheckoutOutput,
  kCopy,
  kAcquireSuite,
  kReleaseSuite,
  kGetPixelFormat,
  kIterateGeneric,
  kCount,
};

// A world lent by the host: the host record over a test-owned buffer.
PF_LayerDef LayerOf(const TestWorld& w);

class FakeHost {
 public:
  FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // Callback `c` returns `err` on its `nth` call (1-based) instead of working.
  void FailOn(Callback c, int nth, PF_Err err);
  // Callback `c` calls `thrower` on its `nth` call (which is expected to throw).
  void ThrowOn(Callback c, int nth, std::function<void()> thrower);
  int calls(Callback c) const { return calls_[static_cast<int>(c)]; }

  PF_Err Call(PF_Cmd cmd, void* extra = nullptr);

  // --- parameter set-up ---
  static constexpr int kMaxParams = 16;
  PF_ParamDef added[kMaxParams] = {};
  PF_ParamIndex added_index[kMaxParams] = {};
  int num_added = 0;

  // --- pre-render ---
  PF_Err PreRender(const PF_RenderRequest& request);
  PF_PreRenderInput pre_input{};
  PF_PreRenderOutput pre_output{};
  // What checkout_layer reports for the input layer and for the matte layer
  // (any other index reports nothing); result_rect is always the request
  // within max_result_rect.
  PF_CheckoutResult layer_result{};
  PF_CheckoutResult matte_result{};
  // What the checkout_layer calls were given, in order.
  struct LayerCheckout {
    PF_ParamIndex index;
    A_long checkout_id;
    PF_LRect rect;
  };
  LayerCheckout layer_checkouts[8] = {};
  // What the last checkout_layer was given.
  PF_ParamIndex layer_index = -1;
  A_long layer_checkout_id = -1;
  PF_RenderRequest layer_request{};
  A_long layer_time = -1, layer_time_step = -1;
  A_u_long layer_time_scale = 0;

  // --- render ---
  // Hands render what the last pre-render left in pre_output.pre_render_data,
  // and `bitdepth` as the render's depth.
  PF_Err SmartRender();
  A_short bitdepth = 8;
  // PF_Cmd_RENDER with the host's parameter array and `output`.
  PF_Err LegacyRender(PF_ParamDef* params[]);
  PF_LayerDef* input = nullptr;                 // what checkout_layer_pixels hands out
  PF_LayerDef* output = nullptr;                // what checkout_output hands out
  PF_ParamDef values[effect::kNumParams] = {};  // what checkout_param hands out, by index
  // Records passed back to checkin_param, in order.
  PF_ParamDef checked_in[kMaxParams] = {};
  PF_ParamIndex checked_out_index[kMaxParams] = {};
  // Order of the render's host calls, one code per call.
  Callback events[64] = {};
  int num_events = 0;

  // World suite: present unless `suite_available` is false; reports the
  // format registered for a world's pixels, or fails for a world whose
  // pixels were not registered.
  bool suite_available = true;
  void SetFormat(const PF_LayerDef& w, PixelFormat f);
  void SetRawFormat(const PF_LayerDef& w, PF_PixelFormat f);
  void ClearFormats() { num_formats_ = 0; }

  // Iterate suite ("PF Iterate8 Suite" v2): absent unless chosen; how its
  // iterate_generic calls the effect back. kThreads runs every iteration on
  // a thread of its own (and so allocates).
  enum class Iterate {
    kAbsent,
    kNoFunction,  // the suite with a null iterate_generic
    kInOrder,     // on the calling thread, first to last
    kReversed,    // last to first
    kThreads,
    kFailsAtOnce,   // returns an error without calling back
    kFailsHalfway,  // calls back the first half, then returns an error
    kTwice,         // every iteration twice, then one beyond the count
  };
  Iterate iterate = Iterate::kAbsent;
  A_long iterations = 0;      // what the last iterate_generic was given
  PF_Err callback_error = 0;  // the first error a callback returned
  // Suites acquired and not yet released.
  int suites_held = 0;

  // Balance of what the render borrowed.
  int params_out() const { return calls(Callback::kCheckoutParam); }
  int params_in() const { return calls(Callback::kCheckinParam); }

  PF_InData in_data{};
  PF_OutData out_data{};

 private:
  static FakeHost* Self(PF_ProgPtr ref) { return reinterpret_cast<FakeHost*>(ref); }
  // Counts the call; true when it is to fail (with *err) instead of working.
  bool Enter(Callback c, PF_Err* err);

  static PF_Err AddParam(PF_ProgPtr, PF_ParamIndex, PF_ParamDef*);
  static PF_Err CheckoutParam(PF_ProgPtr, PF_ParamIndex, A_long, A_long, A_u_long, PF_ParamDef*);
  static PF_Err CheckinParam(PF_ProgPtr, PF_ParamDef*);
  static PF_Err CheckoutLayer(PF_ProgPtr, PF_ParamIndex, A_long, const PF_RenderRequest*, A_long,
                              A_long, A_u_long, PF_CheckoutResult*);
  static PF_Err CheckoutLayerPixels(PF_ProgPtr, A_long, PF_EffectWorld**);
  static PF_Err CheckinLayerPixels(PF_ProgPtr, A_long);
  static PF_Err CheckoutOutput(PF_ProgPtr, PF_EffectWorld**);
  static PF_Err Copy(PF_ProgPtr, PF_EffectWorld*, PF_EffectWorld*, PF_Rect*, PF_Rect*);
  static SPErr AcquireSuite(const char*, std::int32_t, const void**);
  static SPErr ReleaseSuite(const char*, std::int32_t);
  static PF_Err GetPixelFormat(const PF_EffectWorld*, PF_PixelFormat*);
  static PF_Err IterateGeneric(A_long, void*, PF_IterateGenericCallback);

  int calls_[static_cast<int>(Callback::kCount)] = {};
  int fail_nth_[static_cast<int>(Callback::kCount)] = {};
  PF_Err fail_err_[static_cast<int>(Callback::kCount)] = {};
  int throw_nth_[static_cast<int>(Callback::kCount)] = {};
  std::function<void()> thrower_[static_cast<int>(Callback::kCount)];

  struct FormatEntry {
    const void* pixels;
    PF_PixelFormat format;
  };
  FormatEntry formats_[8] = {};
  int num_formats_ = 0;

  PF_UtilCallbacks utils_{};
  SPBasicSuite basic_{};
  PF_WorldSuite2 world_suite_{};
  PF_Iterate8Suite2 iterate_suite_{};
  PF_PreRenderCallbacks pre_cb_{};
  PF_PreRenderExtra pre_extra_{};
  PF_SmartRenderInput render_input_{};
  PF_SmartRenderCallbacks render_cb_{};
  PF_SmartRenderExtra render_extra_{};
};

}  // namespace ostra::test
