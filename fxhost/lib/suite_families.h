// The suite families of suites.h, each served by its own file, and what the
// registry (suite_registry.cpp) takes from each: the tables it serves by name
// and version, and the members of the legacy callback records it fills.
// Internal to the suite files.
#pragma once

#include <span>

#include "hostapi/ae_effect.h"
#include "hostapi/ae_suites.h"

namespace fxhost {

// A table served under a suite name and version.
struct SuiteEntry {
  const char* name;
  int version;
  const void* table;
};

// A function as a slot of a legacy callback record or an opaque table.
template <typename F>
PF_OpaqueFunc Slot(F f) {
  return reinterpret_cast<PF_OpaqueFunc>(f);
}

// Handles and the C library (suites_memory.cpp).
std::span<const SuiteEntry> MemorySuites();
void FillMemoryCallbacks(PF_UtilCallbacks* u);
void FreeAllHandles();

// Worlds, pixels, iteration, fills, copies and sampling (suites_pixels.cpp).
std::span<const SuiteEntry> PixelSuites();
void FillPixelCallbacks(PF_UtilCallbacks* u);
void FreeAllWorlds();

// Parameters, colour and the application's stubs (suites_app.cpp).
std::span<const SuiteEntry> AppSuites();
void FillAppCallbacks(PF_UtilCallbacks* u);

}  // namespace fxhost
