// The registry of the suites this host serves: the tables of every family
// looked up by name and version, and the legacy callback records each
// family fills its part of.
#include <cstring>
#include <span>

#include "fxhost/lib/suite_families.h"
#include "fxhost/lib/suites.h"

namespace fxhost {

const void* FindSuite(const char* name, int version) {
  if (!name) return nullptr;
  for (const std::span<const SuiteEntry> family : {MemorySuites(), PixelSuites(), AppSuites()})
    for (const SuiteEntry& e : family)
      if (e.version == version && std::strcmp(e.name, name) == 0) return e.table;
  return nullptr;
}

void FillUtilCallbacks(PF_UtilCallbacks* u) {
  FillMemoryCallbacks(u);
  FillPixelCallbacks(u);
  FillAppCallbacks(u);
}

void FreeAllHandlesAndWorlds() {
  FreeAllHandles();
  FreeAllWorlds();
}

}  // namespace fxhost
