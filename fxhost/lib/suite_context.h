// The command in progress on the calling thread, as the suite functions see
// it: where a misuse is reported, which command and frame made a handle, the
// render pool for the iterate functions and the sequence data. The host
// answers from its call scope (suite_context.cpp); the suite files only ask.
// Outside any command a misuse is kept as a stray violation until the host
// (or a test) collects it.
#pragma once

#include <string>
#include <vector>

#include "hostapi/ae_effect.h"

namespace fxhost {

class RenderPool;

// A misuse found inside a suite function: reported to the command in
// progress, else kept as a stray violation.
void SuiteViolation(const std::string& text);
// A call into a suite this host only stubs: a warning of the command in
// progress, once per text; else a stray violation.
void OpaqueSuiteCalled(const std::string& text);
const char* CurrentCommandName();  // a static string; "no command" outside one
const void* CurrentFrameToken();   // the frame in progress, or null
RenderPool* CurrentRenderPool();   // the pool of the host in a command, or null
PF_Handle CurrentSequenceData();   // the sequence data of the command in progress
// The frame rate of the frame in progress: frame N is time N × time_step at
// time_scale (outside a frame, the default 24 frames per second).
void CurrentFrameRate(A_u_long* time_scale, A_long* time_step);

// Misuses found outside any command (say, on an iterate thread or a
// plug-in's own thread): kept here until the host collects them.
void AddStraySuiteViolation(const std::string& text);
std::vector<std::string> TakeStraySuiteViolations();

}  // namespace fxhost
