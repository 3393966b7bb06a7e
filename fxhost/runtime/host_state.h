// The host's own state, shared by the files that implement Host: the frame
// in progress, the call in progress on a thread (through which callbacks
// find both), and the functions one part of the host hands another.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fxhost/base/render_pool.h"
#include "fxhost/images/world_image.h"
#include "fxhost/runtime/host.h"
#include "hostapi/ae_suites.h"
#include "hostapi/rect.h"

namespace fxhost {

// A world lent to the plug-in, and what it looked like when lent.
struct Loan {
  std::unique_ptr<HostWorld> world;
  std::uint64_t hash = 0;
  int index = 0;  // parameter index
};

// A layer checked out in pre-render: which, when, and the part it covers.
struct LayerCheckout {
  int index = 0;
  double frame = 0;
  PF_LRect rect{};  // the checkout's result_rect
};

// One frame's state: its own records, worlds and bookkeeping, so that frames
// can render on several threads at once.
struct FrameState {
  const Scene* scene = nullptr;
  int frame = 0;
  PF_LRect result_rect{};                         // from pre-render
  std::map<A_long, LayerCheckout> layer_ids;      // checkout id -> layer
  std::map<A_long, Loan> pixels_out;              // checkout id -> lent layer
  std::map<const PF_ParamDef*, Loan> params_out;  // record -> lent value
  Loan legacy_input;                              // params[0] of the legacy protocol
  std::unique_ptr<HostWorld> output;
  FrameResult* result = nullptr;
  std::atomic<std::int64_t> host_ns{0};  // the host's own work inside the render
};

// The call in progress on this thread. Callbacks find their host and frame
// through it; effect_ref is checked against it.
struct CallScope {
  Host::Impl* host = nullptr;
  FrameState* frame = nullptr;  // null during start-up
  PF_ProgPtr ref = nullptr;
  const char* command = "";
  int suites = 0;  // acquired minus released
  std::vector<std::string>* violations = nullptr;
};

// The call in progress on this thread (null outside any call of ours).
extern constinit thread_local CallScope* t_scope;
// Callbacks made outside any call of ours, process-wide: such a call carries
// nothing that names its host, so each host reports the ones made while it
// was alive (the count at its creation is its baseline).
extern std::atomic<int> g_stray_calls;

// Adds the time it lives to the host time of the frame whose call is in
// progress on this thread (worlds made and filled, lent layers checked).
class HostTime {
 public:
  HostTime() : frame_(t_scope ? t_scope->frame : nullptr) {}
  explicit HostTime(FrameState* frame) : frame_(frame) {}
  ~HostTime() {
    if (frame_)
      frame_->host_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start_)
                             .count();
  }
  HostTime(const HostTime&) = delete;
  HostTime& operator=(const HostTime&) = delete;

 private:
  FrameState* frame_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A host-side check failed, named after the command in progress.
inline void Violation(CallScope* s, std::string text) {
  s->violations->push_back(std::string(s->command) + ": " + std::move(text));
}

using hostapi::IntersectRect;
using hostapi::IsEmptyRect;
using hostapi::SameRect;

// A fault in fxhost's own code, for a Fault whose error is kFaultCrash
// (callbacks.cpp).
[[noreturn]] void CrashInHost();

struct Host::Impl {
  std::unique_ptr<Plugin> plugin;
  std::vector<Fault> faults;
  std::array<std::atomic<int>, std::size_t(Callback::kCount)> counts{};
  int stray_calls_before = g_stray_calls.load();  // stray calls before this host
  std::vector<PF_ParamDef> defs;
  std::deque<std::string> texts;  // popup choices and button names the records point to
  PF_ParamDef input_def{};        // parameter 0, the effect's own layer
  A_long num_params = 1;
  PF_OutData global_out{};
  std::vector<Registration> registrations;
  std::vector<std::string> warnings;
  std::vector<std::string> violations;
  std::string setup_failed;
  int setup_token = 0;  // its address is start-up's effect_ref
  std::mutex suites_mutex;
  std::vector<std::pair<std::string, int>> missing_suites;  // asked for, not provided
  std::vector<Host::SuiteAsked> suites_asked;
  std::function<void(const std::string&, int)> on_missing_suite;
  PF_Handle global_data = nullptr;    // from GLOBAL_SETUP
  PF_Handle sequence_data = nullptr;  // from SEQUENCE_SETUP (one instance)
  bool set_up = false, finished = false;

  // A warning for the user, once per text.
  void Warn(const std::string& text) {
    std::lock_guard<std::mutex> lock(suites_mutex);
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end())
      warnings.push_back(text);
  }

  void AskedSuite(const char* name, int version, bool served, bool stubbed = false) {
    std::lock_guard<std::mutex> lock(suites_mutex);
    for (const auto& a : suites_asked)
      if (a.version == version && a.name == name) return;
    suites_asked.push_back(Host::SuiteAsked{name, version, served, stubbed});
  }

  // Render threads shared by frames and bands; made on first use.
  int render_threads = 0;  // 0: the machine's cores
  std::once_flag pool_once;
  std::unique_ptr<RenderPool> pool;
  RenderPool* Pool() {
    std::call_once(pool_once, [this] {
      const int n = render_threads > 0 ? render_threads
                                       : static_cast<int>(std::thread::hardware_concurrency());
      pool = std::make_unique<RenderPool>(n);
    });
    return pool.get();
  }

  // The host's own work on a frame's pixels (conversions, checks), in bands
  // on the render pool: the frame's slot and the free ones. A thread holding
  // no slot (a band of the effect's own calling back) works alone, so that
  // it never waits for a slot that its frame holds.
  BandRunner Bands() {
    RenderPool* pool = Pool();
    if (pool->slots() == 1 || !pool->CallerHoldsSlot()) return {};
    return [pool](std::int32_t bands, const std::function<void(std::int32_t)>& fn) {
      pool->Run(bands, [&](A_long, A_long i) {
        fn(std::int32_t(i));
        return PF_Err_NONE;
      });
    };
  }

  // Records a suite asked for and not provided (once per name and version)
  // and tells the listener at once, before the plug-in goes on.
  void MissingSuite(const char* name, int version) {
    std::lock_guard<std::mutex> lock(suites_mutex);
    for (const auto& [n, v] : missing_suites)
      if (v == version && n == name) return;
    missing_suites.emplace_back(name, version);
    if (on_missing_suite) on_missing_suite(name, version);
  }

  // Counts the call and answers the injected error for it, if any.
  PF_Err Count(Callback c) {
    const int n = ++counts[std::size_t(c)];
    for (const Fault& f : faults) {
      if (f.callback != c || f.nth != n) continue;
      if (f.error == kFaultCrash) CrashInHost();
      return f.error;
    }
    return PF_Err_NONE;
  }

  const PF_ParamDef* Def(int index) const {
    if (index == 0) return &input_def;
    if (index < 1 || index > int(defs.size())) return nullptr;
    return &defs[std::size_t(index) - 1];
  }

  // The image a layer parameter shows at `frame`, or null for none.
  const Image* LayerImage(const Scene& scene, int index, double frame) const {
    if (index == 0) return &scene.layer;
    const PF_ParamDef* def = Def(index);
    if (!def || def->param_type != PF_Param_LAYER) return nullptr;
    auto it = scene.tracks.find(index);
    if (it == scene.tracks.end() || it->second.empty())
      return def->u.ld.dephault == PF_LayerDefault_MYSELF ? &scene.layer : nullptr;
    const double v = ValueAt(it->second, frame, false);
    if (v < 0 || v >= double(scene.images.size())) return nullptr;
    return &scene.images[std::size_t(v)];
  }

  // The part `r` of an image (inside it; the whole image by default) as a
  // world whose origin is r's top-left corner.
  std::unique_ptr<HostWorld> MakeWorld(const Image& image, Depth depth) {
    return MakeWorld(image, depth, PF_LRect{0, 0, image.width, image.height});
  }
  std::unique_ptr<HostWorld> MakeWorld(const Image& image, Depth depth, const PF_LRect& r) {
    const BandRunner bands = Bands();
    auto w = std::make_unique<HostWorld>(
        std::max(r.right - r.left, 0), std::max(r.bottom - r.top, 0), depth, false,
        HostWorld::kDefaultRowPadding, HostWorld::Pixels::kUnset, bands);
    FillWorld(w.get(), image, bands, r.left, r.top);
    w->record()->origin_x = r.left;
    w->record()->origin_y = r.top;
    return w;
  }

  // The scope of a command outside any frame (set-up, reopening, set-down).
  CallScope LifeScope() {
    CallScope s;
    s.host = this;
    s.ref = reinterpret_cast<PF_ProgPtr>(&setup_token);
    s.violations = &violations;
    return s;
  }

  PF_Err Call(CallScope* scope, PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** params,
              PF_LayerDef* output, void* extra, std::string* failed);
  // Runs the plug-in's `code` as scope's command, under a crash guard naming
  // `what`: an exception it throws is that command's error (*failed says
  // which); stray violations and unreleased suites are reported after it.
  PF_Err CallPlugin(CallScope* scope, const char* what, std::string* failed,
                    const std::function<PF_Err()>& code);
};

// --- The callbacks served to the plug-in (callbacks.cpp) --------------------

// Common entry of every callback: the scope of the call in progress, or null
// (and a recorded violation) when the call cannot be served.
CallScope* Enter(PF_ProgPtr ref, bool check_ref, const char* what);

A_Err RegisterCb(PF_PluginDataPtr inPtr, const A_u_char* name, const A_u_char* match_name,
                 const A_u_char* category, const A_u_char* entry_point_name, A_long kind,
                 A_long api_version_major, A_long api_version_minor, A_long reserved_info,
                 const A_u_char* support_url);
PF_Err CheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                     const PF_RenderRequest* req, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_CheckoutResult* result);
PF_Err CheckoutLayerPixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels);
PF_Err CheckinLayerPixels(PF_ProgPtr ref, A_long checkout_id);
PF_Err CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output);

// The records every command receives.
void InitInData(PF_InData* in, PF_ProgPtr ref, A_long num_params);

// --- The suites handed over (basic_suite.cpp, suite_context.cpp) ---------------

// The basic suite, through which the plug-in acquires every other.
extern SPBasicSuite g_basic_suite;
// Has the suites ask this host's calls in progress (suite_context.cpp).
void InstallSuiteContext();

// --- What the plug-in leaves behind (checks.cpp) -----------------------------

// Checks a lent world on its return: untouched pixels and guards.
void CheckReturned(CallScope* s, const Loan& loan, const std::string& what);
// After a frame's last command: layers and layer pixels still checked out,
// lent worlds changed, bytes written outside the output world.
void CheckFrameLeftovers(Host::Impl& h, CallScope& scope, FrameState& state, Protocol protocol);
// After GLOBAL_SETDOWN: sequence or global data and worlds left for the host
// (freed with a warning), other handles never disposed (violations); frees
// them all.
void CheckEffectLeftovers(Host::Impl& h, CallScope& scope, PF_Handle sequence_data,
                          PF_Handle global_data);

}  // namespace fxhost
