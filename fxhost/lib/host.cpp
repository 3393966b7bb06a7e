/*
 * Runs an effect plug-in's entry point the way a host would, and records every way the plug-in
 * breaks the rules of the calls it receives. Host::Setup runs registration, GLOBAL_SETUP,
 * PARAMS_SETUP and SEQUENCE_SETUP. RenderFrame drives either the legacy
 * FRAME_SETUP/RENDER/FRAME_SETDOWN sequence or smart pre-render and render for one frame, and
 * Finish sends the set-downs and frees what is left. Each call into the plug-in goes through
 * Impl::Call, which sets a thread-local CallScope. The C callbacks handed to the plug-in use that
 * scope to find their host, frame and violation list, to check effect_ref, to count calls and to
 * return injected errors. Worlds lent to the plug-in are kept as Loans with a hash, so their
 * return can be checked for writes and overruns; Setup must come before rendering, and Finish runs
 * at most once, also from the destructor.
 */
#include "fxhost/lib/host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "fxhost/lib/crash_guard.h"
#include "fxhost/lib/params.h"
#include "fxhost/lib/suites.h"
#include "fxhost/lib/thread_pool.h"

namespace fxhost {
namespace {

// What AcquireSuite answers for a suite this host does not provide.
constexpr SPErr kSuiteNotFound = 0x53214664;  // 'S!Fd'

// Indexed by the numeric value of Callback; CallbackName and ParseCallback both rely on that. The
// static_assert below checks only the count, so the order must be kept in step with the enum by
// hand.
constexpr const char* kCallbackNames[] = {"register",
                                          "add_param",
                                          "checkout_param",
                                          "checkin_param",
                                          "copy",
                                          "checkout_layer",
                                          "checkout_layer_pixels",
                                          "checkin_layer_pixels",
                                          "checkout_output",
                                          "AcquireSuite",
                                          "ReleaseSuite",
                                          "PF_GetPixelFormat"};
static_assert(std::size(kCallbackNames) == std::size_t(Callback::kCount));

// Always eight uppercase hex digits after "0x"; for example 0x1F gives "0x0000001F".
// GLOBAL_SETUP's warnings use it to compare flags with the PiPL's.
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// A rect counts as empty when either extent is zero or negative; for example {5, 0, 5, 10} is
// empty because left equals right.
bool IsEmpty(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Takes the larger near edges and the smaller far edges. For example {0,0,10,10} and {5,5,20,20}
// give {5,5,10,10}, while {0,0,4,4} and {6,6,9,9} give {6,6,4,4}, which is empty.
PF_LRect Intersect(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  // Collapsing every empty result to all zeros gives callers one form of "nothing" to store and
  // report.
  if (IsEmpty(r)) r = PF_LRect{0, 0, 0, 0};
  return r;
}

// Combined with Intersect it tests containment: for a non-empty a, Intersect(a, b) equals a only
// when a lies inside b.
bool SameRect(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string RectText(const PF_LRect& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%d, %d, %d, %d)", int(r.left), int(r.top), int(r.right),
                int(r.bottom));
  return buf;
}

// CheckinParam uses this to accept a record that a failed checkout left zeroed; a size of zero
// counts as all zero.
bool AllZero(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return std::all_of(b, b + n, [](std::uint8_t v) { return v == 0; });
}

// A world lent to the plug-in, and what it looked like when lent.
struct Loan {
  // The host's copy of the pixels; null when nothing was lent (a value parameter, a missing image
  // or an empty rect). Destroying the Loan frees the world.
  std::unique_ptr<HostWorld> world;
  // Taken right after the world is filled; CheckReturned compares against it to detect writes into
  // a read-only loan.
  std::uint64_t hash = 0;
  int index = 0;  // parameter index
};

// A layer checked out in pre-render: which, when, and the part it covers.
struct LayerCheckout {
  // The parameter index passed to checkout_layer, which is already checked to be a layer
  // parameter.
  int index = 0;
  // A scene frame, which may be fractional because FrameOfTime divides by the plug-in's time
  // scale.
  double frame = 0;
  PF_LRect rect{};  // the checkout's result_rect
};

// One frame's state: its own records, worlds and bookkeeping, so that frames
// can render on several threads at once.

struct FrameState {
  // Points at the caller's scene; it must outlive the frame.
  const Scene* scene = nullptr;
  int frame = 0;
  // Copied from pre-render's output when pre-render succeeds; CheckoutOutput sizes and places the
  // output world from it.
  PF_LRect result_rect{};                         // from pre-render
  // Keyed by the id the plug-in chose in pre-render; checking out the same id again overwrites the
  // earlier entry.
  std::map<A_long, LayerCheckout> layer_ids;      // checkout id -> layer
  // Holds an entry even when no pixels were lent, so each checkout still needs its own check-in.
  std::map<A_long, Loan> pixels_out;              // checkout id -> lent layer
  // Keyed by the address of the plug-in's own record, so checkin_param must be passed the same
  // pointer that was checked out into.
  std::map<const PF_ParamDef*, Loan> params_out;  // record -> lent value
  Loan legacy_input;                              // params[0] of the legacy protocol
  // Made up front by the legacy protocol, and only on the first checkout_output call by the smart
  // protocol.
  std::unique_ptr<HostWorld> output;
  // Owned by RenderFrame's caller; the callbacks append to its lists of checkouts and check-ins.
  FrameResult* result = nullptr;
};

// The call in progress on this thread. Callbacks find their host and frame
// through it; effect_ref is checked against it.
struct CallScope {
  // Set by every entry point that calls the plug-in; callbacks reach the suites, faults and
  // definitions through it.
  Host::Impl* host = nullptr;
  FrameState* frame = nullptr;  // null during start-up
  // The value the plug-in must pass back as effect_ref. During start-up it is the address of
  // setup_token; during a frame it is the address of that frame's FrameState, so one frame's ref
  // is refused by another frame.
  PF_ProgPtr ref = nullptr;
  // Names the command in each violation text and in the crash report.
  const char* command = "";
  // Incremented only on a successful AcquireSuite. Call reports any non-zero value once the
  // command returns.
  int suites = 0;  // acquired minus released
  // Points at the host's list during start-up and at the FrameResult's list during a frame, so
  // violations from concurrent frames go to separate lists.
  std::vector<std::string>* violations = nullptr;
};

// Set right before entering the plug-in and cleared right after. A callback made on a thread where
// none of our calls is in progress finds null and is counted as stray.
thread_local CallScope* t_scope = nullptr;
// Callbacks made outside any call of ours, process-wide: such a call carries
// nothing that names its host, so each host reports the ones made while it
// was alive (the count at its creation is its baseline).
std::atomic<int> g_stray_calls{0};

// Prefixes the command name, for example "GLOBAL_SETUP: add_param index 3 (expected -1 or 2)".
void Violation(CallScope* s, std::string text) {
  s->violations->push_back(std::string(s->command) + ": " + std::move(text));
}

}  // namespace

struct Host::Impl {
  // The loaded plug-in; its entry points and module range are used by every call.
  std::unique_ptr<Plugin> plugin;
  // Injected errors, checked by Count in the order they were added.
  std::vector<Fault> faults;
  // One counter per callback, atomic because frames may render on several threads at once.
  std::array<std::atomic<int>, std::size_t(Callback::kCount)> counts{};
  // The process-wide stray count at construction; violations() reports only the difference.
  int stray_calls_before = g_stray_calls.load();  // stray calls before this host
  // Parameters 1 to n in the order add_param stored them; parameter i lives at defs[i - 1].
  std::vector<PF_ParamDef> defs;
  PF_ParamDef input_def{};  // parameter 0, the effect's own layer
  // What PARAMS_SETUP reported; it is kept even when it disagrees with defs.size() + 1.
  A_long num_params = 1;
  PF_OutData global_out{};
  std::vector<Registration> registrations;
  std::vector<std::string> warnings;
  std::vector<std::string> violations;
  std::string setup_failed;
  int setup_token = 0;  // its address is start-up's effect_ref
  // Despite its name, it also guards warnings, suites_asked and the missing-suite listener,
  // because frames on several threads may touch them.
  std::mutex suites_mutex;
  std::vector<std::pair<std::string, int>> missing_suites;  // asked for, not provided
  std::vector<Host::SuiteAsked> suites_asked;
  std::function<void(const std::string&, int)> on_missing_suite;
  PF_Handle global_data = nullptr;    // from GLOBAL_SETUP
  PF_Handle sequence_data = nullptr;  // from SEQUENCE_SETUP (one instance)
  // set_up becomes true once GLOBAL_SETUP succeeds and finished once Finish starts; together they
  // make Finish run at most once.
  bool set_up = false, finished = false;

  // A warning for the user, once per text.
  void Warn(const std::string& text) {
    // Linear search under the lock, so repeated warnings from concurrent frames are kept once, in
    // first-seen order.
    std::lock_guard<std::mutex> lock(suites_mutex);
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end())
      warnings.push_back(text);
  }

  // Keyed by name and version. Only the first answer for a pair is recorded, so a later ask with a
  // different outcome leaves the entry as it was.
  void AskedSuite(const char* name, int version, bool served, bool stubbed = false) {
    std::lock_guard<std::mutex> lock(suites_mutex);
    for (const auto& a : suites_asked)
      if (a.version == version && a.name == name) return;
    suites_asked.push_back(Host::SuiteAsked{name, version, served, stubbed});
  }

  // Render threads shared by frames and bands; made on first use.
  int render_threads = 0;  // 0: the machine's cores
  // call_once builds the pool on first use, with the size render_threads held then. Changing
  // render_threads afterwards does not resize it.
  std::once_flag pool_once;
  std::unique_ptr<RenderPool> pool;
  // Called from RenderFrame and from iterate_generic's hook, possibly on several threads at once;
  // call_once makes them all see one pool.
  RenderPool* Pool() {
    std::call_once(pool_once, [this] {
      const int n = render_threads > 0 ? render_threads
                                       : static_cast<int>(std::thread::hardware_concurrency());
      pool = std::make_unique<RenderPool>(n);
    });
    return pool.get();
  }

  // Records a suite asked for and not provided (once per name and version)
  // and tells the listener at once, before the plug-in goes on.
  void MissingSuite(const char* name, int version) {
    // The listener below runs while this lock is held. If it called back into anything that takes
    // suites_mutex (Warn, missing_suites, suites_asked, OnMissingSuite), it would block on the
    // same non-recursive mutex.
    std::lock_guard<std::mutex> lock(suites_mutex);
    for (const auto& [n, v] : missing_suites)
      if (v == version && n == name) return;
    missing_suites.emplace_back(name, version);
    if (on_missing_suite) on_missing_suite(name, version);
  }

  // Counts the call and answers the injected error for it, if any.
  PF_Err Count(Callback c) {
    // n is the 1-based count after this call, so a Fault with nth 3 fires on the third call only.
    // If several faults match, the first one added wins.
    const int n = ++counts[std::size_t(c)];
    for (const Fault& f : faults)
      if (f.callback == c && f.nth == n) return f.error;
    return PF_Err_NONE;
  }

  // 0 gives the effect's own layer definition and 1 to size give defs[index - 1]; anything else is
  // null. For example, with two definitions, index 3 and index -1 both give null.
  const PF_ParamDef* Def(int index) const {
    if (index == 0) return &input_def;
    if (index < 1 || index > int(defs.size())) return nullptr;
    return &defs[std::size_t(index) - 1];
  }

  // The image a layer parameter shows at `frame`, or null for none.
  const Image* LayerImage(const Scene& scene, int index, double frame) const {
    // Parameter 0 always shows the scene's own layer.
    if (index == 0) return &scene.layer;
    const PF_ParamDef* def = Def(index);
    if (!def || def->param_type != PF_Param_LAYER) return nullptr;
    auto it = scene.tracks.find(index);
    // With no keys, only a layer that defaults to the effect's own layer shows anything.
    if (it == scene.tracks.end() || it->second.empty())
      return def->u.ld.dephault == PF_LayerDefault_MYSELF ? &scene.layer : nullptr;
    // The track's value is held, not interpolated, and truncated to pick an image. For example a
    // value of 1.0 picks images[1], while a negative value or one past the end shows no image.
    const double v = ValueAt(it->second, frame, false);
    if (v < 0 || v >= double(scene.images.size())) return nullptr;
    return &scene.images[std::size_t(v)];
  }

  // A world of the image's full size at the scene's depth, filled with its pixels.
  std::unique_ptr<HostWorld> MakeWorld(const Image& image, Depth depth) const {
    auto w = std::make_unique<HostWorld>(image.width, image.height, depth, false);
    w->Fill(image);
    return w;
  }

  // The part `r` of an image (inside it) as a world whose origin is r's
  // top-left corner.
  std::unique_ptr<HostWorld> MakeWorld(const Image& image, Depth depth, const PF_LRect& r) const {
    // A rect covering the whole image skips the copy.
    if (r.left == 0 && r.top == 0 && r.right == image.width && r.bottom == image.height)
      return MakeWorld(image, depth);
    // The precondition is that r lies inside the image; callers pass an Intersect with the image
    // bounds. For example r = {2,1,5,3} on a width-10 image gives a 3x2 part, and row y is copied
    // from byte ((1 + y) * 10 + 2) * 4 of the source, 12 bytes per row.
    Image part;
    part.width = std::max(r.right - r.left, 0);
    part.height = std::max(r.bottom - r.top, 0);
    part.bit_depth = image.bit_depth;
    part.rgba.resize(std::size_t(part.width) * std::size_t(part.height) * 4);
    for (std::int32_t y = 0; y < part.height; ++y)
      std::copy_n(
          image.rgba.begin() +
              std::ptrdiff_t(
                  (std::size_t(r.top + y) * std::size_t(image.width) + std::size_t(r.left)) * 4),
          std::size_t(part.width) * 4,
          part.rgba.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(part.width) * 4));
    auto w = MakeWorld(part, depth);
    // The origin tells the plug-in where the part sits in layer coordinates, so pixel (0, 0) of
    // the world is (r.left, r.top) of the layer.
    w->record()->origin_x = r.left;
    w->record()->origin_y = r.top;
    return w;
  }

  // Runs one command under a crash guard and the given scope; defined after the callbacks it
  // depends on.
  PF_Err Call(CallScope* scope, PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** params,
              PF_LayerDef* output, void* extra, std::string* failed);
};

namespace {

// Common entry of every callback: the scope of the call in progress, or null
// (and a recorded violation) when the call cannot be served.
CallScope* Enter(PF_ProgPtr ref, bool check_ref, const char* what) {
  // Every callback checks the scope before counting the call, so refused or stray calls never
  // reach an injected fault.
  CallScope* s = t_scope;
  if (!s) {
    // Counted process-wide, because nothing in the call names a host.
    ++g_stray_calls;
    return nullptr;
  }
  // Registration and suite calls pass check_ref false, because they carry no effect_ref.
  if (check_ref && ref != s->ref) {
    Violation(s, std::string(what) + " was passed an effect_ref that is not the one handed in");
    return nullptr;
  }
  return s;
}

bool NeedFrame(CallScope* s, const char* what) {
  // The scope's frame is null during start-up and finish, so render-only callbacks are refused
  // there.
  if (s->frame) return true;
  Violation(s, std::string(what) + " called outside a render");
  return false;
}

// A time in the plug-in's scale as a frame of the scene (frame N is time N in
// the scene's time scale).
double FrameOfTime(const Scene& scene, A_long time, A_u_long scale) {
  // Scales the time to the scene's time scale. For example time 200 at scale 100, with a scene
  // time_scale of 25, gives frame 50.0; time 1 at scale 2 with a scene time_scale of 1 gives 0.5.
  // Callers refuse a zero scale first.
  return double(time) * double(scene.time_scale) / double(scale);
}

// Matches on the pixel pointer, not the record's address, so a copy of a lent record still finds
// its world. Worlds are tried in this order: output, legacy input, layer pixels, then layers lent
// through parameters.
HostWorld* FindWorld(FrameState* f, const PF_EffectWorld* w) {
  if (!w || !w->data) return nullptr;
  if (f->output && f->output->record()->data == w->data) return f->output.get();
  if (f->legacy_input.world && f->legacy_input.world->record()->data == w->data)
    return f->legacy_input.world.get();
  for (auto& [id, loan] : f->pixels_out)
    if (loan.world && loan.world->record()->data == w->data) return loan.world.get();
  for (auto& [rec, loan] : f->params_out)
    if (loan.world && loan.world->record()->data == w->data) return loan.world.get();
  return nullptr;
}

// Checks a lent world on its return: untouched pixels and guards.
void CheckReturned(CallScope* s, const Loan& loan, const std::string& what) {
  // An empty loan lent nothing, so there is nothing to check.
  if (!loan.world) return;
  std::string where = loan.world->OutsideDamage();
  // Overruns outside the buffer are reported before row padding. Either one is reported instead of
  // a changed hash, so each loan yields at most one violation.
  if (where.empty()) where = loan.world->PaddingDamage();
  if (!where.empty())
    Violation(s, what + ": bytes outside the world's pixels were overwritten: " + where);
  else if (loan.world->Hash() != loan.hash)
    Violation(s, what + ": the plug-in wrote into a layer lent for reading");
}

// --- Registration -----------------------------------------------------------

std::string Text(const A_u_char* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// Passed to PluginDataEntryFunction2; it stores one Registration per call. Null strings become
// empty.
A_Err RegisterCb(PF_PluginDataPtr inPtr, const A_u_char* name, const A_u_char* match_name,
                 const A_u_char* category, const A_u_char* entry_point_name, A_long kind,
                 A_long api_version_major, A_long api_version_minor, A_long reserved_info,
                 const A_u_char* support_url) {
  CallScope* s = Enter(nullptr, false, "registration callback");
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  // Setup passes the address of setup_token as the data pointer and as the scope's ref, so this
  // compares it against what was handed in.
  if (reinterpret_cast<void*>(inPtr) != reinterpret_cast<void*>(s->ref)) {
    Violation(s, "registration callback was passed a data pointer that is not the one handed in");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The call is counted only after the pointer check, and an injected error drops this
  // registration.
  if (PF_Err e = s->host->Count(Callback::kRegister)) return e;
  s->host->registrations.push_back(
      Registration{Text(name), Text(match_name), Text(category), Text(entry_point_name),
                   Text(support_url), kind, api_version_major, api_version_minor, reserved_info});
  return PF_Err_NONE;
}

// --- Interaction callbacks ---------------------------------------------------

PF_Err AddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def) {
  // The host keeps the definitions in defs; only the order of calls fixes each parameter's index.
  CallScope* s = Enter(ref, true, "add_param");
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl* h = s->host;
  if (!def) {
    Violation(s, "add_param was passed a null definition");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The index the next definition will get. For example, after two definitions it is 3, so
  // add_param must be passed -1 or 3.
  const int next = int(h->defs.size()) + 1;
  if (index != -1 && index != next) {
    Violation(s, "add_param index " + std::to_string(index) + " (expected -1 or " +
                     std::to_string(next) + ")");
    return PF_Err_INVALID_INDEX;
  }
  // An injected error returns before storing, so that parameter is not added.
  if (PF_Err e = h->Count(Callback::kAddParam)) return e;
  PF_ParamDef copy = *def;  // the host keeps its own copy
  // Forces the stored name to end inside the array, even if the plug-in filled it completely.
  copy.name[sizeof copy.name - 1] = '\0';
  h->defs.push_back(copy);
  return PF_Err_NONE;
}

// Parameter `index` at `frame`: values from the scene's tracks and constants
// (every type), and for a layer a world of its image lent through `loan`
// (null: the layer's record stays without pixels, as params[] of the
// per-frame render has it).
PF_ParamDef ParamAt(Host::Impl* h, const Scene& scene, int index, double frame, Loan* loan) {
  // Callers make sure Def(index) is non-null; ParamAt dereferences it without a check.
  const PF_ParamDef* def = h->Def(index);
  PF_ParamDef v = *def;
  if (loan) loan->index = index;
  auto track = scene.tracks.find(index);
  const bool set = track != scene.tracks.end() && !track->second.empty();
  switch (def->param_type) {
    case PF_Param_LAYER: {
      const A_long dephault = def->u.ld.dephault;
      // A layer record starts zeroed except for its default, so without a loan or an image it
      // holds no pixels.
      std::memset(&v.u.ld, 0, sizeof v.u.ld);
      v.u.ld.dephault = dephault;
      if (const Image* img = h->LayerImage(scene, index, frame); img && loan) {
        loan->world = h->MakeWorld(*img, scene.depth);
        loan->hash = loan->world->Hash();
        // Copying the lent world's record overwrites the whole layer record, so the default is put
        // back on the next line.
        v.u.ld = *loan->world->record();
        v.u.ld.dephault = dephault;
      }
      break;
    }
    case PF_Param_SLIDER:
      // A held value converted to A_long, which truncates: a key of 2.9 gives 2.
      if (set) v.u.sd.value = A_long(ValueAt(track->second, frame, false));
      break;
    case PF_Param_FLOAT_SLIDER:
      // Float sliders interpolate linearly between keys.
      if (set) v.u.fs_d.value = ValueAt(track->second, frame, true);
      break;
    default: {
      // Every other type goes through ParamValueAtRender: the keyed value when there is a track,
      // otherwise null, plus any constant and the layer's size.
      const double keyed = set ? ValueAt(track->second, frame, false) : 0;
      auto constant = scene.constants.find(index);
      ParamValueAtRender(&v, set ? &keyed : nullptr,
                         constant == scene.constants.end() ? nullptr : &constant->second,
                         scene.layer.width, scene.layer.height);
      break;
    }
  }
  return v;
}

// Fills the plug-in's record with parameter `index` at the given time and records the loan under
// the record's address. time_step is ignored.
PF_Err CheckoutParamWork(PF_ProgPtr ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                         A_u_long time_scale, PF_ParamDef* param) {
  (void)time_step;
  CallScope* s = Enter(ref, true, "checkout_param");
  if (!s || !NeedFrame(s, "checkout_param")) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl* h = s->host;
  FrameState* f = s->frame;
  // These are checked before the index and before counting, so a malformed call neither counts nor
  // triggers an injected error.
  if (!param || time_scale == 0) {
    Violation(s, "checkout_param was passed a null record or a zero time scale");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_ParamDef* def = h->Def(index);
  if (!def) {
    Violation(s, "checkout_param index " + std::to_string(index) + " out of range 0.." +
                     std::to_string(h->defs.size()));
    return PF_Err_INVALID_INDEX;
  }
  if (PF_Err e = h->Count(Callback::kCheckoutParam)) return e;
  // A value parameter's record holds nothing of the host's: effects reuse
  // it without checking it in, as hosts allow. A lent layer must come back.
  if (auto held = f->params_out.find(param); held != f->params_out.end()) {
    if (held->second.world)
      Violation(s, "checkout_param into a record still holding a layer (index " +
                       std::to_string(held->second.index) + ")");
    else
      f->params_out.erase(held);
  }

  Loan loan;
  const PF_ParamDef v =
      ParamAt(h, *f->scene, index, FrameOfTime(*f->scene, what_time, time_scale), &loan);
  *param = v;
  f->params_out[param] = std::move(loan);
  // Every successful checkout is listed, value parameters included.
  f->result->checked_out.push_back(index);
  return PF_Err_NONE;
}

// Checks in a record that checkout_param filled; a lent layer is checked for writes and overruns.
PF_Err CheckinParam(PF_ProgPtr ref, PF_ParamDef* param) {
  CallScope* s = Enter(ref, true, "checkin_param");
  if (!s || !NeedFrame(s, "checkin_param")) return PF_Err_BAD_CALLBACK_PARAM;
  FrameState* f = s->frame;
  if (!param) {
    Violation(s, "checkin_param was passed a null record");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Counted before the lookup. An injected error is returned only after the bookkeeping below, so
  // the record is still checked in.
  const PF_Err fault = s->host->Count(Callback::kCheckinParam);
  auto it = f->params_out.find(param);
  if (it == f->params_out.end()) {
    // A record that a failed checkout left zero is handed back as it is.
    if (AllZero(param, sizeof *param)) {
      // Reported as index -1, since a zeroed record names no parameter.
      f->result->checked_in.push_back(-1);
      return fault;
    }
    Violation(s, "checkin_param of a record that is not checked out (index " +
                     std::to_string(param->uu.id) + ")");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  CheckReturned(s, it->second, "parameter " + std::to_string(it->second.index));
  f->result->checked_in.push_back(it->second.index);
  f->params_out.erase(it);  // frees a lent layer: later use shows under a sanitizer
  return fault;
}

// --- Utility callbacks ---------------------------------------------------------

PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_rect,
            PF_Rect* dst_rect) {
  // Copies between worlds this host lent for the current frame, clipping each rect to its own
  // world.
  CallScope* s = Enter(ref, true, "copy");
  if (!s || !NeedFrame(s, "copy")) return PF_Err_BAD_CALLBACK_PARAM;
  HostWorld* from = FindWorld(s->frame, src);
  HostWorld* to = FindWorld(s->frame, dst);
  // At least one world is not a loan of this frame.
  if (!from || !to) {
    // Worlds the effect made through the world suites are copied there.
    if ((from || (src && src->data && HostWorld::Containing(src->data))) &&
        (to || (dst && dst->data && HostWorld::Containing(dst->data)))) {
      if (PF_Err e = s->host->Count(Callback::kCopy)) return e;
      return CopyWorlds(ref, src, dst, src_rect, dst_rect);
    }
    Violation(s, "copy between worlds that are not lent by this host");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The read-only check applies only when both worlds are loans.
  if (!(to->record()->world_flags & PF_WorldFlag_WRITEABLE)) {
    Violation(s, "copy into a world lent for reading");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (PF_Err e = s->host->Count(Callback::kCopy)) return e;
  // A null rect means the whole world. Each rect is clipped to its own world, and the copy size is
  // the smaller of the two. For example src_rect {0,0,100,50} from a 100x50 world into a whole
  // 80x80 destination copies 80x50 pixels.
  const PF_LRect sr =
      Intersect(src_rect ? *src_rect : PF_LRect{0, 0, from->width(), from->height()},
                PF_LRect{0, 0, from->width(), from->height()});
  const PF_LRect dr = Intersect(dst_rect ? *dst_rect : PF_LRect{0, 0, to->width(), to->height()},
                                PF_LRect{0, 0, to->width(), to->height()});
  const std::int32_t w = std::min(sr.right - sr.left, dr.right - dr.left);
  const std::int32_t hgt = std::min(sr.bottom - sr.top, dr.bottom - dr.top);
  const int bpp = BytesPerPixel(to->depth());
  // This check comes after counting, so a refused copy still counts as a call.
  if (from->depth() != to->depth()) {
    Violation(s, "copy between worlds of different depths");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // memmove allows source and destination to be the same world with overlapping rows.
  for (std::int32_t y = 0; y < hgt; ++y)
    std::memmove(to->row(dr.top + y) + std::size_t(dr.left) * bpp,
                 from->row(sr.top + y) + std::size_t(sr.left) * bpp, std::size_t(w) * bpp);
  return PF_Err_NONE;
}

// --- Smart pre-render and render ---------------------------------------------------

PF_Err CheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                     const PF_RenderRequest* req, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_CheckoutResult* result) {
  (void)time_step;
  // Records a layer checkout for SMART_RENDER and fills in what the checkout will cover.
  CallScope* s = Enter(ref, true, "checkout_layer");
  if (!s || !NeedFrame(s, "checkout_layer")) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl* h = s->host;
  if (!req || !result || time_scale == 0) {
    Violation(s, "checkout_layer was passed a null request or result, or a zero time scale");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_ParamDef* def = h->Def(index);
  if (!def || def->param_type != PF_Param_LAYER) {
    Violation(s, "checkout_layer index " + std::to_string(index) + " is not a layer parameter");
    return PF_Err_INVALID_INDEX;
  }
  if (PF_Err e = h->Count(Callback::kCheckoutLayer)) return e;
  FrameState* f = s->frame;
  const double frame = FrameOfTime(*f->scene, what_time, time_scale);
  // With no image, the result stays zeroed apart from par, so result_rect is empty and pixels
  // checked out for this id are null.
  std::memset(result, 0, sizeof *result);
  result->par = PF_RationalScale{1, 1};
  if (const Image* img = h->LayerImage(*f->scene, index, frame)) {
    // The part requested, within the layer; an empty request reports the
    // layer's extent and renders nothing.
    const PF_LRect bounds{0, 0, img->width, img->height};
    // For example a request of {-10,0,50,50} on a 40x30 layer gives {0,0,40,30}. A request wholly
    // outside the layer gives {0,0,0,0}.
    result->result_rect = Intersect(req->rect, bounds);
    result->max_result_rect = bounds;
    result->ref_width = img->width;
    result->ref_height = img->height;
  }
  // A checkout id used again overwrites the earlier layer for that id.
  f->layer_ids[checkout_id] = LayerCheckout{index, frame, result->result_rect};
  return PF_Err_NONE;
}

// Lends the pixels that pre-render's checkout with this id covered, as a world placed at that
// rect's origin.
PF_Err CheckoutLayerPixelsWork(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels) {
  CallScope* s = Enter(ref, true, "checkout_layer_pixels");
  if (!s || !NeedFrame(s, "checkout_layer_pixels")) return PF_Err_BAD_CALLBACK_PARAM;
  FrameState* f = s->frame;
  if (!pixels) {
    Violation(s, "checkout_layer_pixels was passed a null world pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  auto id = f->layer_ids.find(checkout_id);
  if (id == f->layer_ids.end()) {
    Violation(s, "checkout_layer_pixels of checkout id " + std::to_string(checkout_id) +
                     ", which pre-render did not check out");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Counted only after the id is known to come from pre-render.
  if (PF_Err e = s->host->Count(Callback::kCheckoutLayerPixels)) return e;
  if (f->pixels_out.count(checkout_id)) {
    Violation(s, "checkout_layer_pixels of checkout id " + std::to_string(checkout_id) +
                     " twice without check-in");
    // A second checkout without check-in returns the first world again rather than lending
    // another, so there is still only one loan to check in.
    Loan& loan = f->pixels_out[checkout_id];
    *pixels = loan.world ? loan.world->record() : nullptr;
    return PF_Err_NONE;
  }
  // The loan is recorded even when no pixels are lent, so checkin_layer_pixels must still follow;
  // layer_pixels_out counts these recorded loans.
  Loan loan;
  const LayerCheckout& layer = id->second;
  loan.index = layer.index;
  *pixels = nullptr;
  // The pixels of what pre-render's checkout covered; none for an empty one.
  const Image* img = s->host->LayerImage(*f->scene, layer.index, layer.frame);
  if (img && !IsEmpty(layer.rect)) {
    loan.world = s->host->MakeWorld(*img, f->scene->depth, layer.rect);
    loan.hash = loan.world->Hash();
    *pixels = loan.world->record();
  }
  f->pixels_out[checkout_id] = std::move(loan);
  ++f->result->layer_pixels_out;
  return PF_Err_NONE;
}

// Ends a pixel loan, checks it for writes and overruns and frees its world.
PF_Err CheckinLayerPixels(PF_ProgPtr ref, A_long checkout_id) {
  CallScope* s = Enter(ref, true, "checkin_layer_pixels");
  if (!s || !NeedFrame(s, "checkin_layer_pixels")) return PF_Err_BAD_CALLBACK_PARAM;
  FrameState* f = s->frame;
  // Counted before the lookup. An injected error is returned after the check-in is done, so the
  // loan is still released.
  const PF_Err fault = s->host->Count(Callback::kCheckinLayerPixels);
  auto it = f->pixels_out.find(checkout_id);
  if (it == f->pixels_out.end()) {
    Violation(s, "checkin_layer_pixels of checkout id " + std::to_string(checkout_id) +
                     ", which is not checked out");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  CheckReturned(s, it->second, "layer of checkout id " + std::to_string(checkout_id));
  f->pixels_out.erase(it);
  ++f->result->layer_pixels_in;
  return fault;
}

// Lends the frame's output world, sized to the result_rect from pre-render.
PF_Err CheckoutOutputWork(PF_ProgPtr ref, PF_EffectWorld** output) {
  CallScope* s = Enter(ref, true, "checkout_output");
  if (!s || !NeedFrame(s, "checkout_output")) return PF_Err_BAD_CALLBACK_PARAM;
  if (!output) {
    Violation(s, "checkout_output was passed a null world pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (PF_Err e = s->host->Count(Callback::kCheckoutOutput)) return e;
  FrameState* f = s->frame;
  const PF_LRect& r = f->result_rect;
  // Made once per frame; later calls return the same world. For example a result_rect of
  // {10,20,110,70} gives a 100x50 world with origin (10, 20).
  if (!f->output && !IsEmpty(r)) {
    f->output =
        std::make_unique<HostWorld>(r.right - r.left, r.bottom - r.top, f->scene->depth, true);
    f->output->record()->origin_x = r.left;
    f->output->record()->origin_y = r.top;
  }
  *output = f->output ? f->output->record() : nullptr;
  return PF_Err_NONE;
}

// The callbacks that allocate worlds: memory running out is answered with
// PF_Err_OUT_OF_MEMORY instead of an exception thrown through the plug-in's
// frames (which a plug-in written in C cannot unwind).
PF_Err CheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_ParamDef* param) {
  // bad_alloc from making a world becomes an error code here, before it can cross the plug-in's
  // frames.
  try {
    return CheckoutParamWork(ref, index, what_time, time_step, time_scale, param);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
}
PF_Err CheckoutLayerPixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels) {
  try {
    return CheckoutLayerPixelsWork(ref, checkout_id, pixels);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
}
PF_Err CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
  try {
    return CheckoutOutputWork(ref, output);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

// --- Suites --------------------------------------------------------------------------

SPErr AcquireSuite(const char* name, std::int32_t version, const void** suite);
// Forward declarations, because the suite tables below hold these functions and the functions in
// turn use those tables.
SPErr ReleaseSuite(const char* name, std::int32_t version);
PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format);

// iterate_generic runs on the pool of the host whose call is in progress on
// the calling thread, and reports to that call.
const IterateSuiteHooks kIterateHooks = {
    [] { return t_scope != nullptr ? t_scope->host->Pool() : nullptr; },
    [](const char* text) {
      // Text reported while no call of ours is in progress on this thread is dropped.
      if (t_scope != nullptr) Violation(t_scope, text);
    }};

// Only acquire and release are filled in; the remaining entries are null.
SPBasicSuite g_basic_suite = {AcquireSuite, ReleaseSuite, nullptr, nullptr,
                              nullptr,      nullptr,      nullptr};
// Copies the shared world suite table and replaces one entry. It relies on FindSuite returning the
// table for the world suite version 2.
PF_WorldSuite2Full MakeWorldSuite() {
  PF_WorldSuite2Full w = *static_cast<const PF_WorldSuite2Full*>(FindSuite(kPFWorldSuite, 2));
  w.PF_GetPixelFormat = GetPixelFormat;  // with the host's checks and fault injection
  return w;
}
const PF_WorldSuite2Full g_world_suite = MakeWorldSuite();

// Serves a suite by name and version, or reports it as missing.
SPErr AcquireSuite(const char* name, std::int32_t version, const void** suite) {
  CallScope* s = Enter(nullptr, false, "AcquireSuite");
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  if (!name || !suite) {
    Violation(s, "AcquireSuite was passed a null name or suite pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Counted after the null checks. An injected error returns before *suite is written.
  if (PF_Err e = s->host->Count(Callback::kAcquireSuite)) return e;
  // Lookup order: the host's world suite, the basic suite, the iterate suites wrapped by
  // Iterate8Suite, other suite tables, opaque stubs, and otherwise not found.
  if (std::strcmp(name, kPFWorldSuite) == 0 && version == kPFWorldSuiteVersion2) {
    *suite = &g_world_suite;
  } else if (std::strcmp(name, kSPBasicSuite) == 0 && version == kSPBasicSuiteVersion) {
    *suite = &g_basic_suite;
  } else if (const void* iterate = IterateSuite(kIterateHooks, name, version)) {
    *suite = Iterate8Suite(static_cast<const PF_Iterate8Suite2*>(iterate));
  } else if (const void* table = FindSuite(name, version)) {
    *suite = table;
  } else if (const void* opaque = FindOpaqueSuite(name, version)) {
    *suite = opaque;  // served, but not implemented: each call is reported
    // Recorded as not served but stubbed. It counts as acquired, so it must be released like any
    // other suite.
    s->host->AskedSuite(name, version, false, true);
    ++s->suites;
    return PF_Err_NONE;
  } else {
    *suite = nullptr;
    s->host->AskedSuite(name, version, false);
    s->host->MissingSuite(name, version);
    // *suite is set to null and the suites counter is left unchanged, so the plug-in must not
    // release a suite it failed to get.
    return kSuiteNotFound;
  }
  s->host->AskedSuite(name, version, true);
  ++s->suites;
  return PF_Err_NONE;
}

// Balances AcquireSuite by count only, never by name; version is ignored.
SPErr ReleaseSuite(const char* name, std::int32_t version) {
  (void)version;
  CallScope* s = Enter(nullptr, false, "ReleaseSuite");
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Err fault = s->host->Count(Callback::kReleaseSuite);
  // Releasing suite B after acquiring suite A balances. Releasing with nothing acquired is
  // reported, and the count goes back to 0, so later acquires are counted from zero.
  if (--s->suites < 0) {
    Violation(
        s, std::string("ReleaseSuite of ") + (name ? name : "(null)") + " that was not acquired");
    s->suites = 0;
  }
  return fault;
}

// Answers the pixel format of a world the plug-in asks about.
PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
  CallScope* s = Enter(nullptr, false, "PF_GetPixelFormat");
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  if (!world || !format) {
    Violation(s, "PF_GetPixelFormat was passed a null world or format");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (PF_Err e = s->host->Count(Callback::kGetPixelFormat)) return e;
  // A world made by this host has its own depth (the effect may make worlds
  // of any depth); a world without pixels has the render's.
  if (const HostWorld* w = world->data ? HostWorld::Containing(world->data) : nullptr) {
    *format = PixelFormatOf(w->depth());
    return PF_Err_NONE;
  }
  // A world with no pixels answers the render's depth only during a frame. Pixels not made here,
  // or a null world outside a frame, are refused.
  if (world->data || !s->frame) {
    Violation(s, "PF_GetPixelFormat of a world not made by this host");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *format = PixelFormatOf(s->frame->scene->depth);
  return PF_Err_NONE;
}

// Zeroed first, so any entry the fills leave unset is null. copy and iterate_generic are then
// replaced by the host's checked versions. It relies on IterateSuite serving iterate8 version 2.
PF_UtilCallbacks MakeUtils() {
  PF_UtilCallbacks u;
  std::memset(&u, 0, sizeof u);
  FillUtilCallbacks(&u);
  u.copy = Copy;
  u.iterate_generic = reinterpret_cast<PF_OpaqueFunc>(
      static_cast<const PF_Iterate8Suite2*>(IterateSuite(kIterateHooks, kPFIterate8Suite, 2))
          ->iterate_generic);
  return u;
}
const PF_UtilCallbacks g_utils = MakeUtils();

// The records every command receives.
void InitInData(PF_InData* in, PF_ProgPtr ref, A_long num_params) {
  // Every field not set below stays zero. Callers then set the time, size and data handles each
  // command needs.
  std::memset(in, 0, sizeof *in);
  in->inter.checkout_param = CheckoutParam;
  in->inter.checkin_param = CheckinParam;
  in->inter.add_param = AddParam;
  FillInteractCallbacks(&in->inter);
  in->utils = const_cast<PF_UtilCallbacks*>(&g_utils);
  in->effect_ref = ref;
  in->quality = 1;  // high
  in->version = PF_SpecVersion{13, 28};
  in->appl_id = A_AppID(ostra::pipl::FourCC("FXTC"));
  in->num_params = num_params;
  in->time_step = 1;
  in->local_time_step = 1;
  in->time_scale = kTimeScale;
  in->downsample_x = in->downsample_y = in->pixel_aspect_ratio = PF_RationalScale{1, 1};
  // The same basic suite that AcquireSuite and the data entry function receive.
  in->pica_basicP = &g_basic_suite;
}

}  // namespace

// Runs one command under a crash guard and the given scope, and turns returned errors and
// exceptions into a code and a text in *failed.
PF_Err Host::Impl::Call(CallScope* scope, PF_Cmd cmd, PF_InData* in, PF_OutData* out,
                        PF_ParamDef** params, PF_LayerDef* output, void* extra,
                        std::string* failed) {
  PF_Err err = PF_Err_NONE;
  // For example "PF_Cmd_GLOBAL_SETUP". Longer command names are cut at 63 characters.
  char what[64];
  std::snprintf(what, sizeof what, "PF_Cmd_%s", scope->command);
  // The guard is made before the plug-in is entered and lives until Call returns. A fault inside
  // the command ends the process with kCrashExitRunning, naming the command.
  const CrashGuard guard(what, &plugin->module_range(), kCrashExitRunning);
  // t_scope is set only around the entry point, so callbacks are served only while the command
  // runs.
  t_scope = scope;
  try {
    err = plugin->effect_main()(cmd, in, out, params, output, extra);
    // *failed is written only on an error, so a caller's earlier text remains otherwise.
    if (err != PF_Err_NONE)
      *failed = std::string(scope->command) + " returned error " + std::to_string(err);
  } catch (A_long e) {
    // A thrown A_long is taken as the error code it carries.
    err = e;
    *failed = std::string(scope->command) + " threw error " + std::to_string(e);
  } catch (const std::exception& e) {
    err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    *failed = std::string(scope->command) + " threw an exception: " + e.what();
  } catch (...) {
    err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    *failed = std::string(scope->command) + " threw an exception";
  }
  // Cleared on every path that returns from the entry point, so later callbacks on this thread
  // count as stray.
  t_scope = nullptr;
  // Suite violations recorded while no scope was set are attributed to this call.
  for (auto& v : TakeStraySuiteViolations()) Violation(scope, v);
  if (scope->suites != 0)
    Violation(scope, std::to_string(scope->suites) + " suite(s) acquired and not released");
  return err;
}

// --- Hooks of the suites ---------------------------------------------------------------

void SuiteViolation(const std::string& text) {
  // With no call in progress on this thread, the text is kept as a stray; the next Call to end
  // collects it.
  if (t_scope)
    Violation(t_scope, text);
  else
    AddStraySuiteViolation(text);
}

// A call into a suite this host only stubs: a warning, once per text.
void OpaqueSuiteCalled(const std::string& text) {
  // Repeated calls into stub suites produce one warning per text, through Warn.
  Host::Impl* h = t_scope ? t_scope->host : nullptr;
  if (!h) return AddStraySuiteViolation(text);
  h->Warn(text);
}

const char* CurrentCommandName() { return t_scope ? t_scope->command : "no command"; }

// Null during start-up, finish and outside any call; otherwise unique to each frame, so suites can
// tell concurrent frames apart.
const void* CurrentFrameToken() { return t_scope ? t_scope->frame : nullptr; }

RenderPool* CurrentRenderPool() { return t_scope ? t_scope->host->Pool() : nullptr; }

// Read without the lock; it changes only in Setup and Finish.
PF_Handle CurrentSequenceData() { return t_scope ? t_scope->host->sequence_data : nullptr; }

// --- Host ------------------------------------------------------------------------------

const char* CallbackName(Callback c) { return kCallbackNames[std::size_t(c)]; }

// Exact, case-sensitive match against kCallbackNames. *out is left untouched when no name matches.
bool ParseCallback(std::string_view name, Callback* out) {
  for (std::size_t i = 0; i < std::size(kCallbackNames); ++i)
    if (name == kCallbackNames[i]) {
      *out = Callback(i);
      return true;
    }
  return false;
}

// Keys are taken in order of frame. Before the first key the first value holds, and after the last
// key the last value holds. For example, with keys (0, 10) and (10, 20) at frame 4, the held value
// is 10 and the interpolated value is 14. At frame 10 the loop finds no later key and returns the
// last value, 20.
double ValueAt(const Track& track, double frame, bool interpolate) {
  if (track.empty()) return 0;
  if (frame <= track.front().frame) return track.front().value;
  for (std::size_t i = 1; i < track.size(); ++i) {
    const Key& a = track[i - 1];
    const Key& b = track[i];
    if (frame < b.frame) {
      if (!interpolate) return a.value;
      return a.value + (b.value - a.value) * (frame - a.frame) / (b.frame - a.frame);
    }
  }
  return track.back().value;
}

// Parameter 0 is defined here, so Def(0) and LayerImage(0) work even before Setup.
Host::Host(std::unique_ptr<Plugin> plugin) : impl_(std::make_unique<Impl>()) {
  impl_->plugin = std::move(plugin);
  impl_->input_def.param_type = PF_Param_LAYER;
  impl_->input_def.u.ld.dephault = PF_LayerDefault_MYSELF;
}
Host::~Host() {
  // GLOBAL_SETDOWN is owed only once GLOBAL_SETUP has succeeded.
  if (impl_->set_up && !impl_->finished) Finish();
}

const Plugin& Host::plugin() const { return *impl_->plugin; }
void Host::AddFault(const Fault& fault) { impl_->faults.push_back(fault); }
const std::string& Host::setup_failed() const { return impl_->setup_failed; }
const std::vector<Registration>& Host::registrations() const { return impl_->registrations; }
const PF_OutData& Host::global_out() const { return impl_->global_out; }
const std::vector<PF_ParamDef>& Host::params() const { return impl_->defs; }
A_long Host::num_params() const { return impl_->num_params; }
std::vector<std::string> Host::warnings() const { return impl_->warnings; }
// An atomic load; it may change during a render on other threads.
int Host::CallCount(Callback c) const { return impl_->counts[std::size_t(c)]; }

std::vector<Host::SuiteAsked> Host::suites_asked() const {
  std::lock_guard<std::mutex> lock(impl_->suites_mutex);
  return impl_->suites_asked;
}

std::vector<std::pair<std::string, int>> Host::missing_suites() const {
  std::lock_guard<std::mutex> lock(impl_->suites_mutex);
  return impl_->missing_suites;
}

// The listener runs on whichever thread asked for the suite, while suites_mutex is held.
void Host::OnMissingSuite(std::function<void(const std::string& name, int version)> listener) {
  std::lock_guard<std::mutex> lock(impl_->suites_mutex);
  impl_->on_missing_suite = std::move(listener);
}

// For example name "X" and version 2 give: the effect asked for "X" version 2, which this host
// does not provide.
std::string MissingSuiteText(const std::string& name, int version) {
  return "the effect asked for \"" + name + "\" version " + std::to_string(version) +
         ", which this host does not provide";
}

std::vector<std::string> Host::violations() const {
  std::vector<std::string> v = impl_->violations;
  // The stray count is process-wide, so strays made during this host's life by other code are
  // counted too. For example a baseline of 3 and a current count of 5 add "2 callback(s) made
  // outside any command".
  if (int n = g_stray_calls.load() - impl_->stray_calls_before)
    v.push_back(std::to_string(n) + " callback(s) made outside any command");
  return v;
}

// Returns the 1-based index of the first definition whose name equals `name`, or -1 when none
// does.
int Host::FindParam(std::string_view name) const {
  for (std::size_t i = 0; i < impl_->defs.size(); ++i)
    if (name == impl_->defs[i].name) return int(i) + 1;
  return -1;
}

// Runs each start-up step in turn, and stops at the first error with its text in setup_failed.
PF_Err Host::Setup() {
  Impl& h = *impl_;
  const auto& pipl = h.plugin->properties();
  CallScope scope;
  scope.host = &h;
  // The address of setup_token is unique to this host and stays the same through start-up and
  // Finish, so it serves as both effect_ref and the registration data pointer.
  scope.ref = reinterpret_cast<PF_ProgPtr>(&h.setup_token);
  scope.violations = &h.violations;

  if (!h.plugin->effect_main()) {
    h.setup_failed = "the plug-in's code is not loaded";
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }

  // Registration: the plug-in may describe itself through the callback, when
  // it exports the function (it is optional).
  scope.command = "PluginDataEntryFunction2";
  PF_Err err = PF_Err_NONE;
  if (h.plugin->data_entry()) {
    // This guard and t_scope are set here by hand, because Call needs a PF_InData that
    // registration does not use.
    const CrashGuard guard(scope.command, &h.plugin->module_range(), kCrashExitRunning);
    t_scope = &scope;
    try {
      err = h.plugin->data_entry()(reinterpret_cast<PF_PluginDataPtr>(scope.ref), RegisterCb,
                                   &g_basic_suite, "fxhost", "1.0");
    } catch (...) {
      err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    t_scope = nullptr;
  }
  if (err != PF_Err_NONE) {
    h.setup_failed = "PluginDataEntryFunction2 returned error " + std::to_string(err);
    return err;
  }

  PF_InData in;
  // num_params is 1 until PARAMS_SETUP says otherwise; params[] holds only the effect's own layer.
  InitInData(&in, scope.ref, 1);
  PF_ParamDef* params[1] = {&h.input_def};

  scope.command = "GLOBAL_SETUP";
  // Zeroed so the flags compared below are only what the plug-in set.
  std::memset(&h.global_out, 0, sizeof h.global_out);
  err = h.Call(&scope, PF_Cmd_GLOBAL_SETUP, &in, &h.global_out, params, nullptr, nullptr,
               &h.setup_failed);
  // A failed GLOBAL_SETUP leaves set_up false, so no GLOBAL_SETDOWN is ever sent.
  if (err != PF_Err_NONE) return err;
  // Each mismatch with the PiPL becomes a warning, never an error.
  auto check = [&](const char* field, std::uint32_t got, const char* key, std::uint32_t want) {
    if (got != want)
      h.warnings.push_back(std::string("GLOBAL_SETUP: ") + field + " " + Hex(got) +
                           " disagrees with the PiPL's " + key + " " + Hex(want));
  };
  h.global_data = h.global_out.global_data;
  // Every later command of start-up receives the global data.
  in.global_data = h.global_data;
  // From here on, even if PARAMS_SETUP or SEQUENCE_SETUP fails, the destructor will call Finish.
  h.set_up = true;  // from here on, GLOBAL_SETDOWN is owed
  check("my_version", h.global_out.my_version, "eVER", pipl.version);
  check("out_flags", h.global_out.out_flags, "eGLO", pipl.global_outflags);
  check("out_flags2", h.global_out.out_flags2, "eGL2", pipl.global_outflags2);
  if (!(h.global_out.out_flags2 & PF_OutFlag2_SUPPORTS_SMART_RENDER))
    h.warnings.push_back("GLOBAL_SETUP: the effect does not declare smart rendering");

  scope.command = "PARAMS_SETUP";
  PF_OutData out;
  std::memset(&out, 0, sizeof out);
  err = h.Call(&scope, PF_Cmd_PARAMS_SETUP, &in, &out, params, nullptr, nullptr, &h.setup_failed);
  if (err != PF_Err_NONE) return err;
  // The plug-in's count is used as it stands, even when it disagrees with the definitions.
  h.num_params = out.num_params;
  // The count includes parameter 0. For example, three added definitions should give num_params 4.
  if (out.num_params != A_long(h.defs.size()) + 1)
    h.warnings.push_back("PARAMS_SETUP: num_params is " + std::to_string(out.num_params) + " but " +
                         std::to_string(h.defs.size()) +
                         " parameters were added (expected that + 1)");
  for (std::size_t i = 0; i < h.defs.size(); ++i) {
    const PF_ParamDef& d = h.defs[i];
    const std::string which =
        "PARAMS_SETUP: parameter " + std::to_string(i + 1) + " (" + d.name + ")";
    if (d.param_type == PF_Param_SLIDER && d.u.sd.value != d.u.sd.dephault)
      h.warnings.push_back(which + ": value and default disagree");
    // The value is rounded to float before comparing, so a value of 0.1 and a default of 0.1f
    // agree.
    if (d.param_type == PF_Param_FLOAT_SLIDER && float(d.u.fs_d.value) != d.u.fs_d.dephault)
      h.warnings.push_back(which + ": value and default disagree");
  }
  // Every pair is compared, so three parameters sharing one ID give three warnings. Definitions
  // that all leave the ID at zero are reported as sharing it.
  for (std::size_t i = 0; i < h.defs.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (h.defs[i].uu.id == h.defs[j].uu.id)
        h.warnings.push_back("PARAMS_SETUP: parameters " + std::to_string(j + 1) + " and " +
                             std::to_string(i + 1) + " share the ID " +
                             std::to_string(h.defs[i].uu.id));

  // One instance of the effect: its sequence data lives until Finish.
  scope.command = "SEQUENCE_SETUP";
  // From this command on, the plug-in sees the parameter count it reported.
  in.num_params = h.num_params;
  std::memset(&out, 0, sizeof out);
  err = h.Call(&scope, PF_Cmd_SEQUENCE_SETUP, &in, &out, params, nullptr, nullptr, &h.setup_failed);
  // Kept even when SEQUENCE_SETUP fails, so Finish can still hand it to SEQUENCE_SETDOWN.
  h.sequence_data = out.sequence_data;
  return err;
}

// Sends SEQUENCE_SETDOWN and GLOBAL_SETDOWN, then disposes of and reports what the plug-in left
// behind.
PF_Err Host::Finish() {
  Impl& h = *impl_;
  if (!h.set_up || h.finished) return PF_Err_NONE;
  // Set before calling the plug-in, so a second Finish, including the destructor's, returns at
  // once.
  h.finished = true;
  CallScope scope;
  scope.host = &h;
  scope.ref = reinterpret_cast<PF_ProgPtr>(&h.setup_token);
  scope.violations = &h.violations;
  PF_InData in;
  InitInData(&in, scope.ref, h.num_params);
  in.global_data = h.global_data;
  in.sequence_data = h.sequence_data;
  PF_ParamDef* params[1] = {&h.input_def};
  PF_OutData out;
  std::memset(&out, 0, sizeof out);
  std::string failed;
  // Kept so that handles the plug-in left live after its set-downs can be found below.
  const PF_Handle sequence_data = h.sequence_data, global_data = h.global_data;
  scope.command = "SEQUENCE_SETDOWN";
  PF_Err err =
      h.Call(&scope, PF_Cmd_SEQUENCE_SETDOWN, &in, &out, params, nullptr, nullptr, &failed);
  // GLOBAL_SETDOWN runs with no sequence data, and the host no longer holds it.
  h.sequence_data = in.sequence_data = nullptr;
  std::memset(&out, 0, sizeof out);
  scope.command = "GLOBAL_SETDOWN";
  const PF_Err err2 =
      h.Call(&scope, PF_Cmd_GLOBAL_SETDOWN, &in, &out, params, nullptr, nullptr, &failed);
  // The first error stands. GLOBAL_SETDOWN is sent even after SEQUENCE_SETDOWN fails.
  if (err == PF_Err_NONE) err = err2;
  if (err != PF_Err_NONE) h.setup_failed = failed;
  h.global_data = nullptr;
  // The defaults of arbitrary-data controls were handed to the host.
  for (PF_ParamDef& d : h.defs)
    if (d.param_type == PF_Param_ARBITRARY_DATA) {
      auto& arb = reinterpret_cast<PF_ArbitraryDef&>(d.u);
      // Disposed only if still live; afterwards both the default and the value are cleared, so the
      // definitions hold no handles.
      if (arb.dephault && IsLiveHandle(arb.dephault))
        static_cast<const PF_HandleSuite1*>(FindSuite(kPFHandleSuite, 2))
            ->host_dispose_handle(arb.dephault);
      arb.dephault = arb.value = nullptr;
    }
  scope.command = "after GLOBAL_SETDOWN";
  // Some effects leave their sequence or global data for the host to free:
  // noted, and freed; any other handle left is a leak.
  for (auto [handle, what] : {std::pair{sequence_data, "sequence"}, {global_data, "global"}})
    if (handle && IsLiveHandle(handle)) {
      h.warnings.push_back(std::string("the effect left its ") + what +
                           " data for the host to free");
      static_cast<const PF_HandleSuite1*>(FindSuite(kPFHandleSuite, 2))
          ->host_dispose_handle(handle);
    }
  // Counted before FreeAllHandlesAndWorlds, so the counts show only what the effect itself left
  // undisposed.
  if (const std::size_t n = LiveHandleCount())
    Violation(&scope, std::to_string(n) + " handle(s) the effect made were never disposed (" +
                          LiveHandleSizes() + ")");
  if (const std::size_t n = LiveWorldCount())
    Violation(&scope, std::to_string(n) + " world(s) the effect made were never disposed");
  FreeAllHandlesAndWorlds();
  return err;
}

// False before Setup, since global_out is zeroed until GLOBAL_SETUP fills it.
bool Host::smart_rendering() const {
  return (impl_->global_out.out_flags2 & PF_OutFlag2_SUPPORTS_SMART_RENDER) != 0;
}

// A scene may force a protocol; kAuto follows the effect's smart-rendering flag.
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
  // These cases are refused without calling the plug-in; RENDER is named as the command that
  // failed.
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
  std::vector<PF_ParamDef> defs(std::size_t(std::max<A_long>(h.num_params, 1)));
  std::vector<PF_ParamDef*> params(defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i) {
    params[i] = &defs[i];
    // Only params[0] gets a loan. Other layer parameters come without pixels, as the comment on
    // ParamAt describes.
    if (i == 0 || h.Def(int(i)))
      defs[i] =
          ParamAt(&h, scene, int(i), double(state.frame), i == 0 ? &state.legacy_input : nullptr);
  }
  // The output always covers the whole layer, with origin (0, 0).
  state.output = std::make_unique<HostWorld>(layer.right, layer.bottom, scene.depth, true);
  result.rect = layer;
  PF_LayerDef* output = state.output->record();
  scope.command = "FRAME_SETUP";
  result.err =
      h.Call(&scope, PF_Cmd_FRAME_SETUP, &in, &out, params.data(), output, nullptr, &result.failed);
  if (result.err == PF_Err_NONE) {
    // out.frame_data is what FRAME_SETUP set, since `out` is not cleared between these commands.
    in.frame_data = out.frame_data;  // what set-up made, for the render and set-down
    scope.command = "RENDER";
    result.err =
        h.Call(&scope, PF_Cmd_RENDER, &in, &out, params.data(), output, nullptr, &result.failed);
    // Set-down follows a set-up that succeeded; the first error stands.
    scope.command = "FRAME_SETDOWN";
    std::string failed;
    const PF_Err down =
        h.Call(&scope, PF_Cmd_FRAME_SETDOWN, &in, &out, params.data(), output, nullptr, &failed);
    // An error from RENDER stands over one from set-down; set-down's text is used only when RENDER
    // succeeded.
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
  // Without a region, the request covers the whole layer.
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
  result.err =
      h.Call(&scope, PF_Cmd_SMART_PRE_RENDER, &in, &out, nullptr, nullptr, &pre, &result.failed);
  if (result.err == PF_Err_NONE) {
    // Stored even when empty, so a later checkout_output call gets a null world.
    state.result_rect = pre_out.result_rect;
    result.rect = IsEmpty(pre_out.result_rect) ? PF_LRect{} : pre_out.result_rect;
    result.max_rect = pre_out.max_result_rect;
    // An empty result_rect skips the containment check. For example {0,0,50,50} inside max
    // {0,0,40,40} is reported, because the intersection {0,0,40,40} differs.
    if (!IsEmpty(pre_out.result_rect) &&
        !SameRect(Intersect(pre_out.result_rect, pre_out.max_result_rect), pre_out.result_rect))
      Violation(&scope, "result_rect " + RectText(pre_out.result_rect) +
                            " is not inside max_result_rect " + RectText(pre_out.max_result_rect));
  }
  // Nothing to render for an empty result: a host skips the render then.
  if (result.err == PF_Err_NONE && !IsEmpty(pre_out.result_rect)) {
    PF_SmartRenderInput sr_in;
    std::memset(&sr_in, 0, sizeof sr_in);
    sr_in.output_request = request;
    sr_in.bitdepth = bitdepth;
    sr_in.pre_render_data = pre_out.pre_render_data;
    // These three callbacks are served only inside SMART_RENDER, since the scope's frame is set
    // for the whole frame.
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
    // Run under a guard and a scope of its own command, so faults and suite calls are reported
    // against the delete function.
    const CrashGuard guard(scope.command, &h.plugin->module_range(), kCrashExitRunning);
    t_scope = &scope;
    pre_out.delete_pre_render_data_func(pre_out.pre_render_data);
    t_scope = nullptr;
    for (auto& v : TakeStraySuiteViolations()) Violation(&scope, v);
    // The scope's suite count carries on from the commands before, so a leftover from SMART_RENDER
    // is reported here as well.
    if (scope.suites != 0)
      Violation(&scope, std::to_string(scope.suites) + " suite(s) acquired and not released");
    return;
  }
  // No pre-render data, so nothing is left to free.
  if (!pre_out.pre_render_data) return;
  // Effects commonly hand over a handle of the handle suite with no function
  // to free it; a host frees it after the frame (noted once). Anything else
  // without a delete function is lost.
  const auto handle = static_cast<PF_Handle>(pre_out.pre_render_data);
  scope.command = "after SMART_PRE_RENDER";
  // Only a live handle of the handle suite can be freed by the host; any other pointer is
  // reported.
  if (!IsLiveHandle(handle)) {
    Violation(&scope, "pre_render_data without delete_pre_render_data_func is leaked");
    return;
  }
  static_cast<const PF_HandleSuite1*>(FindSuite(kPFHandleSuite, 2))->host_dispose_handle(handle);
  h.Warn(
      "the effect left its pre_render_data handle for the host to free (freed after each frame)");
}

}  // namespace

// Also sets the thread count that iterate uses. A pool that Pool() already made keeps its size.
void Host::SetRenderThreads(int threads) {
  impl_->render_threads = threads;
  SetIterateThreads(threads);
}

// Renders one frame with its own FrameState and scope, so it may run on several threads at once;
// Setup must have succeeded.
FrameResult Host::RenderFrame(const Scene& scene, int frame) {
  Impl& h = *impl_;
  FrameResult result;
  result.frame = frame;
  FrameState state;
  state.scene = &scene;
  state.frame = frame;
  state.result = &result;
  // Held for the whole frame and released when RenderFrame returns.
  const RenderPool::Slot slot(h.Pool());
  CallScope scope;
  scope.host = &h;
  scope.frame = &state;
  // The address of this frame's state is the effect_ref, so callbacks carrying another frame's ref
  // are refused.
  scope.ref = reinterpret_cast<PF_ProgPtr>(&state);
  scope.violations = &result.violations;

  const auto start = std::chrono::steady_clock::now();
  PF_InData in;
  InitInData(&in, scope.ref, h.num_params);
  in.time_scale = scene.time_scale;
  // The frame number is used as the time in the scene's time scale, and the duration is one unit.
  in.current_time = frame;
  in.total_time = frame + 1;
  in.global_data = h.global_data;
  in.sequence_data = h.sequence_data;
  in.width = scene.layer.width;
  in.height = scene.layer.height;
  in.extent_hint = PF_LRect{0, 0, scene.layer.width, scene.layer.height};
  PF_OutData out;
  std::memset(&out, 0, sizeof out);
  const Protocol protocol = ProtocolFor(scene);
  if (protocol == Protocol::kLegacy)
    RenderLegacy(h, scope, state, in, out);
  else
    RenderSmart(h, scope, state, in, out);
  // The time covers every command of the frame, including pre-render and the deletion of
  // pre-render data.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // What the render left behind. Parameters must always come back; the layer
  // pixels may stay out after an error (the host releases them then).
  scope.command = protocol == Protocol::kLegacy ? "after FRAME_SETDOWN" : "after SMART_RENDER";
  std::string idx;
  int layers_out = 0;
  // Value parameters may stay checked out; only layers lent through parameters count as left out.
  for (auto& [rec, loan] : state.params_out)
    if (loan.world) {
      idx += ' ';
      idx += std::to_string(loan.index);
      ++layers_out;
    }
  if (layers_out)
    Violation(&scope, std::to_string(layers_out) + " layer parameter(s) left checked out (indices" +
                          idx + ")");
  result.layer_pixels_left = int(state.pixels_out.size());
  // After a failed render, leftover pixels are only counted; after a successful one they are also
  // a violation.
  if (result.err == PF_Err_NONE && !state.pixels_out.empty())
    Violation(&scope, "a successful render left layer pixels checked out");
  // Leftover loans are still checked for writes and overruns before they are freed with the state.
  for (auto& [id, loan] : state.pixels_out) CheckReturned(&scope, loan, "layer");
  CheckReturned(&scope, state.legacy_input, "the effect's layer (params[0])");
  // Writing past the world's memory is a fault; writing its row padding
  // (inside rowbytes x height, where hosts let it pass) only a warning.
  if (state.output) {
    // Damage beyond the buffer is a violation; damage only within row padding is a warning, given
    // at most once per text.
    if (std::string where = state.output->OutsideDamage(); !where.empty())
      Violation(&scope, "bytes outside the output world's memory were overwritten: " + where);
    else if (std::string pad = state.output->PaddingDamage(); !pad.empty())
      h.Warn(
          "the effect wrote into the output world's row padding, where no pixels are "
          "(allowed: the padding is the world's memory): " +
          pad);
  }
  // The output moves to the result; the other worlds are freed with `state`.
  result.output = std::move(state.output);
  return result;
}

// Renders frames first to last on `threads` threads and returns the results in frame order.
std::vector<FrameResult> Host::RenderFrames(
    const Scene& scene, int first, int last, int threads,
    const std::function<void(int done, int total)>& progress) {
  // For example first 10 and last 12 give 3 frames; last before first gives an empty result.
  const int total = last - first + 1;
  std::vector<FrameResult> results(std::size_t(std::max(total, 0)));
  if (total <= 0) return results;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex progress_mutex;
  auto work = [&] {
    // Each thread takes the next unclaimed index until none are left. Each result goes to its own
    // slot, so the results need no lock.
    for (int i = next++; i < total; i = next++) {
      results[std::size_t(i)] = RenderFrame(scene, first + i);
      // d counts completions in the order they finish, not in frame order.
      const int d = ++done;
      if (progress) {
        // Calls to progress are serialized, but they come from whichever thread finished the
        // frame.
        std::lock_guard<std::mutex> lock(progress_mutex);
        progress(d, total);
      }
    }
  };
  // Never more threads than frames. For example threads 8 with 3 frames gives 3, and 0 gives 1.
  threads = std::clamp(threads, 1, total);
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  // The calling thread renders too, so only threads - 1 extra threads are started.
  work();
  for (auto& t : pool) t.join();
  return results;
}

}  // namespace fxhost
