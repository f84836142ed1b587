// Whether the program's standard streams are a terminal: the command line asks
// its questions there, and shows its status line and progress bar there.
#pragma once

namespace cardlark {

bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();

// Standard output and error pass the program's bytes as they are: a line
// ends in "\n" on every system (Windows' C library would otherwise write
// "\r\n"), so that a listing or a JSON object is the same byte for byte
// wherever it was made.
void WriteStandardStreamsAsBytes();

}  // namespace cardlark
