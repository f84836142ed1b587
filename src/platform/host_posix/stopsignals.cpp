#include "platform/stopsignals.h"

#include <csignal>

namespace cardlark {

namespace {

// Written by the handler only: a lock-free atomic type, as a handler may touch.
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void NoteStopSignal(int signal) {
  if (gStopSignal == 0) gStopSignal = signal;
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes go on: the loop looks at the note between steps.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int StopSignal() { return gStopSignal; }

void ClearStopSignal() { gStopSignal = 0; }

}  // namespace cardlark
