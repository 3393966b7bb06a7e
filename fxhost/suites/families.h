// The suite families, each served by its own file, and what the registry
// (registry.cpp) takes from each: the tables it serves by name and version,
// and the members of the legacy callback records it fills. Internal to the
// suite files.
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

// Handles and the C library (memory.cpp).
std::span<const SuiteEntry> MemorySuites();
void FillMemoryCallbacks(PF_UtilCallbacks* u);
void FreeAllHandles();

// Worlds, their pixel formats and pixel data (worlds.cpp).
std::span<const SuiteEntry> WorldSuites();
void FillWorldCallbacks(PF_UtilCallbacks* u);
void FreeAllWorlds();

// Fills, premultiplication, copies, blends and sampling (pixels.cpp).
std::span<const SuiteEntry> PixelSuites();
void FillPixelCallbacks(PF_UtilCallbacks* u);

// Iteration over pixels and bands (iterate.cpp).
std::span<const SuiteEntry> IterateSuites();
void FillIterateCallbacks(PF_UtilCallbacks* u);

// Parameters, colour and the application's stubs (app.cpp).
std::span<const SuiteEntry> AppSuites();
void FillAppCallbacks(PF_UtilCallbacks* u);
// For an application-level suite ("AEGP ..."), whose tables this host does
// not lay out: a table whose every slot does nothing, returns success and
// tells OpaqueSuiteCalled. Null for other names (and past eight suites).
const void* FindOpaqueSuite(const char* name, int version);

}  // namespace fxhost
