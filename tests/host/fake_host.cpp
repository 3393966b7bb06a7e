/*
 * Implements the fake host's callbacks as static functions, wired by the constructor into the
 * in_data, utility, suite and smart-render records that EffectMain receives. Every callback first
 * goes through Enter, which counts the call, logs it in events and fires any throw or failure a
 * test armed for that call number. The callback then does its small job against public fields the
 * test set. Callbacks that receive an effect_ref find their host from it. Suite functions receive
 * none, so they use the thread-local current host, which the constructor and every Call or
 * LegacyRender set.
 */
#include "tests/host/fake_host.h"

#include <cstring>
#include <thread>
#include <vector>

namespace ostra::test {
namespace {

// The suite functions carry no effect_ref; they reach the host of the
// current test through this.
thread_local FakeHost* g_current = nullptr;

// Callback values index the per-callback arrays of counts, failure settings and throwers; kCount
// sizes them.
constexpr int Index(Callback c) { return static_cast<int>(c); }

}  // namespace

PF_LayerDef LayerOf(const TestWorld& w) {
  PF_LayerDef d{};
  const World& v = w.world();
  d.data = static_cast<PF_PixelPtr>(v.data);
  d.rowbytes = v.rowbytes;
  d.width = v.width;
  d.height = v.height;
  // Any format other than 8-bit is flagged deep, so 16-bit and float worlds look alike to Copy's
  // fallback pixel size.
  d.world_flags = PF_WorldFlag_WRITEABLE | (v.format == PixelFormat::k8Bit ? 0 : PF_WorldFlag_DEEP);
  d.extent_hint = PF_LRect{0, 0, v.width, v.height};
  d.pix_aspect_ratio = PF_RationalScale{1, 1};
  return d;
}

FakeHost::FakeHost() {
  g_current = this;
  // The effect passes this back to the interact and smart callbacks, which recover the host
  // through Self.
  in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
  in_data.inter.add_param = &AddParam;
  in_data.inter.checkout_param = &CheckoutParam;
  in_data.inter.checkin_param = &CheckinParam;
  utils_.copy = &Copy;
  in_data.utils = &utils_;
  basic_.AcquireSuite = &AcquireSuite;
  basic_.ReleaseSuite = &ReleaseSuite;
  world_suite_.PF_GetPixelFormat = &GetPixelFormat;
  iterate_suite_.iterate_generic = &IterateGeneric;
  in_data.pica_basicP = &basic_;
  // Three distinct values, so CheckoutParam refuses a call that passes time, step or scale swapped
  // or stale.
  in_data.current_time = 1001;
  in_data.time_step = 1002;
  in_data.time_scale = 30000;

  pre_cb_.checkout_layer = &CheckoutLayer;
  // The extra records point at the public pre_input and pre_output, so a test sets the request and
  // reads what the handler wrote directly.
  pre_extra_ = PF_PreRenderExtra{&pre_input, &pre_output, &pre_cb_};
  render_cb_ = PF_SmartRenderCallbacks{&CheckoutLayerPixels, &CheckinLayerPixels, &CheckoutOutput};
  render_extra_ = PF_SmartRenderExtra{&render_input_, &render_cb_};
}

void FakeHost::FailOn(Callback c, int nth, PF_Err err) {
  fail_nth_[Index(c)] = nth;
  fail_err_[Index(c)] = err;
}

void FakeHost::ThrowOn(Callback c, int nth, std::function<void()> thrower) {
  throw_nth_[Index(c)] = nth;
  thrower_[Index(c)] = std::move(thrower);
}

bool FakeHost::Enter(Callback c, PF_Err* err) {
  // Counting comes first, so a call that throws or fails still counts as the nth; the events log
  // keeps only the first 64 calls and drops later ones.
  const int n = ++calls_[Index(c)];
  if (num_events < static_cast<int>(sizeof(events) / sizeof(events[0]))) events[num_events++] = c;
  // Throwing wins: when both are armed for the same call, the exception leaves before any failure
  // code is set.
  if (throw_nth_[Index(c)] == n) thrower_[Index(c)]();
  if (fail_nth_[Index(c)] == n) {
    *err = fail_err_[Index(c)];
    return true;
  }
  return false;
}

PF_Err FakeHost::Call(PF_Cmd cmd, void* extra) {
  // Resetting the current host here lets suite callbacks find this host even after another
  // FakeHost was constructed later.
  g_current = this;
  return EffectMain(cmd, &in_data, &out_data, nullptr, output, extra);
}

PF_Err FakeHost::PreRender(const PF_RenderRequest& request) {
  pre_input.output_request = request;
  return Call(PF_Cmd_SMART_PRE_RENDER, &pre_extra_);
}

PF_Err FakeHost::SmartRender() {
  // Render reads the geometry left by the last PreRender, so PreRender must run first for render
  // to see any.
  render_input_.pre_render_data = pre_output.pre_render_data;
  render_input_.bitdepth = bitdepth;
  return Call(PF_Cmd_SMART_RENDER, &render_extra_);
}

PF_Err FakeHost::LegacyRender(PF_ParamDef* params[]) {
  g_current = this;
  // Unlike Call, this passes the host's parameter array, which the smart path leaves null.
  return EffectMain(PF_Cmd_RENDER, &in_data, &out_data, params, output, nullptr);
}

void FakeHost::SetFormat(const PF_LayerDef& w, PixelFormat f) {
  SetRawFormat(w, f == PixelFormat::k8Bit    ? PF_PixelFormat_ARGB32
                  : f == PixelFormat::k16Bit ? PF_PixelFormat_ARGB64
                                             : PF_PixelFormat_ARGB128);
}

void FakeHost::SetRawFormat(const PF_LayerDef& w, PF_PixelFormat f) {
  // Keyed by pixel pointer: registering a world again replaces its format instead of adding an
  // entry, and ClearFormats forgets them all.
  for (int i = 0; i < num_formats_; ++i)
    if (formats_[i].pixels == w.data) {
      formats_[i].format = f;
      return;
    }
  formats_[num_formats_++] = FormatEntry{w.data, f};
}

PF_Err FakeHost::AddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def) {
  FakeHost* h = Self(ref);
  PF_Err err = PF_Err_NONE;
  if (h->Enter(Callback::kAddParam, &err)) return err;
  // Once kMaxParams records are stored, further adds fail instead of writing past the arrays.
  if (h->num_added == kMaxParams) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  h->added_index[h->num_added] = index;
  h->added[h->num_added++] = *def;
  return PF_Err_NONE;
}

PF_Err FakeHost::CheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long step,
                               A_u_long scale, PF_ParamDef* param) {
  FakeHost* h = Self(ref);
  PF_Err err = PF_Err_NONE;
  // Read before Enter increments it, so n is this call's zero-based position and the index is
  // logged even when the call is made to fail.
  const int n = h->calls(Callback::kCheckoutParam);
  if (n < kMaxParams) h->checked_out_index[n] = index;
  if (h->Enter(Callback::kCheckoutParam, &err)) return err;
  // Index 0, indexes at or past the effect's parameter count, and any time that differs from
  // in_data's are refused, so a wrongly built checkout shows as an error.
  if (index < 1 || index >= effect::kNumParams || time != h->in_data.current_time ||
      step != h->in_data.time_step || scale != h->in_data.time_scale)
    return PF_Err_BAD_CALLBACK_PARAM;
  *param = h->values[index];
  return PF_Err_NONE;
}

PF_Err FakeHost::CheckinParam(PF_ProgPtr ref, PF_ParamDef* param) {
  FakeHost* h = Self(ref);
  const int n = h->calls(Callback::kCheckinParam);
  // The record is copied before Enter, so a checkin made to fail is still logged.
  if (n < kMaxParams) h->checked_in[n] = *param;
  PF_Err err = PF_Err_NONE;
  if (h->Enter(Callback::kCheckinParam, &err)) return err;
  return PF_Err_NONE;
}

PF_Err FakeHost::CheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                               const PF_RenderRequest* req, A_long time, A_long step,
                               A_u_long scale, PF_CheckoutResult* result) {
  FakeHost* h = Self(ref);
  const int n = h->calls(Callback::kCheckoutLayer);
  // Only the first eight calls are kept in order; the last-call fields below are overwritten on
  // every call.
  if (n < 8) h->layer_checkouts[n] = LayerCheckout{index, checkout_id, req->rect};
  h->layer_index = index;
  h->layer_checkout_id = checkout_id;
  h->layer_request = *req;
  h->layer_time = time;
  h->layer_time_step = step;
  h->layer_time_scale = scale;
  PF_Err err = PF_Err_NONE;
  if (h->Enter(Callback::kCheckoutLayer, &err)) return err;
  *result = index == effect::kInputLayer   ? h->layer_result
            : index == effect::kMatteLayer ? h->matte_result
                                           : PF_CheckoutResult{};
  const PF_LRect& max = result->max_result_rect;
  // For example a request of {-10, 50, 40, 200} against a maximum of {0, 0, 100, 80} reports {0,
  // 50, 40, 80}; an index that is neither layer gets a zeroed maximum and so an empty result.
  result->result_rect = effect::IntersectRect(req->rect, max);
  return PF_Err_NONE;
}

PF_Err FakeHost::CheckoutLayerPixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels) {
  FakeHost* h = Self(ref);
  PF_Err err = PF_Err_NONE;
  if (h->Enter(Callback::kCheckoutLayerPixels, &err)) return err;
  // Only checkout id 0 is honoured here and in CheckinLayerPixels; any other id is refused.
  if (checkout_id != 0) return PF_Err_BAD_CALLBACK_PARAM;
  *pixels = h->input;
  return PF_Err_NONE;
}

PF_Err FakeHost::CheckinLayerPixels(PF_ProgPtr ref, A_long checkout_id) {
  FakeHost* h = Self(ref);
  PF_Err err = PF_Err_NONE;
  if (h->Enter(Callback::kCheckinLayerPixels, &err)) return err;
  return checkout_id == 0 ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err FakeHost::CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
  FakeHost* h = Self(ref);
  PF_Err err = PF_Err_NONE;
  if (h->Enter(Callback::kCheckoutOutput, &err)) return err;
  *output = h->output;
  return PF_Err_NONE;
}

// Copy between worlds of one depth: whole worlds of one size, or a
// rectangle of one size inside each world, row by row.
PF_Err FakeHost::Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_rect,
                      PF_Rect* dst_rect) {
  FakeHost* h = Self(ref);
  PF_Err err = PF_Err_NONE;
  if (h->Enter(Callback::kCopy, &err)) return err;
  // A null rectangle stands for the whole world, but the two must be both null or both given.
  const PF_Rect sr = src_rect ? *src_rect : PF_Rect{0, 0, src->width, src->height};
  const PF_Rect dr = dst_rect ? *dst_rect : PF_Rect{0, 0, dst->width, dst->height};
  const auto inside = [](const PF_Rect& r, const PF_EffectWorld* w) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           r.right <= w->width && r.bottom <= w->height;
  };
  // Fallback pixel size from the deep flag alone: 8 bytes when deep, else 4.
  const std::ptrdiff_t bpp = src->width > 0 ? (src->world_flags & PF_WorldFlag_DEEP ? 8 : 4) : 0;
  // Both rectangles must lie inside their worlds, be non-empty and match in size; whole-world
  // copies also need equal rowbytes and both worlds must agree on depth.
  if ((src_rect == nullptr) != (dst_rect == nullptr) || !inside(sr, src) || !inside(dr, dst) ||
      sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top ||
      (src_rect == nullptr && src->rowbytes != dst->rowbytes) ||
      (src->world_flags & PF_WorldFlag_DEEP) != (dst->world_flags & PF_WorldFlag_DEEP))
    return PF_Err_BAD_CALLBACK_PARAM;
  // Whole worlds copy whole rows (float worlds among them); rectangles need
  // the pixel size, which only the host's depth gives: tests hand rectangles
  // of worlds whose formats they registered.
  std::ptrdiff_t pixel = bpp;
  // A registered format overrides the fallback, so ARGB128 gives 16 bytes, which the deep flag
  // alone cannot tell apart from 16-bit.
  for (int i = 0; i < h->num_formats_; ++i)
    if (h->formats_[i].pixels == src->data)
      pixel = h->formats_[i].format == PF_PixelFormat_ARGB128  ? 16
              : h->formats_[i].format == PF_PixelFormat_ARGB64 ? 8
                                                               : 4;
  // Whole worlds copy rowbytes per row, padding included; a rectangle {2, 1, 5, 3} in a 64-bit
  // world copies 3 × 8 = 24 bytes on each of 2 rows.
  const std::size_t bytes = src_rect == nullptr
                                ? static_cast<std::size_t>(src->rowbytes)
                                : static_cast<std::size_t>((sr.right - sr.left) * pixel);
  // Rows advance by each world's own rowbytes, so source and destination strides may differ when
  // rectangles are given.
  for (A_long y = 0; y < sr.bottom - sr.top; ++y)
    std::memcpy(reinterpret_cast<char*>(dst->data) +
                    static_cast<std::ptrdiff_t>(dr.top + y) * dst->rowbytes + dr.left * pixel,
                reinterpret_cast<const char*>(src->data) +
                    static_cast<std::ptrdiff_t>(sr.top + y) * src->rowbytes + sr.left * pixel,
                bytes);
  return PF_Err_NONE;
}

SPErr FakeHost::AcquireSuite(const char* name, std::int32_t version, const void** suite) {
  FakeHost* h = g_current;
  PF_Err err = PF_Err_NONE;
  if (h->Enter(Callback::kAcquireSuite, &err)) return err;
  // The iterate suite is checked before suite_available, which governs only the world suite;
  // kAbsent refuses it, and kNoFunction lends it with a null iterate_generic.
  if (std::strcmp(name, kPFIterate8Suite) == 0 && version == kPFIterate8SuiteVersion2) {
    if (h->iterate == Iterate::kAbsent) return 1;
    h->iterate_suite_.iterate_generic =
        h->iterate == Iterate::kNoFunction ? nullptr : &IterateGeneric;
    *suite = &h->iterate_suite_;
    // Each successful acquire raises suites_held and each matching release lowers it, so a
    // balanced render leaves it at zero.
    ++h->suites_held;
    return 0;
  }
  // Any other name or version, or the world suite when suite_available is false, returns the
  // nonzero failure code 1.
  if (!h->suite_available || std::strcmp(name, kPFWorldSuite) != 0 ||
      version != kPFWorldSuiteVersion2)
    return 1;
  *suite = &h->world_suite_;
  ++h->suites_held;
  return 0;
}

SPErr FakeHost::ReleaseSuite(const char* name, std::int32_t version) {
  FakeHost* h = g_current;
  PF_Err err = PF_Err_NONE;
  if (h->Enter(Callback::kReleaseSuite, &err)) return err;
  // Release accepts the world suite even when suite_available is false, and the iterate suite
  // unless it is absent.
  const bool world = std::strcmp(name, kPFWorldSuite) == 0 && version == kPFWorldSuiteVersion2;
  const bool iterate = std::strcmp(name, kPFIterate8Suite) == 0 &&
                       version == kPFIterate8SuiteVersion2 && h->iterate != Iterate::kAbsent;
  if (!world && !iterate) return 1;
  --h->suites_held;
  return 0;
}

PF_Err FakeHost::GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
  FakeHost* h = g_current;
  PF_Err err = PF_Err_NONE;
  if (h->Enter(Callback::kGetPixelFormat, &err)) return err;
  // A null world, or one whose pixels were never registered, falls through to BAD_CALLBACK_PARAM.
  for (int i = 0; i < h->num_formats_; ++i)
    if (world != nullptr && h->formats_[i].pixels == world->data) {
      *format = h->formats_[i].format;
      return PF_Err_NONE;
    }
  return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err FakeHost::IterateGeneric(A_long n, void* refcon, PF_IterateGenericCallback fn) {
  FakeHost* h = g_current;
  PF_Err err = PF_Err_NONE;
  if (h->Enter(Callback::kIterateGeneric, &err)) return err;
  // The count is recorded before any mode runs, even for modes that never call back.
  h->iterations = n;
  auto call = [&](A_long thread, A_long i) {
    const PF_Err e = fn(refcon, thread, i, n);
    // Only the first error is kept in callback_error; later ones are still returned by call.
    if (e != PF_Err_NONE && h->callback_error == PF_Err_NONE) h->callback_error = e;
    return e;
  };
  switch (h->iterate) {
    case Iterate::kInOrder:
      // Stops at the first iteration that errs and returns its code.
      for (A_long i = 0; i < n; ++i)
        if (PF_Err e = call(0, i)) return e;
      return PF_Err_NONE;
    case Iterate::kReversed:
      for (A_long i = n - 1; i >= 0; --i)
        if (PF_Err e = call(0, i)) return e;
      return PF_Err_NONE;
    case Iterate::kThreads: {
      // Each iteration runs on its own thread with the thread index equal to the iteration index,
      // and all threads are joined before any error is read.
      std::vector<PF_Err> errs(static_cast<std::size_t>(n));
      std::vector<std::thread> threads;
      for (A_long i = 0; i < n; ++i)
        threads.emplace_back([&, i] { errs[static_cast<std::size_t>(i)] = fn(refcon, i, i, n); });
      for (std::thread& t : threads) t.join();
      // Errors are scanned in iteration order, so the code of the lowest failing index is stored
      // and returned, replacing any earlier callback_error.
      for (const PF_Err e : errs)
        if (e != PF_Err_NONE) return h->callback_error = e;
      return PF_Err_NONE;
    }
    case Iterate::kFailsHalfway:
      // Calls back iterations 0 to n/2 - 1 and ignores their errors, for example 0 and 1 when n is
      // 5.
      for (A_long i = 0; i < n / 2; ++i) call(0, i);
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
    case Iterate::kTwice:
      // Each index is called back twice; errors from these passes reach callback_error but not the
      // return value.
      for (int pass = 0; pass < 2; ++pass)
        for (A_long i = 0; i < n; ++i) call(0, i);
      return call(0, n);  // out of range: the effect refuses it
    case Iterate::kFailsAtOnce:
    case Iterate::kAbsent:
    case Iterate::kNoFunction:
      break;
  }
  // kFailsAtOnce, and the suite-less modes if ever reached here, fail without calling back.
  return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

}  // namespace ostra::test
