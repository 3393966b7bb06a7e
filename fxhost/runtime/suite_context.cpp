// The host's answers to the suite functions' questions about the command in
// progress on the calling thread (t_scope): the command context the suites
// ask through (suites/context.h), installed by every host.
#include "fxhost/runtime/host_state.h"
#include "fxhost/suites/context.h"

namespace fxhost {
namespace {

// Answers every question from the calling thread's t_scope; with no scope it answers as outside a
// command (false, null or no error), and the callers in context.cpp then fall back.
class RuntimeContext final : public CommandContext {
 public:
  bool Violation(const std::string& text) const override {
    // Returning false makes SuiteViolation keep the text as a stray violation.
    if (!t_scope) return false;
    fxhost::Violation(t_scope, text);
    return true;
  }
  bool OpaqueSuiteCalled(const std::string& text) const override {
    if (!t_scope) return false;
    t_scope->host->Warn(text);
    return true;
  }
  const char* CommandName() const override { return t_scope ? t_scope->command : nullptr; }
  const void* FrameToken() const override { return t_scope ? t_scope->frame : nullptr; }
  RenderPool* Pool() const override { return t_scope ? t_scope->host->Pool() : nullptr; }
  PF_Handle SequenceData() const override {
    return t_scope ? t_scope->host->sequence_data : nullptr;
  }
  bool FrameRate(A_u_long* time_scale, A_long* time_step) const override {
    // Needs both a scope and a frame with a scene; otherwise false, and CurrentFrameRate uses its
    // default.
    const Scene* scene = t_scope && t_scope->frame ? t_scope->frame->scene : nullptr;
    if (!scene) return false;
    *time_scale = scene->time_scale;
    *time_step = scene->time_step;
    return true;
  }
  bool FrameDepth(Depth* depth) const override {
    const Scene* scene = t_scope && t_scope->frame ? t_scope->frame->scene : nullptr;
    if (!scene) return false;
    *depth = scene->depth;
    return true;
  }
  bool StrayCall() const override {
    // Inverse of the others: a call with a scope is normal; only one without is counted in
    // g_stray_calls and refused.
    if (t_scope) return false;
    ++g_stray_calls;
    return true;
  }
  PF_Err CountCall(Callback c) const override {
    return t_scope ? t_scope->host->Count(c) : PF_Err_NONE;
  }
};

// A single stateless instance; all of its state is thread-local, so threads share it.
const RuntimeContext g_context;

}  // namespace

// Meant to run once, before any plug-in calls a suite.
void InstallSuiteContext() { SetCommandContext(&g_context); }

}  // namespace fxhost
