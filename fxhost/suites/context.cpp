// The installed command context, and the stray violations kept when a
// misuse has no command to be reported to.
#include "fxhost/suites/context.h"

#include <atomic>
#include <mutex>

namespace fxhost {
namespace {

// The frame rate outside any frame: 24 frames per second.
constexpr A_u_long kDefaultTimeScale = 24;

// Atomic so any thread can load the installed pointer without a lock; null until
// SetCommandContext.
std::atomic<const CommandContext*> g_context{nullptr};

std::mutex g_stray_mutex;
std::vector<std::string>& StrayViolations() {
  // Allocated and never destroyed, so violations added during static destruction still have a live
  // list.
  static auto* v = new std::vector<std::string>;
  return *v;
}

}  // namespace

void SetCommandContext(const CommandContext* context) { g_context = context; }

void SuiteViolation(const std::string& text) {
  const CommandContext* c = g_context.load();
  // Kept as a stray violation either when no context is installed or when the context has no
  // command in progress.
  if (!c || !c->Violation(text)) AddStraySuiteViolation(text);
}

void OpaqueSuiteCalled(const std::string& text) {
  const CommandContext* c = g_context.load();
  if (!c || !c->OpaqueSuiteCalled(text)) AddStraySuiteViolation(text);
}

const char* CurrentCommandName() {
  const CommandContext* c = g_context.load();
  const char* name = c ? c->CommandName() : nullptr;
  // Never returns null, so callers can format the name directly.
  return name ? name : "no command";
}

const void* CurrentFrameToken() {
  const CommandContext* c = g_context.load();
  return c ? c->FrameToken() : nullptr;
}

RenderPool* CurrentRenderPool() {
  const CommandContext* c = g_context.load();
  return c ? c->Pool() : nullptr;
}

PF_Handle CurrentSequenceData() {
  const CommandContext* c = g_context.load();
  return c ? c->SequenceData() : nullptr;
}

void CurrentFrameRate(A_u_long* time_scale, A_long* time_step) {
  const CommandContext* c = g_context.load();
  // The default rate is scale 24 and step 1, so frame N falls at time N/24 seconds.
  if (c && c->FrameRate(time_scale, time_step)) return;
  *time_scale = kDefaultTimeScale;
  *time_step = 1;
}

bool CurrentFrameDepth(Depth* depth) {
  const CommandContext* c = g_context.load();
  return c && c->FrameDepth(depth);
}

bool RefuseStrayCall() {
  const CommandContext* c = g_context.load();
  // Without a context nothing is counted and the call is not refused.
  return c && c->StrayCall();
}

PF_Err CountCall(Callback call) {
  const CommandContext* c = g_context.load();
  return c ? c->CountCall(call) : PF_Err_NONE;
}

std::vector<std::string> TakeStraySuiteViolations() {
  std::lock_guard<std::mutex> lock(g_stray_mutex);
  std::vector<std::string> v;
  // The swap empties the shared list under the lock, so each violation is returned once and a
  // second call returns nothing.
  v.swap(StrayViolations());
  return v;
}

void AddStraySuiteViolation(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_stray_mutex);
  StrayViolations().push_back(text);
}

}  // namespace fxhost
