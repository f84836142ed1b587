#include <windows.h>
// After <windows.h>:
#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>

#include <vector>

#include "framework/win32/native_questions.h"
#include "platform/host_windows/wide.h"

namespace cardlark::win32 {

using host::Narrow;
using host::Widen;

namespace {

// "Text (*.txt)|*.txt||" as the system's filter: "|" becomes a zero, and the
// list ends with two.
std::wstring FilterOf(const std::string& filter) {
  std::wstring out = Widen(filter);
  while (!out.empty() && out.back() == L'|') out.pop_back();
  for (wchar_t& ch : out) {
    if (ch == L'|') ch = L'\0';
  }
  out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

int CALLBACK BrowseCallback(HWND hwnd, UINT message, LPARAM lParam, LPARAM data) {
  const auto* hooks = reinterpret_cast<const FolderBrowserHooks*>(data);
  if (!hooks) return 0;
  if (message == BFFM_INITIALIZED && hooks->opened) {
    const std::wstring start = Widen(hooks->opened());
    if (!start.empty())
      SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(start.c_str()));
  } else if (message == BFFM_SELCHANGED && hooks->moved) {
    wchar_t path[MAX_PATH] = L"";
    if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path)) {
      const std::wstring status = Widen(hooks->moved(Narrow(path)));
      SendMessageW(hwnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(status.c_str()));
    }
  }
  return 0;
}

}  // namespace

std::optional<std::string> AskForFile(const FileQuestion& question) {
  std::vector<wchar_t> name(32768, L'\0');
  const std::wstring initial = Widen(question.fileName);
  std::copy(initial.begin(),
            initial.begin() +
                static_cast<std::ptrdiff_t>(std::min<std::size_t>(initial.size(), name.size() - 1)),
            name.begin());
  const std::wstring filter = FilterOf(question.filter);
  const std::wstring extension = Widen(question.defaultExtension);
  const std::wstring title = Widen(question.title);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = reinterpret_cast<HWND>(question.owner);
  ofn.lpstrFilter = question.filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  // The program's flags, in the system's newer look; the dialog leaves the
  // program's current folder alone (relative --drive paths stay good).
  ofn.Flags = question.flags | OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST;
  const BOOL ok = question.open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
  if (!ok) return std::nullopt;
  return Narrow(name.data());
}

std::optional<std::string> AskForFolder(NativeWindow owner, const std::string& title,
                                        const FolderBrowserHooks& hooks) {
  wchar_t display[MAX_PATH] = L"";
  const std::wstring heading = Widen(title);
  BROWSEINFOW bi{};
  bi.hwndOwner = reinterpret_cast<HWND>(owner);
  bi.pszDisplayName = display;
  bi.lpszTitle = heading.c_str();
  // The status line shows what the program says of the folder the operator
  // is on (the classic browser has one; the newer one has none).
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
  bi.lpfn = BrowseCallback;
  bi.lParam = reinterpret_cast<LPARAM>(&hooks);
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&bi);
  if (!chosen) return std::nullopt;
  wchar_t path[MAX_PATH] = L"";
  const BOOL ok = SHGetPathFromIDListW(chosen, path);
  CoTaskMemFree(chosen);
  if (!ok) return std::nullopt;
  return Narrow(path);
}

}  // namespace cardlark::win32
