// The one lookup chain of the suites this host serves: each family answers
// for the names and versions it serves, then application-level suites get
// tables of stubs; and the legacy callback records each family fills its
// part of.
#include <cstring>
#include <span>

#include "fxhost/suites/families.h"
#include "fxhost/suites/suites.h"

namespace fxhost {

const void* FindSuite(const char* name, int version) {
  if (!name) return nullptr;
  for (const std::span<const SuiteEntry> family :
       {MemorySuites(), WorldSuites(), PixelSuites(), IterateSuites(), AppSuites()})
    for (const SuiteEntry& e : family)
      if (e.version == version && std::strcmp(e.name, name) == 0) return e.table;
  return nullptr;
}

SuiteFound LookUpSuite(const char* name, int version) {
  if (const void* table = FindSuite(name, version)) return {table, false};
  if (const void* stubs = FindOpaqueSuite(name, version)) return {stubs, true};
  return {};
}

void FillUtilCallbacks(PF_UtilCallbacks* u) {
  FillMemoryCallbacks(u);
  FillWorldCallbacks(u);
  FillPixelCallbacks(u);
  FillIterateCallbacks(u);
  FillAppCallbacks(u);
}

void FreeAllHandlesAndWorlds() {
  FreeAllHandles();
  FreeAllWorlds();
}

}  // namespace fxhost
