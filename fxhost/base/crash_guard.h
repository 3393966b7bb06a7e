// Ends the process cleanly when a plug-in's code faults. While a CrashGuard
// lives on a thread, an access violation, illegal instruction or arithmetic
// fault on that thread is reported as one line on stderr, naming what was
// running, the fault and its address (and the offset in the plug-in's module
// when the address lies there), and the process exits with the guard's code;
// nothing tries to continue. Faults outside any guard are left to whoever
// handled them before (the system's default, or a sanitizer).
// Linux: a signal handler for SIGSEGV, SIGBUS, SIGILL and SIGFPE on an
// alternate stack. Windows: a vectored exception handler.
#pragma once

#include <cstdint>
#include <string>

namespace fxhost {

// Exit codes of a fault, as fxhost documents them: while the system loads
// the module (its initialisers run), and while a command or entry point runs.
inline constexpr int kCrashExitLoading = 3;
inline constexpr int kCrashExitRunning = 4;
// A fault in fxhost's own code (a callback the plug-in called, a band of the
// host's work), never reported as the plug-in's.
inline constexpr int kCrashExitHost = 70;

// Where a loaded module lies in memory, for reporting offsets into it.
struct ModuleRange {
  std::uintptr_t begin = 0, end = 0;
  char name[96] = {};  // the module's file name
  void SetName(const std::string& file_name);
};

class CrashGuard {
 public:
  // `what` names what runs ("PF_Cmd_GLOBAL_SETUP"; copied, truncated to fit);
  // `module` (may be null) is the plug-in's module; `exit_code` is the
  // process's exit code if the code faults.
  CrashGuard(const char* what, const ModuleRange* module, int exit_code);
  ~CrashGuard();
  CrashGuard(const CrashGuard&) = delete;
  CrashGuard& operator=(const CrashGuard&) = delete;

  // The report's text for a fault, as the handlers write it (also for tests).
  // `kind` is e.g. "access violation"; `data_address` is printed when
  // `has_data_address`; `own` says the fault is in fxhost's own code. Writes
  // at most `size` - 1 bytes and a NUL; returns the length.
  // Async-signal-safe.
  std::size_t Format(char* out, std::size_t size, const char* kind, bool has_data_address,
                     std::uintptr_t data_address, std::uintptr_t code_address,
                     bool own = false) const;

  int exit_code() const { return exit_code_; }
  const char* what() const { return what_; }
  const ModuleRange* module() const { return module_; }

 private:
  char what_[64] = {};
  const ModuleRange* module_ = nullptr;
  int exit_code_ = 4;
  CrashGuard* previous_ = nullptr;
};

// The guard of the calling thread, or null.
const CrashGuard* CurrentCrashGuard();

// A plug-in's module, whose code faulting on a thread that holds no guard (a
// thread the plug-in started) is reported too, naming the module; up to 8 at
// once. Unregistered before the module is unloaded.
void RegisterPluginModule(const ModuleRange* module);
void UnregisterPluginModule(const ModuleRange* module);

// Run, once, before the process ends on a plug-in's fault, uncaught
// exception, abort or exit (null: nothing). Must be async-signal-safe: it
// removes the temporary files of frames being written.
void SetCrashCleanup(void (*cleanup)());

// Marks the calling thread as the host's own: an uncaught exception, abort or
// exit there is not the plug-in's (threads holding no guard and not marked
// are taken for threads the plug-in started).
void MarkHostThread();

// Arms what a host needs to tell a plug-in ending the process from its ends
// by itself (fxhost's main calls it; the calling thread is marked as the
// host's): exit() or quick_exit() called while a guard lives on the calling
// thread, or on a thread the plug-in started, prints one line naming what
// ran ("fxhost: the plug-in ended the process (exit) in PF_Cmd_RENDER") and
// ends with the guard's exit code (kCrashExitRunning on the plug-in's own
// threads) instead; std::terminate and abort() likewise ("threw an exception
// nobody caught: TEXT", "aborted"). A plug-in calling _exit (or the system's
// process exit directly) cannot be told apart from an ordinary end.
void WatchPluginEnds();

}  // namespace fxhost
