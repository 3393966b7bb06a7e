// Frames: the smart protocol (SMART_PRE_RENDER, SMART_RENDER) and the legacy
// one (FRAME_SETUP, RENDER, FRAME_SETDOWN), one frame at a time or several
// on threads at once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "fxhost/base/crash_guard.h"
#include "fxhost/base/memory_limit.h"
#include "fxhost/runtime/host_state.h"
#include "fxhost/runtime/param_values.h"
#include "fxhost/suites/context.h"
#include "fxhost/suites/suites.h"

namespace fxhost {
namespace {

std::string RectText(const PF_LRect& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%d, %d, %d, %d)", int(r.left), int(r.top), int(r.right),
                int(r.bottom));
  return buf;
}

// The output world of a result rectangle, held to what a record can describe
// and to the run's memory limit before anything is allocated: the effect
// chose its size. Returns false with *why saying what it needs.
bool OutputFits(const PF_LRect& r, Depth depth, std::string* why) {
  const std::int64_t w = std::int64_t(r.right) - r.left, h = std::int64_t(r.bottom) - r.top;
  const std::uint64_t bytes = HostWorld::BytesFor(w, h, depth);
  const std::uint64_t limit = MemoryLimit();
  if (bytes == 0)
    *why = "is " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels, more than a world can hold";
  else if (limit != 0 && bytes > limit)
    *why = "needs an output world of " + BytesText(bytes) + ", " + MoreThanLimitText(limit);
  else
    return true;
  return false;
}

}  // namespace

bool Host::smart_rendering() const {
  return (impl_->global_out.out_flags2 & PF_OutFlag2_SUPPORTS_SMART_RENDER) != 0;
}

Protocol Host::ProtocolFor(const Scene& scene) const {
  if (scene.protocol != Protocol::kAuto) return scene.protocol;
  return smart_rendering() ? Protocol::kSmart : Protocol::kLegacy;
}

namespace {

// PF_Cmd_FRAME_SETUP, PF_Cmd_RENDER and PF_Cmd_FRAME_SETDOWN for one frame.
void RenderLegacy(Host::Impl& h, CallScope& scope, FrameState& state, PF_InData& in,
                  PF_OutData& out) {
  FrameResult& result = *state.result;
  const Scene& scene = *state.scene;
  const PF_LRect layer{0, 0, scene.layer.width, scene.layer.height};
  if (scene.region || scene.depth == Depth::kFloat) {
    // Hosts without smart rendering ask for whole layers of 8 or 16 bits.
    scope.command = "RENDER";
    result.err = PF_Err_BAD_CALLBACK_PARAM;
    result.failed = scene.region ? "the legacy protocol renders whole layers only"
                                 : "the legacy protocol has no float worlds";
    return;
  }
  // params[] at the frame's time: the effect's own layer lent in
  // params[0], values of the other controls, layer controls without
  // pixels (the effect checks them out).
  // As many records as the effect declared, held to the memory limit first.
  const std::uint64_t count = std::uint64_t(std::max<A_long>(h.num_params, 1));
  const std::uint64_t need = count * (sizeof(PF_ParamDef) + sizeof(PF_ParamDef*));
  if (const std::uint64_t limit = MemoryLimit(); limit != 0 && need > limit) {
    scope.command = "FRAME_SETUP";
    result.err = PF_Err_OUT_OF_MEMORY;
    result.failed = "the " + std::to_string(count) + " parameters PARAMS_SETUP declared need " +
                    BytesText(need) + " of records, " + MoreThanLimitText(limit);
    return;
  }
  std::vector<PF_ParamDef> defs(count);
  std::vector<PF_ParamDef*> params(defs.size());
  {
    const HostTime time(&state);
    for (std::size_t i = 0; i < defs.size(); ++i) {
      params[i] = &defs[i];
      if (i == 0 || h.Def(int(i)))
        defs[i] =
            ParamAt(&h, scene, int(i), double(state.frame), i == 0 ? &state.legacy_input : nullptr);
    }
    state.output = std::make_unique<HostWorld>(layer.right, layer.bottom, scene.depth, true,
                                               HostWorld::kDefaultRowPadding,
                                               HostWorld::Pixels::kZero, h.Bands());
  }
  result.rect = layer;
  PF_LayerDef* output = state.output->record();
  scope.command = "FRAME_SETUP";
  result.err =
      h.Call(&scope, PF_Cmd_FRAME_SETUP, &in, &out, params.data(), output, nullptr, &result.failed);
  if (result.err == PF_Err_NONE) {
    in.frame_data = out.frame_data;  // what set-up made, for the render and set-down
    scope.command = "RENDER";
    result.err =
        h.Call(&scope, PF_Cmd_RENDER, &in, &out, params.data(), output, nullptr, &result.failed);
    // Set-down follows a set-up that succeeded; the first error stands.
    scope.command = "FRAME_SETDOWN";
    std::string failed;
    const PF_Err down =
        h.Call(&scope, PF_Cmd_FRAME_SETDOWN, &in, &out, params.data(), output, nullptr, &failed);
    if (result.err == PF_Err_NONE && down != PF_Err_NONE) {
      result.err = down;
      result.failed = failed;
    }
  }
}

// PF_Cmd_SMART_PRE_RENDER and PF_Cmd_SMART_RENDER for one frame, of the
// scene's region or the whole layer.
void RenderSmart(Host::Impl& h, CallScope& scope, FrameState& state, PF_InData& in,
                 PF_OutData& out) {
  FrameResult& result = *state.result;
  const Scene& scene = *state.scene;
  const PF_LRect layer{0, 0, scene.layer.width, scene.layer.height};
  PF_RenderRequest request;
  std::memset(&request, 0, sizeof request);
  request.rect = scene.region ? *scene.region : layer;
  request.channel_mask = 0xF;  // alpha, red, green, blue
  const A_short bitdepth = A_short(BitsPerChannel(scene.depth));

  PF_PreRenderInput pre_in;
  std::memset(&pre_in, 0, sizeof pre_in);
  pre_in.output_request = request;
  pre_in.bitdepth = bitdepth;
  PF_PreRenderOutput pre_out;
  std::memset(&pre_out, 0, sizeof pre_out);
  PF_PreRenderCallbacks pre_cb;
  std::memset(&pre_cb, 0, sizeof pre_cb);
  pre_cb.checkout_layer = CheckoutLayer;
  PF_PreRenderExtra pre{&pre_in, &pre_out, &pre_cb};

  scope.command = "SMART_PRE_RENDER";
  bool render = true;
  result.err =
      h.Call(&scope, PF_Cmd_SMART_PRE_RENDER, &in, &out, nullptr, nullptr, &pre, &result.failed);
  if (result.err == PF_Err_NONE) {
    state.result_rect = pre_out.result_rect;
    result.rect = IsEmptyRect(pre_out.result_rect) ? PF_LRect{} : pre_out.result_rect;
    result.max_rect = pre_out.max_result_rect;
    std::string why;
    if (!IsEmptyRect(pre_out.result_rect) &&
        !SameRect(IntersectRect(pre_out.result_rect, pre_out.max_result_rect),
                  pre_out.result_rect)) {
      Violation(&scope, "result_rect " + RectText(pre_out.result_rect) +
                            " is not inside max_result_rect " + RectText(pre_out.max_result_rect));
      render = false;
    } else if (!IsEmptyRect(pre_out.result_rect) &&
               !OutputFits(pre_out.result_rect, scene.depth, &why)) {
      result.err = PF_Err_OUT_OF_MEMORY;
      result.failed = "SMART_PRE_RENDER's result_rect " + RectText(pre_out.result_rect) + " " + why;
    }
  }
  // Nothing to render for an empty result: a host skips the render then.
  if (render && result.err == PF_Err_NONE && !IsEmptyRect(pre_out.result_rect)) {
    PF_SmartRenderInput sr_in;
    std::memset(&sr_in, 0, sizeof sr_in);
    sr_in.output_request = request;
    sr_in.bitdepth = bitdepth;
    sr_in.pre_render_data = pre_out.pre_render_data;
    PF_SmartRenderCallbacks sr_cb{CheckoutLayerPixels, CheckinLayerPixels, CheckoutOutput};
    PF_SmartRenderExtra sr{&sr_in, &sr_cb};
    scope.command = "SMART_RENDER";
    result.err =
        h.Call(&scope, PF_Cmd_SMART_RENDER, &in, &out, nullptr, nullptr, &sr, &result.failed);
  }
  // The host owns pre-render data from here: it hands it to its delete
  // function once, render or not, as part of the frame (the function may use
  // the suites).
  if (pre_out.pre_render_data && pre_out.delete_pre_render_data_func) {
    scope.command = "delete_pre_render_data_func";
    std::string failed;
    const PF_Err err = h.CallPlugin(&scope, scope.command, &failed, [&] {
      pre_out.delete_pre_render_data_func(pre_out.pre_render_data);
      return PF_Err_NONE;
    });
    // The frame's first error stands.
    if (err != PF_Err_NONE && result.err == PF_Err_NONE) {
      result.err = err;
      result.failed = failed;
    }
    return;
  }
  if (!pre_out.pre_render_data) return;
  // Effects commonly hand over a handle of the handle suite with no function
  // to free it; a host frees it after the frame (noted once). Anything else
  // without a delete function is lost.
  const auto handle = static_cast<PF_Handle>(pre_out.pre_render_data);
  scope.command = "after SMART_PRE_RENDER";
  if (!IsLiveHandle(handle)) {
    Violation(&scope, "pre_render_data without delete_pre_render_data_func is leaked");
    return;
  }
  HostHandles().host_dispose_handle(handle);
  h.Warn(
      "the effect left its pre_render_data handle for the host to free (freed after each frame)");
}

}  // namespace

void Host::SetRenderThreads(int threads) {
  impl_->render_threads = threads;
  SetIterateThreads(threads);
}

void Host::StartRenderThreads() { impl_->Pool()->StartHelpers(); }

void Host::RunOnRenderThreads(const std::function<void(const BandRunner& bands)>& work) {
  const RenderPool::Slot slot(impl_->Pool());
  work(impl_->Bands());
}

FrameResult Host::RenderFrame(const Scene& scene, int frame) {
  Impl& h = *impl_;
  FrameResult result;
  result.frame = frame;
  FrameState state;
  state.scene = &scene;
  state.frame = frame;
  state.result = &result;
  const RenderPool::Slot slot(h.Pool());
  CallScope scope;
  scope.host = &h;
  scope.frame = &state;
  scope.ref = reinterpret_cast<PF_ProgPtr>(&state);
  scope.violations = &result.violations;

  const auto start = std::chrono::steady_clock::now();
  PF_InData in;
  InitInData(&in, scope.ref, h.num_params);
  in.time_scale = scene.time_scale;
  in.time_step = in.local_time_step = scene.time_step;
  in.current_time = frame * scene.time_step;
  in.total_time = (frame + 1) * scene.time_step;
  in.global_data = h.global_data;
  in.sequence_data = h.sequence_data;
  const bool preview = scene.downsample > 1;
  in.width = preview ? scene.full_width : scene.layer.width;
  in.height = preview ? scene.full_height : scene.layer.height;
  if (preview) in.downsample_x = in.downsample_y = PF_RationalScale{1, A_u_long(scene.downsample)};
  in.extent_hint = PF_LRect{0, 0, scene.layer.width, scene.layer.height};
  PF_OutData out;
  std::memset(&out, 0, sizeof out);
  const Protocol protocol = ProtocolFor(scene);
  if (protocol == Protocol::kLegacy)
    RenderLegacy(h, scope, state, in, out);
  else
    RenderSmart(h, scope, state, in, out);
  {
    const HostTime time(&state);
    CheckFrameLeftovers(h, scope, state, protocol);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.host_seconds = double(state.host_ns.load()) * 1e-9;
  result.output = std::move(state.output);
  return result;
}

std::vector<FrameResult> Host::RenderFrames(
    const Scene& scene, int first, int last, int threads,
    const std::function<void(int done, int total)>& progress) {
  const int total = last - first + 1;
  std::vector<FrameResult> results(std::size_t(std::max(total, 0)));
  if (total <= 0) return results;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex progress_mutex;
  auto work = [&] {
    MarkHostThread();
    for (int i = next++; i < total; i = next++) {
      results[std::size_t(i)] = RenderFrame(scene, first + i);
      const int d = ++done;
      if (progress) {
        std::lock_guard<std::mutex> lock(progress_mutex);
        progress(d, total);
      }
    }
  };
  threads = std::clamp(threads, 1, total);
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return results;
}

}  // namespace fxhost
