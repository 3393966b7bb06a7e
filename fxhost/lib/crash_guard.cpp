#include "fxhost/lib/crash_guard.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>
#endif

namespace fxhost {
namespace {

thread_local CrashGuard* t_guard = nullptr;
thread_local bool t_host_thread = false;

// The plug-in modules whose faults are reported on any thread.
constexpr std::size_t kMaxModules = 8;
std::atomic<const ModuleRange*> g_modules[kMaxModules];

const ModuleRange* PluginModuleAt(std::uintptr_t address) {
  for (auto& m : g_modules) {
    const ModuleRange* r = m.load();
    if (r && address >= r->begin && address < r->end) return r;
  }
  return nullptr;
}

std::atomic<void (*)()> g_cleanup{nullptr};
std::atomic<bool> g_watching{false};

// Removes what the run was writing, once, before the process ends.
void RunCleanup() {
  if (void (*cleanup)() = g_cleanup.exchange(nullptr)) cleanup();
}

// True when the code running on this thread belongs to the plug-in: a
// guard lives here, or the thread is one the host did not start.
bool PluginsThread() { return t_guard != nullptr || !t_host_thread; }

// Appending to a fixed buffer without allocating (signal handlers).
struct Line {
  char* out;
  std::size_t size, len = 0;
  void Add(const char* s) {
    while (*s && len + 1 < size) out[len++] = *s++;
    out[len] = '\0';
  }
  void Hex(std::uintptr_t v) {
    char buf[2 + 2 * sizeof v + 1];
    char* p = buf + sizeof buf - 1;
    *p = '\0';
    do {
      *--p = "0123456789ABCDEF"[v & 0xF];
      v >>= 4;
    } while (v);
    *--p = 'x';
    *--p = '0';
    Add(p);
  }
};

void WriteStderr(const char* text, std::size_t n);

// "fxhost: the plug-in crashed WHERE: KIND (address A) at PC (module+offset)".
std::size_t FormatFault(char* out, std::size_t size, const char* where, const ModuleRange* module,
                        const char* kind, bool has_data_address, std::uintptr_t data_address,
                        std::uintptr_t code_address) {
  if (size == 0) return 0;
  Line line{out, size};
  line.Add("fxhost: the plug-in crashed ");
  line.Add(where);
  line.Add(": ");
  line.Add(kind);
  if (has_data_address) {
    line.Add(" (address ");
    line.Hex(data_address);
    line.Add(")");
  }
  line.Add(" at ");
  line.Hex(code_address);
  if (module && code_address >= module->begin && code_address < module->end) {
    line.Add(" (");
    line.Add(module->name);
    line.Add("+");
    line.Hex(code_address - module->begin);
    line.Add(")");
  } else if (module && module->end != 0) {
    line.Add(" (outside ");
    line.Add(module->name);
    line.Add(")");
  }
  line.Add("\n");
  return line.len;
}

constexpr const char* kOwnThread = "on a thread of its own";

// Reports the fault of a guarded thread, or of a thread the plug-in started
// whose code address lies in a plug-in's module, and ends the process;
// returns when neither applies.
void ReportFault(const char* kind, bool has_data, std::uintptr_t data_address,
                 std::uintptr_t code_address) {
  const CrashGuard* g = t_guard;
  const ModuleRange* own = g ? nullptr : PluginModuleAt(code_address);
  if (!g && !own) return;
  char line[512];
  const std::size_t n = g ? g->Format(line, sizeof line, kind, has_data, data_address, code_address)
                          : FormatFault(line, sizeof line, kOwnThread, own, kind, has_data,
                                        data_address, code_address);
  WriteStderr(line, n);
  RunCleanup();
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), UINT(g ? g->exit_code() : kCrashExitRunning));
#else
  _exit(g ? g->exit_code() : kCrashExitRunning);
#endif
}

// One line and the end of the process for a plug-in that ends it by other
// means than a fault: "fxhost: the plug-in EVENT WHERE[: DETAIL]".
[[noreturn]] void EndForPlugin(const char* event, const char* detail) {
  const CrashGuard* g = t_guard;
  char line[768];
  Line l{line, sizeof line};
  l.Add("fxhost: the plug-in ");
  l.Add(event);
  l.Add(" ");
  if (g) {
    l.Add("in ");
    l.Add(g->what());
  } else {
    l.Add(kOwnThread);
  }
  if (detail && *detail) {
    l.Add(": ");
    l.Add(detail);
  }
  l.Add("\n");
  WriteStderr(line, l.len);
  RunCleanup();
  _exit(g ? g->exit_code() : kCrashExitRunning);
}

void OnExit() {
  if (!g_watching.load() || !PluginsThread()) return;
  EndForPlugin("ended the process (exit)", nullptr);
}

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void OnTerminate() {
  if (!PluginsThread()) {
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
  }
  std::string what;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what = x.what();
    } catch (...) {
    }
    EndForPlugin("threw an exception nobody caught", what.c_str());
  }
  EndForPlugin("called std::terminate", nullptr);
}

extern "C" void OnAbort(int) {
  if (!PluginsThread()) {
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
    return;
  }
  EndForPlugin("aborted", nullptr);
}

#ifdef _WIN32

void WriteStderr(const char* text, std::size_t n) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(n), &written, nullptr);
}

// The faults a plug-in's code can raise by itself; everything else (C++
// exceptions, debugger events) goes on to its usual handlers.
const char* FaultKind(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "division by zero";
    case EXCEPTION_INT_OVERFLOW:
      return "integer overflow";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return "floating-point division by zero";
    case EXCEPTION_FLT_INVALID_OPERATION:
      return "invalid floating-point operation";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "misaligned access";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "array bounds exceeded";
    default:
      return nullptr;
  }
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* ep) {
  const EXCEPTION_RECORD* r = ep ? ep->ExceptionRecord : nullptr;
  const char* kind = r ? FaultKind(r->ExceptionCode) : nullptr;
  if (!kind) return EXCEPTION_CONTINUE_SEARCH;
  const bool has_data = (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
                         r->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
                        r->NumberParameters >= 2;
  ReportFault(kind, has_data, has_data ? std::uintptr_t(r->ExceptionInformation[1]) : 0,
              reinterpret_cast<std::uintptr_t>(r->ExceptionAddress));
  return EXCEPTION_CONTINUE_SEARCH;  // not the plug-in's
}

void InstallHandler() { AddVectoredExceptionHandler(1, OnException); }

void PrepareThread() {}

#else

void WriteStderr(const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(2, text, n);
    if (w <= 0) return;
    text += w;
    n -= std::size_t(w);
  }
}

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction g_previous[std::size(kSignals)];

const char* FaultKind(int sig, int code) {
  switch (sig) {
    case SIGSEGV:
      return "access violation";
    case SIGBUS:
      return "bus error";
    case SIGILL:
      return "illegal instruction";
    case SIGFPE:
      return code == FPE_INTDIV ? "division by zero"
             : code == FPE_INTOVF ? "integer overflow"
             : code == FPE_FLTDIV ? "floating-point division by zero"
                                  : "arithmetic fault";
    default:
      return "fault";
  }
}

std::uintptr_t ProgramCounter(void* context, std::uintptr_t fallback) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (!uc) return fallback;
#if defined(__x86_64__)
  return std::uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return std::uintptr_t(uc->uc_mcontext.pc);
#else
  return fallback;
#endif
}

void OnSignal(int sig, siginfo_t* info, void* context) {
  const std::uintptr_t fault_address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
  const bool has_data = sig == SIGSEGV || sig == SIGBUS;
  // A fault in the plug-in's code ends the process here; a signal another
  // process sent is nobody's fault here.
  if (info && info->si_code > 0)
    ReportFault(FaultKind(sig, info->si_code), has_data, fault_address,
                ProgramCounter(context, has_data ? 0 : fault_address));
  // Not the plug-in's code: hand the fault to whoever had it before. A
  // fault re-raises itself when the instruction runs again; a signal sent
  // by another process is raised again.
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  if (!info || info->si_code <= 0) raise(sig);
}

void InstallHandler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
}

// A stack overflow faults with no stack left to run the handler on: each
// thread that runs plug-in code gets an alternate signal stack, unless it
// has one already (a sanitizer's).
struct AltStack {
  std::unique_ptr<char[]> memory;
  ~AltStack() {
    if (!memory) return;
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
};
thread_local AltStack t_alt_stack;

void PrepareThread() {
  static thread_local bool done = false;
  if (done) return;
  done = true;
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  constexpr std::size_t kSize = 64 * 1024;
  t_alt_stack.memory = std::make_unique<char[]>(kSize);
  stack_t st;
  std::memset(&st, 0, sizeof st);
  st.ss_sp = t_alt_stack.memory.get();
  st.ss_size = kSize;
  if (sigaltstack(&st, nullptr) != 0) t_alt_stack.memory.reset();
}

#endif

std::once_flag g_install_once;

}  // namespace

void ModuleRange::SetName(const std::string& file_name) {
  std::memset(name, 0, sizeof name);
  std::strncpy(name, file_name.c_str(), sizeof name - 1);
}

CrashGuard::CrashGuard(const char* what, const ModuleRange* module, int exit_code)
    : module_(module), exit_code_(exit_code), previous_(t_guard) {
  std::strncpy(what_, what ? what : "", sizeof what_ - 1);
  std::call_once(g_install_once, InstallHandler);
  PrepareThread();
  t_guard = this;
}

CrashGuard::~CrashGuard() { t_guard = previous_; }

std::size_t CrashGuard::Format(char* out, std::size_t size, const char* kind, bool has_data_address,
                               std::uintptr_t data_address, std::uintptr_t code_address) const {
  char where[sizeof what_ + 4] = "in ";
  std::strncat(where, what_, sizeof where - 4);
  return FormatFault(out, size, where, module_, kind, has_data_address, data_address, code_address);
}

const CrashGuard* CurrentCrashGuard() { return t_guard; }

void RegisterPluginModule(const ModuleRange* module) {
  std::call_once(g_install_once, InstallHandler);
  for (auto& m : g_modules) {
    const ModuleRange* empty = nullptr;
    if (m.compare_exchange_strong(empty, module)) return;
  }
}

void UnregisterPluginModule(const ModuleRange* module) {
  for (auto& m : g_modules) {
    const ModuleRange* mine = module;
    m.compare_exchange_strong(mine, nullptr);
  }
}

void SetCrashCleanup(void (*cleanup)()) { g_cleanup.store(cleanup); }

void MarkHostThread() { t_host_thread = true; }

void WatchPluginEnds() {
  MarkHostThread();
  static std::once_flag once;
  std::call_once(once, [] {
    std::call_once(g_install_once, InstallHandler);
    std::atexit(OnExit);
    std::at_quick_exit(OnExit);
    g_previous_terminate = std::set_terminate(OnTerminate);
    std::signal(SIGABRT, OnAbort);
  });
  g_watching = true;
}

}  // namespace fxhost
