// SIGINT and SIGTERM during a run: the first asks the run to stop (the
// workers finish what they are doing, drop it and remove their temporaries);
// a second one removes the temporaries at once and exits 128 + the signal.
#pragma once

#include "fxhost/cli/output_files.h"

namespace fxhost::cli {

// Installs the handlers for a run writing through `files`; clears any
// signal received before.
void CatchStopSignals(OutputFiles* files);
// Restores the default handlers.
void ReleaseStopSignals();
// The first signal received since CatchStopSignals, or 0.
int StopSignalReceived();

}  // namespace fxhost::cli
