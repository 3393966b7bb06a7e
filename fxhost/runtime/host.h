// The host: drives a loaded plug-in through start-up and smart rendering and
// serves every callback it uses, with the checks a careful host makes
// (effect_ref passed back, indices in range, every checkout checked in,
// nothing written outside a world, lent layers left unchanged).
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fxhost/base/callbacks.h"
#include "fxhost/base/keyframes.h"
#include "fxhost/base/world.h"
#include "fxhost/images/image.h"
#include "fxhost/loader/plugin.h"
#include "hostapi/ae_effect.h"

namespace fxhost {

// Makes the Nth call (counted from 1 over the host's life) of a callback
// return `error` instead of doing its work. A failed check-in still releases
// what it names, so that only the plug-in's own balance is reported.
// An error code no effect returns: the callback faults inside fxhost's own
// code instead (a null write), to show that such a fault is reported as
// fxhost's.
inline constexpr PF_Err kFaultCrash = PF_Err(0x7FFFFFF0);
struct Fault {
  Callback callback = Callback::kCheckoutParam;
  int nth = 1;
  PF_Err error = PF_Err_BAD_CALLBACK_PARAM;
};

// What the plug-in told the registration callback, if it called it.
struct Registration {
  std::string name, match_name, category, entry_point, support_url;
  A_long kind = 0, api_major = 0, api_minor = 0, reserved_info = 0;
};

inline constexpr A_u_long kTimeScale = 24;  // default frames per second

// How frames are asked for. Smart: PF_Cmd_SMART_PRE_RENDER then
// PF_Cmd_SMART_RENDER, as After Effects does. Legacy: PF_Cmd_FRAME_SETUP,
// PF_Cmd_RENDER, PF_Cmd_FRAME_SETDOWN with params[] filled at the frame's
// time and a cleared output world, as hosts without smart rendering do
// (whole layers, 8 or 16 bits: a region or float depth fails the frame).
// Auto: smart when the effect declares smart rendering, else legacy.
enum class Protocol { kAuto, kSmart, kLegacy };

// Everything a render needs besides the plug-in.
struct Scene {
  Depth depth = Depth::k8;
  Image layer;                  // the effect's own layer (parameter 0)
  std::vector<Image> images;    // images that layer parameters show
  std::map<int, Track> tracks;  // by parameter index; absent: the default
  // Frame N is time N × time_step at time_scale: the rate time_scale /
  // time_step frames per second, exact for 30000/1001.
  A_u_long time_scale = kTimeScale;
  A_long time_step = 1;
  Protocol protocol = Protocol::kAuto;
  // The part of the layer to request (layer coordinates; smart protocol
  // only); absent: the whole layer. The output then covers the result
  // rectangle pre-render returns (FrameResult::rect).
  std::optional<PF_LRect> region;
  // Constant values of colours and points, as records (by parameter index).
  std::map<int, PF_ParamDef> constants;
  // A preview at 1/downsample resolution: `layer` and `images` hold the
  // pictures already reduced (BoxDownsample), the effect is told
  // downsample_x/y = 1/downsample, and in_data->width/height the layer's
  // full size, full_width x full_height. 1: full resolution.
  int downsample = 1;
  std::int32_t full_width = 0, full_height = 0;
};

struct FrameResult {
  int frame = 0;
  PF_Err err = PF_Err_NONE;
  std::string failed;  // the command that failed, and how
  std::unique_ptr<HostWorld> output;
  PF_LRect rect{};                      // what the output covers, in layer coordinates
  PF_LRect max_rect{};                  // pre-render's max_result_rect (smart protocol)
  std::vector<std::string> violations;  // host-side checks that failed
  std::vector<int> checked_out;         // parameter indices, in checkout order
  std::vector<int> checked_in;          // parameter indices checked in (-1: an empty record)
  int layer_pixels_out = 0;             // checkout_layer_pixels calls that succeeded
  int layer_pixels_in = 0;              // ... and their check-ins
  int layer_pixels_left = 0;            // still out when the render returned (host releases)
  double seconds = 0;                   // pre-render, render and the host's checks after
  double host_seconds = 0;              // of that, the host's own work (worlds, checks)
};

class Host {
 public:
  explicit Host(std::unique_ptr<Plugin> plugin);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const Plugin& plugin() const;
  void AddFault(const Fault& fault);  // before Setup

  // PluginDataEntryFunction2 (when the plug-in exports it),
  // PF_Cmd_GLOBAL_SETUP, PF_Cmd_PARAMS_SETUP. Returns the first error;
  // setup_failed() names the step. The plug-in's code must be loaded
  // (Plugin::Load or LoadCode). A fault in the plug-in's code ends the
  // process (see crash_guard.h).
  PF_Err Setup();
  const std::string& setup_failed() const;

  const std::vector<Registration>& registrations() const;
  const PF_OutData& global_out() const;            // after GLOBAL_SETUP
  const std::vector<PF_ParamDef>& params() const;  // as added: params()[i] is index i + 1
  A_long num_params() const;                       // as the plug-in declared it
  int FindParam(std::string_view name) const;      // index, or -1
  std::vector<std::string> warnings() const;       // disagreements with the PiPL and such
  std::vector<std::string> violations() const;     // host-side checks failed outside renders
  int CallCount(Callback c) const;

  // Suites the plug-in asked for that this host does not provide, by name
  // and version, in the order first asked. The listener (set before Setup)
  // is told of each at once, from the thread that asked, so that the report
  // comes out even if the plug-in then fails or crashes.
  std::vector<std::pair<std::string, int>> missing_suites() const;
  void OnMissingSuite(std::function<void(const std::string& name, int version)> listener);

  // Every suite the plug-in asked for, by name and version, in the order
  // first asked, and whether this host provides it.
  struct SuiteAsked {
    std::string name;
    int version = 0;
    bool served = false;
    bool stubbed = false;  // handed a table of stubs (see LookUpSuite)
  };
  std::vector<SuiteAsked> suites_asked() const;

  // Closes the effect's instance and opens it again from what a saved project
  // keeps, as a host does: PF_Cmd_SEQUENCE_FLATTEN when the effect declares
  // that its sequence data needs flattening, the sequence data's bytes
  // copied into a new handle, PF_Cmd_SEQUENCE_SETDOWN of the old data, then
  // PF_Cmd_SEQUENCE_RESETUP with the copy. The effect keeps the copy or
  // hands back data of its own (a copy it then leaves is freed; after a
  // failed PF_Cmd_SEQUENCE_RESETUP, it keeps only data it handed back).
  // Returns the first error; setup_failed() names the step.
  PF_Err Reopen();

  // Ends the effect's life: PF_Cmd_SEQUENCE_SETDOWN and
  // PF_Cmd_GLOBAL_SETDOWN (once; also run by the destructor after a
  // successful Setup), then reports handles the effect made and never
  // disposed as violations, worlds it never disposed as warnings, and frees
  // them. Returns the first error.
  PF_Err Finish();

  // True when the effect declared smart rendering in GLOBAL_SETUP.
  bool smart_rendering() const;
  // The protocol a scene's frames are rendered with (Auto resolved).
  Protocol ProtocolFor(const Scene& scene) const;

  // Threads that render at once, frames and the bands effects hand to
  // iterate_generic ("PF Iterate8 Suite") together; 0 (the default): the
  // machine's cores. Set before the first render.
  void SetRenderThreads(int threads);
  // Starts the render threads now (else on the first frame that hands out
  // bands): before a library loads on another thread, which keeps threads
  // from being created until it has loaded.
  void StartRenderThreads();
  // Runs `work` as part of a frame: holding one of the render threads' slots
  // while it runs, its bands spread over the slots that are free. Writing a
  // frame's files so counts against the same threads as rendering it.
  void RunOnRenderThreads(const std::function<void(const BandRunner& bands)>& work);

  // Renders one frame with the scene's protocol. The smart protocol skips
  // the render when pre-render returns an empty result rectangle; pre-render
  // data is always handed to its delete function (a handle of ours without
  // one is freed after the frame).
  FrameResult RenderFrame(const Scene& scene, int frame);
  // Frames first..last on `threads` threads at once; results in frame order.
  // `progress` (may be empty) is called after each frame, from any thread,
  // one call at a time.
  std::vector<FrameResult> RenderFrames(const Scene& scene, int first, int last, int threads,
                                        const std::function<void(int done, int total)>& progress);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// "the effect asked for "NAME" version N, which this host does not provide"
std::string MissingSuiteText(const std::string& name, int version);

}  // namespace fxhost
