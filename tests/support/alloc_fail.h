// Allocation failure injection for tests: the test programs replace the
// global operator new, which throws std::bad_alloc while a FailAllocations
// guard is alive on the calling thread (for requests of at least min_bytes).
// It also counts the allocations it serves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostra::test {

class FailAllocations {
 public:
  explicit FailAllocations(std::size_t min_bytes = 1);
  ~FailAllocations();
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;

 private:
  std::size_t previous_;
};

// Allocations served by the global operator new so far, on every thread.
std::uint64_t AllocationCount();

}  // namespace ostra::test
