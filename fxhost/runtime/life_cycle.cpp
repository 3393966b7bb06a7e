// The host's life cycle: start-up (registration, GLOBAL_SETUP, PARAMS_SETUP,
// SEQUENCE_SETUP), the end (the set-downs), one command called with its
// checks, and what the host reports. Frames are rendered in frames.cpp.
#include <cstdio>
#include <cstring>
#include <exception>

#include "fxhost/base/crash_guard.h"
#include "fxhost/runtime/host.h"
#include "fxhost/runtime/host_state.h"
#include "fxhost/suites/context.h"
#include "fxhost/suites/suites.h"

namespace fxhost {
namespace {

// Formats a 32-bit value as "0x" and eight uppercase, zero-padded hex digits, for example 255 as
// "0x000000FF"; the 16-byte buffer holds those ten characters and the terminator.
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

// Labels the call "PF_Cmd_" plus the scope's command, for example "PF_Cmd_GLOBAL_SETUP" (cut at 63
// characters), and runs the plug-in's main entry with the given records under CallPlugin's guard
// and checks.
PF_Err Host::Impl::Call(CallScope* scope, PF_Cmd cmd, PF_InData* in, PF_OutData* out,
                        PF_ParamDef** params, PF_LayerDef* output, void* extra,
                        std::string* failed) {
  char what[64];
  std::snprintf(what, sizeof what, "PF_Cmd_%s", scope->command);
  return CallPlugin(scope, what, failed,
                    [&] { return plugin->effect_main()(cmd, in, out, params, output, extra); });
}

PF_Err Host::Impl::CallPlugin(CallScope* scope, const char* what, std::string* failed,
                              const std::function<PF_Err()>& code) {
  PF_Err err = PF_Err_NONE;
  // Starts true and is cleared only when `code` returns normally, so each catch below leaves it
  // set and the suite balance check is skipped for code that threw.
  bool threw = true;
  {
    const CrashGuard guard(what, &plugin->module_range(), kCrashExitRunning);
    // Set only for the guarded call, so callbacks made during it find this scope; every exception
    // is caught below, so it is cleared again on every path that returns here.
    t_scope = scope;
    try {
      err = code();
      threw = false;
      if (err != PF_Err_NONE)
        *failed = std::string(scope->command) + " returned error " + std::to_string(err);
    } catch (A_long e) {
      // A thrown A_long is taken as the error itself; a thrown 0 gets the text "threw error 0" and
      // is then turned into PF_Err_INTERNAL_STRUCT_DAMAGED below.
      err = e;
      *failed = std::string(scope->command) + " threw error " + std::to_string(e);
    } catch (const std::exception& e) {
      err = PF_Err_INTERNAL_STRUCT_DAMAGED;
      *failed = std::string(scope->command) + " threw an exception: " + e.what();
    } catch (...) {
      err = PF_Err_INTERNAL_STRUCT_DAMAGED;
      *failed = std::string(scope->command) + " threw an exception";
    }
    // An error that says nothing must still fail.
    if (err == PF_Err_NONE && threw) err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    t_scope = nullptr;
  }
  // Runs after the guard has ended, so suite violations recorded outside any scope are reported as
  // this command's.
  for (auto& v : TakeStraySuiteViolations()) Violation(scope, v);
  // Code that threw skipped its own releases: the exception is what is
  // reported, not the suites it held.
  if (scope->suites != 0 && !threw)
    Violation(scope, std::to_string(scope->suites) + " suite(s) acquired and not released");
  // Setup and the set-downs reuse one scope for several commands, so each command starts from a
  // zero balance.
  scope->suites = 0;
  return err;
}

// --- Host ------------------------------------------------------------------------------

Host::Host(std::unique_ptr<Plugin> plugin) : impl_(std::make_unique<Impl>()) {
  InstallSuiteContext();
  impl_->plugin = std::move(plugin);
  // Parameter 0, handed as params[0] to every start-up and set-down command and returned by
  // Def(0).
  impl_->input_def.param_type = PF_Param_LAYER;
  impl_->input_def.u.ld.dephault = PF_LayerDefault_MYSELF;
}
Host::~Host() {
  // set_up is raised once GLOBAL_SETUP succeeds, so a failure in PARAMS_SETUP or SEQUENCE_SETUP
  // still gets its set-downs here, but only if Finish has not run.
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
int Host::CallCount(Callback c) const { return impl_->counts[std::size_t(c)]; }

std::vector<Host::SuiteAsked> Host::suites_asked() const {
  // Taken under the lock that Warn, AskedSuite and MissingSuite hold while they append, so the
  // copy is never made halfway through an append.
  std::lock_guard<std::mutex> lock(impl_->suites_mutex);
  return impl_->suites_asked;
}

std::vector<std::pair<std::string, int>> Host::missing_suites() const {
  std::lock_guard<std::mutex> lock(impl_->suites_mutex);
  return impl_->missing_suites;
}

void Host::OnMissingSuite(std::function<void(const std::string& name, int version)> listener) {
  std::lock_guard<std::mutex> lock(impl_->suites_mutex);
  impl_->on_missing_suite = std::move(listener);
}

std::string MissingSuiteText(const std::string& name, int version) {
  return "the effect asked for \"" + name + "\" version " + std::to_string(version) +
         ", which this host does not provide";
}

std::vector<std::string> Host::violations() const {
  std::vector<std::string> v = impl_->violations;
  // The stray count is process-wide; with a baseline of 3 and a count of 5 now, the copy gains "2
  // callback(s) made outside any command" and the stored list is left unchanged.
  if (int n = g_stray_calls.load() - impl_->stray_calls_before)
    v.push_back(std::to_string(n) + " callback(s) made outside any command");
  return v;
}

// Compares each record's name as a C string; the first match wins, and the result is offset by one
// because parameter 0 is the layer, so defs[0] named "Amount" gives 1.
int Host::FindParam(std::string_view name) const {
  for (std::size_t i = 0; i < impl_->defs.size(); ++i)
    if (name == impl_->defs[i].name) return int(i) + 1;
  return -1;
}

PF_Err Host::Setup() {
  Impl& h = *impl_;
  const auto& pipl = h.plugin->properties();
  CallScope scope = h.LifeScope();

  // A null main entry means the plug-in's code was never loaded, and no command is attempted.
  if (!h.plugin->effect_main()) {
    h.setup_failed = "the plug-in's code is not loaded";
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }

  // Registration: the plug-in may describe itself through the callback, when
  // it exports the function (it is optional).
  scope.command = "PluginDataEntryFunction2";
  PF_Err err = PF_Err_NONE;
  std::string entry_failed;
  // When the function is not exported, err stays PF_Err_NONE and start-up goes on; scope.ref, the
  // address of setup_token, is handed over as the plug-in data pointer.
  if (h.plugin->data_entry())
    err = h.CallPlugin(&scope, scope.command, &entry_failed, [&] {
      return h.plugin->data_entry()(reinterpret_cast<PF_PluginDataPtr>(scope.ref), RegisterCb,
                                    &g_basic_suite, "fxhost", "1.0");
    });
  if (err != PF_Err_NONE) {
    h.setup_failed = entry_failed;
    return err;
  }

  PF_InData in;
  // Before PARAMS_SETUP, parameter 0 is the only parameter.
  InitInData(&in, scope.ref, 1);
  PF_ParamDef* params[1] = {&h.input_def};

  scope.command = "GLOBAL_SETUP";
  // Zeroed so that fields the effect leaves unset read as zero in the PiPL checks below.
  std::memset(&h.global_out, 0, sizeof h.global_out);
  err = h.Call(&scope, PF_Cmd_GLOBAL_SETUP, &in, &h.global_out, params, nullptr, nullptr,
               &h.setup_failed);
  if (err != PF_Err_NONE) return err;
  // Each field the effect reports is compared with its PiPL key; a mismatch is a warning, not an
  // error, for example my_version 0x00010000 against eVER 0x00020000.
  auto check = [&](const char* field, std::uint32_t got, const char* key, std::uint32_t want) {
    if (got != want)
      h.warnings.push_back(std::string("GLOBAL_SETUP: ") + field + " " + Hex(got) +
                           " disagrees with the PiPL's " + key + " " + Hex(want));
  };
  h.global_data = h.global_out.global_data;
  // Handed to every later command through in_data, and kept for the set-downs.
  in.global_data = h.global_data;
  h.set_up = true;  // from here on, GLOBAL_SETDOWN is owed
  check("my_version", h.global_out.my_version, "eVER", pipl.version);
  check("out_flags", h.global_out.out_flags, "eGLO", pipl.global_outflags);
  check("out_flags2", h.global_out.out_flags2, "eGL2", pipl.global_outflags2);
  // Missing smart rendering is only a warning; ProtocolFor can still pick the legacy protocol.
  if (!(h.global_out.out_flags2 & PF_OutFlag2_SUPPORTS_SMART_RENDER))
    h.warnings.push_back("GLOBAL_SETUP: the effect does not declare smart rendering");

  scope.command = "PARAMS_SETUP";
  PF_OutData out;
  std::memset(&out, 0, sizeof out);
  err = h.Call(&scope, PF_Cmd_PARAMS_SETUP, &in, &out, params, nullptr, nullptr, &h.setup_failed);
  if (err != PF_Err_NONE) return err;
  // The declared count is kept even when it disagrees; with three records added, the expected
  // count is 4.
  h.num_params = out.num_params;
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
    // The default is a float and the value wider, so the value is narrowed first; otherwise a
    // value of 0.1 would differ from its default of 0.1f.
    if (d.param_type == PF_Param_FLOAT_SLIDER && float(d.u.fs_d.value) != d.u.fs_d.dephault)
      h.warnings.push_back(which + ": value and default disagree");
  }
  // Each pair is tested once (j < i); three records sharing one ID give three warnings.
  for (std::size_t i = 0; i < h.defs.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (h.defs[i].uu.id == h.defs[j].uu.id)
        h.warnings.push_back("PARAMS_SETUP: parameters " + std::to_string(j + 1) + " and " +
                             std::to_string(i + 1) + " share the ID " +
                             std::to_string(h.defs[i].uu.id));

  // One instance of the effect: its sequence data lives until Finish.
  scope.command = "SEQUENCE_SETUP";
  // SEQUENCE_SETUP is the first command told the declared count.
  in.num_params = h.num_params;
  std::memset(&out, 0, sizeof out);
  err = h.Call(&scope, PF_Cmd_SEQUENCE_SETUP, &in, &out, params, nullptr, nullptr, &h.setup_failed);
  // Stored whatever err is, so Finish hands it to SEQUENCE_SETDOWN and to the leftover check.
  h.sequence_data = out.sequence_data;
  return err;
}

PF_Err Host::Reopen() {
  Impl& h = *impl_;
  // Does nothing before a successful Setup or after Finish.
  if (!h.set_up || h.finished) return PF_Err_NONE;
  CallScope scope = h.LifeScope();
  const PF_HandleSuite1& handles = HostHandles();
  PF_InData in;
  InitInData(&in, scope.ref, h.num_params);
  in.global_data = h.global_data;
  PF_ParamDef* params[1] = {&h.input_def};
  PF_OutData out;
  std::string failed;
  // The effect hands back the data it keeps, or nothing to keep what it had.
  auto call = [&](const char* command, PF_Cmd cmd) {
    scope.command = command;
    in.sequence_data = h.sequence_data;
    std::memset(&out, 0, sizeof out);
    const PF_Err err = h.Call(&scope, cmd, &in, &out, params, nullptr, nullptr, &failed);
    // A null return keeps the handle already held.
    if (out.sequence_data) h.sequence_data = out.sequence_data;
    if (err != PF_Err_NONE) h.setup_failed = failed;
    return err;
  };
  if (h.global_out.out_flags & PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING)
    if (PF_Err err = call("SEQUENCE_FLATTEN", PF_Cmd_SEQUENCE_FLATTEN)) return err;

  // Saving keeps the bytes: a copy in a handle of the host's own.
  PF_Handle saved = nullptr;
  if (h.sequence_data) {
    // Only handles of the host's own suite can be sized and copied; anything else fails the
    // reopening before any set-down.
    if (!IsLiveHandle(h.sequence_data)) {
      Violation(&scope, "the sequence data is not a handle of this host's handle suite");
      h.setup_failed = "the sequence data cannot be saved";
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    t_scope = &scope;  // the copy is counted as the effect's (it may dispose it)
    const A_HandleSize size = handles.host_get_handle_size(h.sequence_data);
    saved = handles.host_new_handle(size);
    t_scope = nullptr;
    if (!saved) {
      h.setup_failed = "no memory to save the sequence data";
      return PF_Err_OUT_OF_MEMORY;
    }
    // A zero-size handle gets an empty copy, and neither handle is locked.
    if (size)
      std::memcpy(handles.host_lock_handle(saved), handles.host_lock_handle(h.sequence_data),
                  std::size_t(size));
  }
  // Remembered because call() may replace h.sequence_data; whatever SEQUENCE_SETDOWN leaves there
  // is replaced by the saved copy just after it.
  const PF_Handle closed = h.sequence_data;
  PF_Err err = call("SEQUENCE_SETDOWN", PF_Cmd_SEQUENCE_SETDOWN);
  h.sequence_data = saved;
  // Still live after SEQUENCE_SETDOWN means the effect did not dispose of it; the host warns once
  // and frees it.
  if (closed && IsLiveHandle(closed)) {
    h.Warn("the effect left its sequence data for the host to free");
    handles.host_dispose_handle(closed);
  }
  // On failure, the saved copy stays as the sequence data and SEQUENCE_RESETUP is not called.
  if (err != PF_Err_NONE) return err;
  err = call("SEQUENCE_RESETUP", PF_Cmd_SEQUENCE_RESETUP);
  // A copy the effect could not open is not handed to it again.
  if (err != PF_Err_NONE && h.sequence_data == saved) h.sequence_data = nullptr;
  // A saved copy the effect replaced and left alone is the host's to free.
  if (saved && saved != h.sequence_data && IsLiveHandle(saved)) handles.host_dispose_handle(saved);
  return err;
}

PF_Err Host::Finish() {
  Impl& h = *impl_;
  if (!h.set_up || h.finished) return PF_Err_NONE;
  // Raised before any command, so a second call or the destructor does nothing, even when a
  // set-down fails.
  h.finished = true;
  CallScope scope = h.LifeScope();
  PF_InData in;
  InitInData(&in, scope.ref, h.num_params);
  in.global_data = h.global_data;
  in.sequence_data = h.sequence_data;
  PF_ParamDef* params[1] = {&h.input_def};
  PF_OutData out;
  std::memset(&out, 0, sizeof out);
  std::string failed;
  // Kept from before the set-downs so that CheckEffectLeftovers can tell what the effect left
  // behind.
  const PF_Handle sequence_data = h.sequence_data, global_data = h.global_data;
  scope.command = "SEQUENCE_SETDOWN";
  PF_Err err =
      h.Call(&scope, PF_Cmd_SEQUENCE_SETDOWN, &in, &out, params, nullptr, nullptr, &failed);
  // The sequence has ended, so GLOBAL_SETDOWN sees no sequence data.
  h.sequence_data = in.sequence_data = nullptr;
  std::memset(&out, 0, sizeof out);
  scope.command = "GLOBAL_SETDOWN";
  const PF_Err err2 =
      h.Call(&scope, PF_Cmd_GLOBAL_SETDOWN, &in, &out, params, nullptr, nullptr, &failed);
  // Both set-downs always run, and the first error is the one returned.
  if (err == PF_Err_NONE) err = err2;
  if (err != PF_Err_NONE) h.setup_failed = failed;
  h.global_data = nullptr;
  // The defaults of arbitrary-data controls were handed to the host.
  for (PF_ParamDef& d : h.defs)
    if (d.param_type == PF_Param_ARBITRARY_DATA) {
      // Arbitrary-data records keep their default and value handles in the union, read here as
      // PF_ArbitraryDef.
      auto& arb = reinterpret_cast<PF_ArbitraryDef&>(d.u);
      // Only a live default is disposed of; both pointers are then cleared, so no handle is freed
      // twice.
      if (arb.dephault && IsLiveHandle(arb.dephault))
        HostHandles().host_dispose_handle(arb.dephault);
      arb.dephault = arb.value = nullptr;
    }
  // Receives the handles as they were before the set-downs, which both pointers in h no longer
  // hold.
  CheckEffectLeftovers(h, scope, sequence_data, global_data);
  return err;
}

}  // namespace fxhost
