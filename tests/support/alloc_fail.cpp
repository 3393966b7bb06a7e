#include "tests/support/alloc_fail.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace ostra::test {
namespace {
// 0: never fail; otherwise fail requests of at least this many bytes.
thread_local std::size_t g_fail_from = 0;
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

std::uint64_t AllocationCount() { return g_allocations.load(); }

FailAllocations::FailAllocations(std::size_t min_bytes) : previous_(g_fail_from) {
  g_fail_from = min_bytes == 0 ? 1 : min_bytes;
}
FailAllocations::~FailAllocations() { g_fail_from = previous_; }

}  // namespace ostra::test

void* operator new(std::size_t n) {
  if (ostra::test::g_fail_from != 0 && n >= ostra::test::g_fail_from) throw std::bad_alloc();
  ostra::test::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too (std::stable_sort's buffer uses them), so that every
// block this file's operator delete frees came from its own malloc.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return ::operator new(n, t);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
