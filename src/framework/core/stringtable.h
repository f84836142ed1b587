// The program's string table: texts by id (CString::LoadString reads it). The
// resource folder (src/res) installs the entries once at start-up.
#pragma once

#include "platform/win32.h"

namespace cardlark {

// Registers a string; a later registration of the same id replaces the earlier
// one. The text must outlive the program (static tables).
void AddString(UINT id, const char* text);
// The string, or null when the table has no entry of that id.
const char* FindString(UINT id);

}  // namespace cardlark
