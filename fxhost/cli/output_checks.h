// What a render checks of its outputs before anything renders: no output is
// an input or the other output, and every output that exists is something
// fxhost may write.
#pragma once

#include <string>

#include "fxhost/cli/options.h"
#include "fxhost/cli/sequence.h"

namespace fxhost::cli {

// kExitOk, or the exit code with the one-line *message (naming the frame
// when the run has several).
int CheckOutputs(const Inputs& in, const RenderOptions& o, std::string* message);

}  // namespace fxhost::cli
