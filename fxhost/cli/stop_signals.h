// SIGINT and SIGTERM during a run: the first asks the run to stop (files
// being written get a second to finish, the rest is abandoned: see
// RenderSequence); a second one removes the temporaries at once, says so in
// one line and exits 128 + the first signal.
#pragma once

#include "fxhost/cli/output_files.h"

namespace fxhost::cli {

// Installs the handlers for a run writing through `files`, showing a
// progress line when `terminal`; clears any signal received before.
void CatchStopSignals(OutputFiles* files, bool terminal);
// Restores the default handlers.
void ReleaseStopSignals();
// The first signal received since CatchStopSignals, or 0.
int StopSignalReceived();

}  // namespace fxhost::cli
