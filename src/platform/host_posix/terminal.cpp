#include "platform/terminal.h"

#include <unistd.h>

namespace cardlark {

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// POSIX streams have no text mode: they write bytes already.
void WriteStandardStreamsAsBytes() {}

}  // namespace cardlark
