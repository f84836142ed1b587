// SIGINT and SIGTERM as the operator's "Cancel": a handler that only notes
// the signal, for a loop that looks between two steps.
#pragma once

namespace cardlark {

// Installs the handlers for SIGINT and SIGTERM. From then on either signal
// is noted instead of ending the process.
void CatchStopSignals();

// The signal noted since CatchStopSignals (SIGINT or SIGTERM), 0 when none.
int StopSignal();

// Forgets a noted signal (tests).
void ClearStopSignal();

}  // namespace cardlark
