/*
 * Turns the plain window numbers back into handles and reaches controls by id. Input is posted, so
 * it waits for the dialog's message loop; state is read at once by direct calls.
 */
#include "win32_input.h"

#include <windows.h>
// After <windows.h>:
#include <commctrl.h>

namespace cardlark::test::native {
namespace {

HWND H(std::uintptr_t w) { return reinterpret_cast<HWND>(w); }

}  // namespace

void PostClick(std::uintptr_t dialog, int id) {
  PostMessageW(GetDlgItem(H(dialog), id), BM_CLICK, 0, 0);
}

void PostEscape(std::uintptr_t dialog) { PostMessageW(H(dialog), WM_KEYDOWN, VK_ESCAPE, 0); }

std::string ControlText(std::uintptr_t dialog, int id) {
  wchar_t buf[512] = L"";
  GetWindowTextW(GetDlgItem(H(dialog), id), buf, 512);
  char out[1024] = "";
  // Length -1 converts the closing zero too, so out ends as a C string.
  WideCharToMultiByte(CP_UTF8, 0, buf, -1, out, sizeof out, nullptr, nullptr);
  return out;
}

int ProgressPosition(std::uintptr_t dialog, int id) {
  return static_cast<int>(SendMessageW(GetDlgItem(H(dialog), id), PBM_GETPOS, 0, 0));
}

bool ControlVisible(std::uintptr_t dialog, int id) {
  // IsWindowVisible looks at the parents too: a control in a hidden dialog counts as not visible.
  return IsWindowVisible(GetDlgItem(H(dialog), id)) != FALSE;
}

std::uintptr_t OwnerOf(std::uintptr_t dialog) {
  return reinterpret_cast<std::uintptr_t>(GetWindow(H(dialog), GW_OWNER));
}

}  // namespace cardlark::test::native
