// Whether the program's standard streams are a terminal: the command line asks
// its questions there, and shows its status line and progress bar there.
#pragma once

namespace cardlark {

bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();

}  // namespace cardlark
