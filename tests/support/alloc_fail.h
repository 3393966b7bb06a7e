// Allocation failure injection for tests: the test programs replace the
// global operator new, which throws std::bad_alloc while a FailAllocations
// guard is alive on the calling thread (for requests of at least min_bytes).
#pragma once

#include <cstddef>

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

}  // namespace ostra::test
