#include "fxhost/base/crash_guard.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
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
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>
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

// The first fault reports; a fault on another thread meanwhile waits for the
// process to end, so that the line is printed once.
std::atomic<bool> g_reporting{false};

// Where fxhost's own code lies (the executable, with the host library linked
// in): a fault whose innermost frame of fxhost's or a plug-in's code is
// fxhost's is fxhost's own, whoever called it.
ModuleRange g_self;

// Whose code an address is: a plug-in's module, fxhost's own, or neither
// (a system library: its caller decides).
enum class Owner { kPlugin, kHost, kOther };
Owner OwnerOf(std::uintptr_t pc) {
  if (PluginModuleAt(pc)) return Owner::kPlugin;
  if (g_self.end != 0 && pc >= g_self.begin && pc < g_self.end) return Owner::kHost;
  return Owner::kOther;
}

// Whether any plug-in's range is known: while a module's initialisers run it
// is not, and a caller in fxhost is then the system loader's.
bool AnyPluginKnown() {
  for (auto& m : g_modules)
    if (const ModuleRange* r = m.load(); r && r->end != 0) return true;
  return false;
}

// Sanitizer builds link their interceptors of the C library into fxhost's
// executable, between a plug-in and the library function it called: there
// the faulting instruction alone decides.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kWalkFrames = false;
#else
constexpr bool kWalkFrames = true;
#endif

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
// With `own`: "fxhost: internal error: fxhost's own code crashed (not the
// plug-in) WHERE: ...", and the offset in fxhost.
std::size_t FormatFault(char* out, std::size_t size, const char* where, const ModuleRange* module,
                        const char* kind, bool has_data_address, std::uintptr_t data_address,
                        std::uintptr_t code_address, bool own = false) {
  if (size == 0) return 0;
  Line line{out, size};
  line.Add(own ? "fxhost: internal error: fxhost's own code crashed (not the plug-in) "
               : "fxhost: the plug-in crashed ");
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
  } else if (own && code_address >= g_self.begin && code_address < g_self.end) {
    line.Add(" (fxhost+");
    line.Hex(code_address - g_self.begin);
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

[[noreturn]] void WaitForTheEnd() {
  for (;;) {
#ifdef _WIN32
    Sleep(INFINITE);
#else
    pause();
#endif
  }
}

#ifdef _WIN32

// Walks the faulting thread's frames from the fault outwards (x64 unwind
// data): the first that is a plug-in's or fxhost's code decides.
Owner Blame(std::uintptr_t pc, const void* context) {
  const Owner first = OwnerOf(pc);
  if (first != Owner::kOther || !context || !AnyPluginKnown()) return first;
#if defined(_M_X64) || defined(__x86_64__)
  CONTEXT ctx = *static_cast<const CONTEXT*>(context);
  for (int depth = 0; depth < 64 && ctx.Rip != 0; ++depth) {
    if (const Owner o = OwnerOf(std::uintptr_t(ctx.Rip)); o != Owner::kOther) return o;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(ctx.Rip, &image_base, nullptr);
    if (!entry) {  // a leaf function: its return address is on top of the stack
      ctx.Rip = *reinterpret_cast<const DWORD64*>(ctx.Rsp);
      ctx.Rsp += 8;
      continue;
    }
    void* handler_data = nullptr;
    DWORD64 frame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, ctx.Rip, entry, &ctx, &handler_data, &frame,
                     nullptr);
  }
#endif
  return Owner::kOther;
}

#else

// The frames outside the handler, from the fault outwards, classed by owner:
// the unwinder marks the interrupted frame (the signal frame's) with
// ip_before_insn; frames before it are the handler's own.
struct BlameWalk {
  bool past_handler = false;
  Owner found = Owner::kOther;
};
_Unwind_Reason_Code BlameFrame(_Unwind_Context* ctx, void* arg) {
  auto* walk = static_cast<BlameWalk*>(arg);
  int before = 0;
  const std::uintptr_t ip = _Unwind_GetIPInfo(ctx, &before);
  if (!walk->past_handler) {
    walk->past_handler = before != 0;
    if (!walk->past_handler) return _URC_NO_REASON;
  }
  walk->found = OwnerOf(before ? ip : ip - 1);
  return walk->found == Owner::kOther ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// The faulting code's owner; in a system library, the innermost caller that
// is a plug-in's or fxhost's code decides (the plug-in's when none is).
Owner Blame(std::uintptr_t pc, const void*) {
  const Owner first = OwnerOf(pc);
  if (first != Owner::kOther || !kWalkFrames || !AnyPluginKnown()) return first;
  BlameWalk walk;
  _Unwind_Backtrace(BlameFrame, &walk);
  return walk.found;
}

#endif

// Reports the fault of a guarded thread, or of a thread the plug-in started
// whose code address lies in a plug-in's module, and ends the process;
// returns when neither applies.
// `context` is the faulting thread's (Windows: its CONTEXT), for Blame.
void ReportFault(const char* kind, bool has_data, std::uintptr_t data_address,
                 std::uintptr_t code_address, const void* context) {
  const CrashGuard* g = t_guard;
  const ModuleRange* own = g ? nullptr : PluginModuleAt(code_address);
  if (!g && !own) return;
  if (g_reporting.exchange(true)) WaitForTheEnd();  // another thread reports
  const bool host = g && Blame(code_address, context) == Owner::kHost;
  char line[512];
  const std::size_t n =
      g ? g->Format(line, sizeof line, kind, has_data, data_address, code_address, host)
        : FormatFault(line, sizeof line, kOwnThread, own, kind, has_data, data_address,
                      code_address);
  WriteStderr(line, n);
  RunCleanup();
  const int code = host ? kCrashExitHost : g ? g->exit_code() : kCrashExitRunning;
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), UINT(code));
#else
  _exit(code);
#endif
}

// One line and the end of the process for a plug-in that ends it by other
// means than a fault: "fxhost: the plug-in EVENT WHERE[: DETAIL]".
[[noreturn]] void EndForPlugin(const char* event, const char* detail) {
  if (g_reporting.exchange(true)) WaitForTheEnd();  // another thread reports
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
              reinterpret_cast<std::uintptr_t>(r->ExceptionAddress), ep->ContextRecord);
  return EXCEPTION_CONTINUE_SEARCH;  // not the plug-in's
}

void InstallHandler() {
  // fxhost's own image: the executable's base and size from its PE headers.
  if (const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr))) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    g_self.begin = reinterpret_cast<std::uintptr_t>(base);
    g_self.end = g_self.begin + nt->OptionalHeader.SizeOfImage;
  }
  AddVectoredExceptionHandler(1, OnException);
}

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
      return code == FPE_INTDIV   ? "division by zero"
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
  // A fault while the plug-in's code runs ends the process here; on a
  // thread of its own only a fault it raised itself (not a signal another
  // process sent) is taken for the plug-in's.
  if (t_guard || (info && info->si_code > 0))
    ReportFault(FaultKind(sig, info ? info->si_code : 0), has_data, fault_address,
                ProgramCounter(context, has_data ? 0 : fault_address), context);
  // Not the plug-in's code: hand the fault to whoever had it before. A
  // fault re-raises itself when the instruction runs again; a signal sent
  // by another process is raised again.
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  if (!info || info->si_code <= 0) raise(sig);
}

_Unwind_Reason_Code CountFrame(_Unwind_Context*, void*) { return _URC_NO_REASON; }

// The loaded object holding this function: fxhost's executable.
int FindSelf(dl_phdr_info* info, std::size_t, void*) {
  const auto self = reinterpret_cast<std::uintptr_t>(&FindSelf);
  std::uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    lo = std::min<std::uintptr_t>(lo, info->dlpi_addr + ph.p_vaddr);
    hi = std::max<std::uintptr_t>(hi, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  if (self < lo || self >= hi) return 0;
  g_self.begin = lo;
  g_self.end = hi;
  return 1;
}

void InstallHandler() {
  dl_iterate_phdr(FindSelf, nullptr);
  // The unwinder finds its tables on first use (it may allocate): once now,
  // so that the handler's walk allocates nothing.
  _Unwind_Backtrace(CountFrame, nullptr);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
}

// A stack overflow faults with no stack left to run the handler on: each
// thread that runs plug-in code gets an alternate signal stack, unless it
// has one already (a sanitizer's). It is freed when the thread ends through a
// pthread key, not a thread_local with a destructor: registering that takes
// the dynamic loader's lock, which a library loading on another thread holds
// for a long time (OpenImageIO's module loads while the first frame renders).
void FreeAltStack(void* memory) {
  stack_t off;
  std::memset(&off, 0, sizeof off);
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  delete[] static_cast<char*>(memory);
}

void PrepareThread() {
  static thread_local bool done = false;
  if (done) return;
  done = true;
  static pthread_key_t key;
  static const bool have_key = pthread_key_create(&key, FreeAltStack) == 0;
  stack_t current;
  if (!have_key || sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  constexpr std::size_t kSize = 64 * 1024;
  auto memory = std::make_unique<char[]>(kSize);
  stack_t st;
  std::memset(&st, 0, sizeof st);
  st.ss_sp = memory.get();
  st.ss_size = kSize;
  if (sigaltstack(&st, nullptr) != 0) return;
  if (pthread_setspecific(key, memory.get()) != 0) {
    FreeAltStack(memory.release());
    return;
  }
  (void)memory.release();  // the key's destructor frees it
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
                               std::uintptr_t data_address, std::uintptr_t code_address,
                               bool own) const {
  char where[sizeof what_ + 4] = "in ";
  std::strncat(where, what_, sizeof where - 4);
  return FormatFault(out, size, where, module_, kind, has_data_address, data_address, code_address,
                     own);
}

const CrashGuard* CurrentCrashGuard() { return t_guard; }

void RegisterPluginModule(const ModuleRange* module) {
  std::call_once(g_install_once, InstallHandler);
  // Exit handlers run last registered first: registered again once the
  // module is loaded, the check runs before the plug-in's own static
  // destructors (and those of anything loaded before it).
  if (g_watching.load()) std::atexit(OnExit);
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
#ifndef _WIN32  // msvcrt has no quick_exit
    std::at_quick_exit(OnExit);
#endif
    g_previous_terminate = std::set_terminate(OnTerminate);
    std::signal(SIGABRT, OnAbort);
  });
  g_watching = true;
}

}  // namespace fxhost
