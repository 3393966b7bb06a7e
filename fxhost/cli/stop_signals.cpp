#include "fxhost/cli/stop_signals.h"

#include <csignal>
#include <cstdlib>

#include "fxhost/lib/crash_guard.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fxhost::cli {
namespace {

volatile std::sig_atomic_t g_signal = 0;
OutputFiles* g_outputs = nullptr;

extern "C" void OnSignal(int sig) {
  if (g_signal != 0) {
    if (g_outputs) g_outputs->RemoveAllFromSignal();
    _exit(128 + int(g_signal));
  }
  g_signal = sig;
  std::signal(sig, OnSignal);  // Windows resets the handler on delivery
}

}  // namespace

static void RemoveOutputs() {
  if (OutputFiles* files = g_outputs) files->RemoveAllFromSignal();
}

void CatchStopSignals(OutputFiles* files) {
  g_outputs = files;
  // The plug-in ending the process (a fault, exit) leaves no temporary file.
  SetCrashCleanup(RemoveOutputs);
  g_signal = 0;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

void ReleaseStopSignals() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  SetCrashCleanup(nullptr);
  g_outputs = nullptr;
}

int StopSignalReceived() { return int(g_signal); }

}  // namespace fxhost::cli
