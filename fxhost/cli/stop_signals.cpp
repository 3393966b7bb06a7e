#include "fxhost/cli/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "fxhost/base/crash_guard.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define FXHOST_WRITE(fd, data, size) _write(fd, data, unsigned(size))
#else
#include <unistd.h>
#define FXHOST_WRITE(fd, data, size) (void)!write(fd, data, size)
#endif

namespace fxhost::cli {
namespace {

// Lock-free, so safe in a handler; exchanged, so that two signals arriving
// on two threads at once are still a first and a second.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
OutputFiles* g_outputs = nullptr;
bool g_terminal = false;

extern "C" void OnSignal(int sig) {
  int first = 0;
  if (!g_signal.compare_exchange_strong(first, sig)) {
    if (g_outputs) g_outputs->RemoveAllFromSignal();
    // After a line break that ends the progress line on a terminal.
    static const char kLine[] =
        "\nfxhost: stopped at once: frames in progress dropped, no temporary file left\n";
    FXHOST_WRITE(2, kLine + (g_terminal ? 0 : 1), sizeof kLine - (g_terminal ? 1 : 2));
    _exit(128 + first);
  }
  std::signal(sig, OnSignal);  // Windows resets the handler on delivery
}

}  // namespace

static void RemoveOutputs() {
  if (OutputFiles* files = g_outputs) files->RemoveAllFromSignal();
}

void CatchStopSignals(OutputFiles* files, bool terminal) {
  g_outputs = files;
  g_terminal = terminal;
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
