// The effect suites and legacy utility callbacks a general host serves,
// beyond the ones the host's own render protocol needs: memory handles,
// the C library, worlds, pixel iteration, fills and copies, sampling, the
// parameter helpers and the application queries. Functions a command-line
// host cannot honour (dialogs, custom UI, project state) return a defined
// error or a harmless default; fxhost/README.md lists them. One file per
// family: suites_memory.cpp (handles, the C library), suites_pixels.cpp
// (worlds, pixels, iteration, fills, copies, sampling), suites_app.cpp
// (parameters, colour, the application's stubs); suite_registry.cpp looks
// the tables up. What they ask of the command in progress is suite_context.h.
#pragma once

#include <cstddef>
#include <string>

#include "hostapi/ae_effect.h"
#include "hostapi/ae_suites.h"

namespace fxhost {

// The table registered under `name` at `version`, or null.
const void* FindSuite(const char* name, int version);

// For an application-level suite ("AEGP ..."), whose tables this host does
// not lay out: a table whose every slot does nothing, returns success and
// tells OpaqueSuiteCalled. Null for other names (and past eight suites).
const void* FindOpaqueSuite(const char* name, int version);

// Fills the members of the legacy callback records that this module serves
// (everything besides the parameter, copy and smart-render callbacks).
void FillUtilCallbacks(PF_UtilCallbacks* utils);
void FillInteractCallbacks(PF_InteractCallbacks* inter);

// Copies between any worlds of this host (also ones made by the world
// suites) of one depth; null rectangles are whole worlds.
PF_Err CopyWorlds(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                  PF_Rect* src_rect, PF_Rect* dst_rect);

// Handles made through the handle suite or the legacy callbacks and not yet
// disposed, and worlds made through the world suites and not disposed.
std::size_t LiveHandleCount();
std::size_t LiveWorldCount();
// "16 bytes made in GLOBAL_SETUP, ...": the live handles.
std::string LiveHandleSizes();
// Frees what is left (after the effect's last command), so that a leak is
// reported once and does not show again under a sanitizer.
void FreeAllHandlesAndWorlds();

// Frees the live handles that a frame's command `made_in` made (the frame
// as CurrentFrameToken gave it); returns how many.
std::size_t FreeFrameHandles(const void* frame, const char* made_in);

// True when `h` is a live handle of ours.
bool IsLiveHandle(PF_Handle h);
// The handle functions, as "PF Handle Suite" version 2 serves them.
const PF_HandleSuite1& HostHandles();

// "PF Iterate8 Suite" (versions 1 and 2): this module's pixel functions with
// the iterate_generic of `pool_table` (the host's, on its render pool).
const PF_Iterate8Suite2* Iterate8Suite(const PF_Iterate8Suite2* pool_table);

// Threads that run the pixel callbacks of the iterate functions outside any
// command (during one they run on the host's render pool). 0: as many as the
// machine has, at most 8.
void SetIterateThreads(int threads);
int IterateThreads();

}  // namespace fxhost
