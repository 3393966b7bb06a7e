// The effect suites and legacy utility callbacks a general host serves,
// beyond the ones the host's own render protocol needs: memory handles,
// the C library, worlds, pixel iteration, fills and copies, sampling, the
// parameter helpers and the application queries. Functions a command-line
// host cannot honour (dialogs, custom UI, project state) return a defined
// error or a harmless default; fxhost/README.md lists them. One file per
// family: memory.cpp (handles, the C library), worlds.cpp (worlds, pixel
// formats and data), pixels.cpp (fills, copies, blends, sampling),
// iterate.cpp (pixel functions and bands on the render pool), app.cpp
// (parameters, colour, the application's stubs); registry.cpp is the one
// lookup chain over them. What they ask of the command in progress is
// context.h. The basic suite, through which the others are acquired, is the
// runtime's.
#pragma once

#include <cstddef>
#include <string>

#include "hostapi/ae_effect.h"
#include "hostapi/ae_suites.h"

namespace fxhost {

// What the lookup chain finds for a suite's name and version: the table
// one family serves, else, for an application-level suite ("AEGP ..."),
// whose tables this host does not lay out, a table whose every slot does
// nothing, returns success and tells OpaqueSuiteCalled (`stubbed`); else
// nothing.
struct SuiteFound {
  const void* table = nullptr;
  bool stubbed = false;
};
SuiteFound LookUpSuite(const char* name, int version);

// The table a family serves under `name` at `version`, or null.
const void* FindSuite(const char* name, int version);

// Fills the members of the legacy callback records that the suites serve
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

// Threads that run the pixel callbacks of the iterate functions outside any
// command (during one they run on the host's render pool). 0: as many as the
// machine has, at most 8.
void SetIterateThreads(int threads);
int IterateThreads();

}  // namespace fxhost
