// The operator's hand on the system's own windows, for the Windows-only
// tests of whole dialogs: posts input to a native dialog's controls and reads
// back what they show. Standard types only (win32_input.cpp alone sees
// <windows.h>); a dialog is its native window number.
#pragma once

#include <cstdint>
#include <string>

namespace cardlark::test::native {

// Posts a click on control `id` (BM_CLICK), to be taken by the message loop.
void PostClick(std::uintptr_t dialog, int id);
// Posts the Escape key to the dialog.
void PostEscape(std::uintptr_t dialog);
std::string ControlText(std::uintptr_t dialog, int id);
int ProgressPosition(std::uintptr_t dialog, int id);
bool ControlVisible(std::uintptr_t dialog, int id);
// The dialog's owner window (0: none).
std::uintptr_t OwnerOf(std::uintptr_t dialog);

}  // namespace cardlark::test::native
