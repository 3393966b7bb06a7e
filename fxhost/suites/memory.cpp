// The memory the suites and legacy callbacks hand out: handles (made, locked,
// resized and disposed, each recognised before it is followed) and the C
// library's functions.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "fxhost/base/memory_limit.h"
#include "fxhost/suites/context.h"
#include "fxhost/suites/families.h"
#include "fxhost/suites/suites.h"

namespace fxhost {
namespace {

// --- Handles ------------------------------------------------------------------------
//
// A handle points at the first member of its block, the block's memory;
// the host keeps the blocks it made, so that a handle it did not make is
// recognised instead of followed.
struct HandleBlock {
  void* data = nullptr;
  std::size_t size = 0;
  const char* made_in = "";     // the command that made it
  const void* frame = nullptr;  // the frame whose command made it, if any
};

std::mutex g_handles_mutex;  // the live handles
std::set<HandleBlock*>& Handles() {
  static auto* h = new std::set<HandleBlock*>;
  return *h;
}
HandleBlock* BlockOf(PF_Handle h) {
  auto* b = reinterpret_cast<HandleBlock*>(h);
  return h && Handles().count(b) ? b : nullptr;
}

// A block larger than the run may use (MemoryLimit) is memory the host
// does not have.
bool WithinLimit(A_HandleSize size) {
  const std::uint64_t limit = MemoryLimit();
  return limit == 0 || std::uint64_t(size) <= limit;
}

PF_Handle NewHandle(A_HandleSize size) {
  if (!WithinLimit(size)) return nullptr;
  HandleBlock* b = nullptr;
  try {
    b = new HandleBlock;
  } catch (const std::bad_alloc&) {
    return nullptr;  // never an exception through the effect's frames
  }
  b->size = std::size_t(size);
  b->made_in = CurrentCommandName();
  b->frame = CurrentFrameToken();
  b->data = std::calloc(1, std::max<std::size_t>(b->size, 1));  // zeroed: deterministic
  if (!b->data) {
    delete b;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  Handles().insert(b);
  return reinterpret_cast<PF_Handle>(b);
}

// Violations are reported after the lock is released (the report may take it).
void* LockHandle(PF_Handle h) {
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    if (HandleBlock* b = BlockOf(h)) return b->data;
  }
  if (h) SuiteViolation("host_lock_handle of a handle this host did not make");
  return nullptr;
}

void UnlockHandle(PF_Handle h) {
  if (h && !IsLiveHandle(h))
    SuiteViolation("host_unlock_handle of a handle this host did not make");
}

void DisposeHandle(PF_Handle h) {
  if (!h) return;
  HandleBlock* b = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    b = BlockOf(h);
    if (b) Handles().erase(b);
  }
  if (!b) {
    SuiteViolation("host_dispose_handle of a handle this host did not make (or disposed twice)");
    return;
  }
  std::free(b->data);
  delete b;
}

A_HandleSize GetHandleSize(PF_Handle h) {
  // A null handle holds nothing (effects ask before their sequence data
  // exists, as hosts allow).
  if (!h) return 0;
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    if (HandleBlock* b = BlockOf(h)) return b->size;
  }
  SuiteViolation("host_get_handle_size of a handle this host did not make");
  return 0;
}

PF_Err ResizeHandle(A_HandleSize size, PF_Handle* hp) {
  if (!hp || !IsLiveHandle(*hp)) {
    SuiteViolation("host_resize_handle of a handle this host did not make");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (!WithinLimit(size)) return PF_Err_OUT_OF_MEMORY;
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  HandleBlock* b = BlockOf(*hp);
  if (!b) return PF_Err_BAD_CALLBACK_PARAM;
  const std::size_t n = std::max<std::size_t>(std::size_t(size), 1);
  void* p = std::realloc(b->data, n);
  if (!p) return PF_Err_OUT_OF_MEMORY;
  if (n > b->size) std::memset(static_cast<char*>(p) + b->size, 0, n - b->size);
  b->data = p;
  b->size = std::size_t(size);
  return PF_Err_NONE;
}

const PF_HandleSuite1 kHandleSuite = {NewHandle,     LockHandle,    UnlockHandle,
                                      DisposeHandle, GetHandleSize, ResizeHandle};

// --- C library ----------------------------------------------------------------------

A_FpLong Atan(A_FpLong a) { return std::atan(a); }
A_FpLong Atan2(A_FpLong y, A_FpLong x) { return std::atan2(y, x); }
A_FpLong Ceil(A_FpLong a) { return std::ceil(a); }
A_FpLong Cos(A_FpLong a) { return std::cos(a); }
A_FpLong Exp(A_FpLong a) { return std::exp(a); }
A_FpLong Fabs(A_FpLong a) { return std::fabs(a); }
A_FpLong Floor(A_FpLong a) { return std::floor(a); }
A_FpLong Fmod(A_FpLong x, A_FpLong y) { return std::fmod(x, y); }
A_FpLong Hypot(A_FpLong x, A_FpLong y) { return std::hypot(x, y); }
A_FpLong Log(A_FpLong a) { return std::log(a); }
A_FpLong Log10(A_FpLong a) { return std::log10(a); }
A_FpLong Pow(A_FpLong x, A_FpLong y) { return std::pow(x, y); }
A_FpLong Sin(A_FpLong a) { return std::sin(a); }
A_FpLong Sqrt(A_FpLong a) { return std::sqrt(a); }
A_FpLong Tan(A_FpLong a) { return std::tan(a); }
A_FpLong Asin(A_FpLong a) { return std::asin(a); }
A_FpLong Acos(A_FpLong a) { return std::acos(a); }
// The API's sprintf has no bound; neither can ours.
int Sprintf(A_char* out, const A_char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsprintf(out, format, args);
  va_end(args);
  return n;
}
A_char* Strcpy(A_char* dst, const A_char* src) { return std::strcpy(dst, src); }

const PF_ANSICallbacksSuite1 kAnsiSuite = {Atan, Atan2,   Ceil,   Cos,   Exp, Fabs, Floor,
                                           Fmod, Hypot,   Log,    Log10, Pow, Sin,  Sqrt,
                                           Tan,  Sprintf, Strcpy, Asin,  Acos};

const SuiteEntry kMemorySuites[] = {
    {kPFHandleSuite, 2, &kHandleSuite},
    {kPFANSISuite, 1, &kAnsiSuite},
};

}  // namespace

const PF_HandleSuite1& HostHandles() { return kHandleSuite; }

std::size_t LiveHandleCount() {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  return Handles().size();
}

std::string LiveHandleSizes() {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  std::string s;
  for (const HandleBlock* b : Handles())
    s += (s.empty() ? "" : ", ") + std::to_string(b->size) + " bytes made in " + b->made_in;
  return s;
}

std::size_t FreeFrameHandles(const void* frame, const char* made_in) {
  std::vector<HandleBlock*> found;
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    for (HandleBlock* b : Handles())
      if (b->frame == frame && std::strcmp(b->made_in, made_in) == 0) found.push_back(b);
    for (HandleBlock* b : found) Handles().erase(b);
  }
  for (HandleBlock* b : found) {
    std::free(b->data);
    delete b;
  }
  return found.size();
}

bool IsLiveHandle(PF_Handle h) {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  return BlockOf(h) != nullptr;
}

void FreeAllHandles() {
  std::set<HandleBlock*> handles;
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    handles.swap(Handles());
  }
  for (HandleBlock* b : handles) {
    std::free(b->data);
    delete b;
  }
}

std::span<const SuiteEntry> MemorySuites() { return kMemorySuites; }

void FillMemoryCallbacks(PF_UtilCallbacks* u) {
  u->host_new_handle = Slot(NewHandle);
  u->host_lock_handle = Slot(LockHandle);
  u->host_unlock_handle = Slot(UnlockHandle);
  u->host_dispose_handle = Slot(DisposeHandle);
  u->host_get_handle_size = Slot(GetHandleSize);
  u->host_resize_handle = Slot(ResizeHandle);
  static_assert(sizeof(kAnsiSuite) <= sizeof(u->ansi));
  std::memcpy(&u->ansi, &kAnsiSuite, sizeof kAnsiSuite);
}

}  // namespace fxhost
