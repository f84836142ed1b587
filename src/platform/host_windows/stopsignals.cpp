#include "platform/stopsignals.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace cardlark {

namespace {

// Set from the console's own thread, read by the program's loop.
std::atomic<int> gStopSignal{0};

// Ctrl+C and Ctrl+Break are the operator's Cancel (SIGINT); closing the
// console or logging off asks the program to end (SIGTERM). Each is noted
// instead of ending the process; the loop looks between two steps.
BOOL WINAPI NoteConsoleStop(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      signal = SIGINT;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal = SIGTERM;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  gStopSignal.compare_exchange_strong(none, signal);
  return TRUE;
}

}  // namespace

void CatchStopSignals() { ::SetConsoleCtrlHandler(NoteConsoleStop, TRUE); }

int StopSignal() { return gStopSignal.load(); }

void ClearStopSignal() { gStopSignal.store(0); }

}  // namespace cardlark
