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
  // `has_data_address`. Writes at most `size` - 1 bytes and a NUL; returns
  // the length. Async-signal-safe.
  std::size_t Format(char* out, std::size_t size, const char* kind, bool has_data_address,
                     std::uintptr_t data_address, std::uintptr_t code_address) const;

  int exit_code() const { return exit_code_; }

 private:
  char what_[64] = {};
  const ModuleRange* module_ = nullptr;
  int exit_code_ = 4;
  CrashGuard* previous_ = nullptr;
};

// The guard of the calling thread, or null.
const CrashGuard* CurrentCrashGuard();

}  // namespace fxhost
