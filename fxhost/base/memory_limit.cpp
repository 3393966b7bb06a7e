/*
 * Stores the limit in an atomic and its name in a function-local string.
 */
#include "fxhost/base/memory_limit.h"

#include <atomic>
#include <utility>

namespace fxhost {
namespace {

std::atomic<std::uint64_t> g_limit{0};

std::string& Name() {
  // Allocated and never deleted, so the name outlives static destruction.
  static auto* name = new std::string("memory limit");
  return *name;
}

}  // namespace

void SetMemoryLimit(std::uint64_t bytes, std::string name) {
  g_limit = bytes;
  Name() = std::move(name);
}

std::uint64_t MemoryLimit() { return g_limit; }

const std::string& MemoryLimitName() { return Name(); }

}  // namespace fxhost
