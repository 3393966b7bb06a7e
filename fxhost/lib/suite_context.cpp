// The host's answers to the suite functions' questions about the command in
// progress on the calling thread (t_scope), and the stray violations kept
// when there is none.
#include "fxhost/lib/suite_context.h"

#include <mutex>

#include "fxhost/lib/host_impl.h"

namespace fxhost {
namespace {

std::mutex g_stray_mutex;
std::vector<std::string>& StrayViolations() {
  static auto* v = new std::vector<std::string>;
  return *v;
}

}  // namespace

void SuiteViolation(const std::string& text) {
  if (t_scope)
    Violation(t_scope, text);
  else
    AddStraySuiteViolation(text);
}

void OpaqueSuiteCalled(const std::string& text) {
  Host::Impl* h = t_scope ? t_scope->host : nullptr;
  if (!h) return AddStraySuiteViolation(text);
  h->Warn(text);
}

const char* CurrentCommandName() { return t_scope ? t_scope->command : "no command"; }

const void* CurrentFrameToken() { return t_scope ? t_scope->frame : nullptr; }

RenderPool* CurrentRenderPool() { return t_scope ? t_scope->host->Pool() : nullptr; }

PF_Handle CurrentSequenceData() { return t_scope ? t_scope->host->sequence_data : nullptr; }

void CurrentFrameRate(A_u_long* time_scale, A_long* time_step) {
  const Scene* scene = t_scope && t_scope->frame ? t_scope->frame->scene : nullptr;
  *time_scale = scene ? scene->time_scale : kTimeScale;
  *time_step = scene ? scene->time_step : 1;
}

std::vector<std::string> TakeStraySuiteViolations() {
  std::lock_guard<std::mutex> lock(g_stray_mutex);
  std::vector<std::string> v;
  v.swap(StrayViolations());
  return v;
}

void AddStraySuiteViolation(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_stray_mutex);
  StrayViolations().push_back(text);
}

}  // namespace fxhost
