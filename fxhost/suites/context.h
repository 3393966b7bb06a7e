// What the suite functions ask of the command in progress on the calling
// thread: where a misuse is reported, which command and frame made a
// handle, the render pool for the iterate functions, the render's depth and
// frame rate, the sequence data, and whether a call counts and fails. The
// application answers through one CommandContext it installs (fxhost's
// runtime, runtime/suite_context.cpp); without one every question is
// answered as outside any command. Outside any command a misuse is kept as
// a stray violation until the application (or a test) collects it.
#pragma once

#include <string>
#include <vector>

#include "fxhost/base/callbacks.h"
#include "fxhost/base/world.h"
#include "hostapi/ae_effect.h"

namespace fxhost {

class RenderPool;

class CommandContext {
 public:
  virtual ~CommandContext() = default;
  // Reports a misuse to the command in progress; false when there is none.
  virtual bool Violation(const std::string& text) const = 0;
  // Warns the command in progress, once per text, of a call into a suite
  // that is only stubbed; false when there is none.
  virtual bool OpaqueSuiteCalled(const std::string& text) const = 0;
  // The command's name (a static string), or null outside one.
  virtual const char* CommandName() const = 0;
  // The frame in progress, or null.
  virtual const void* FrameToken() const = 0;
  // The render pool of the host whose command is in progress, or null.
  virtual RenderPool* Pool() const = 0;
  // The sequence data of the command in progress.
  virtual PF_Handle SequenceData() const = 0;
  // The frame in progress's rate (frame N is time N × time_step at
  // time_scale); false outside a frame.
  virtual bool FrameRate(A_u_long* time_scale, A_long* time_step) const = 0;
  // The depth the frame in progress renders at; false outside a frame.
  virtual bool FrameDepth(Depth* depth) const = 0;
  // A call made outside any command where the host requires one: counted
  // as a stray call; true to refuse it.
  virtual bool StrayCall() const = 0;
  // Counts a call of `c` and answers the error injected for it, if any.
  virtual PF_Err CountCall(Callback c) const = 0;
};

// Installs the application's answers (once, before any plug-in runs; null:
// none).
void SetCommandContext(const CommandContext* context);

// The suite files' questions, answered by the installed context.
void SuiteViolation(const std::string& text);
void OpaqueSuiteCalled(const std::string& text);
const char* CurrentCommandName();  // a static string; "no command" outside one
const void* CurrentFrameToken();   // the frame in progress, or null
RenderPool* CurrentRenderPool();   // the pool of the host in a command, or null
PF_Handle CurrentSequenceData();   // the sequence data of the command in progress
// The frame rate of the frame in progress (outside a frame, the default 24
// frames per second).
void CurrentFrameRate(A_u_long* time_scale, A_long* time_step);
bool CurrentFrameDepth(Depth* depth);
bool RefuseStrayCall();
PF_Err CountCall(Callback c);

// Misuses found outside any command (say, on an iterate thread or a
// plug-in's own thread): kept here until the application collects them.
void AddStraySuiteViolation(const std::string& text);
std::vector<std::string> TakeStraySuiteViolations();

}  // namespace fxhost
