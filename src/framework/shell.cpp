#include "framework/shell.h"

#include <cstring>
#include <string>

#include "framework/backend.h"
#include "platform/drivetable.h"
#include "platform/host.h"
#include "platform/paths.h"

struct ITEMIDLIST {
  std::string path;
};

namespace {

class ShellMalloc : public IMalloc {
 public:
  void Free(void* pv) override { delete static_cast<ITEMIDLIST*>(pv); }
  ULONG Release() override { return 1; }
};

// The browser window: its callback and the folder it shows.
class FolderBrowserWnd : public CWnd {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    cardlark::WindowData* w = cardlark::FindWindowData(m_hWnd);
    if (!w) return 0;
    const char* text = reinterpret_cast<const char*>(lParam);
    switch (message) {
      case BFFM_SETSELECTIONA:
        // wParam TRUE: lParam is a path (the only form the program uses).
        if (wParam && text) w->text = text;
        return 0;
      case BFFM_SETSTATUSTEXTA:
        w->statusText = text ? text : "";
        cardlark::NotifyChanged(m_hWnd);
        return 0;
      default:
        return DefWindowProc(message, wParam, lParam);
    }
  }
};

// The program reads a folder's drive letter (its free space, its month
// folders), so a host path from the browser is handed over in drive form.
// While the operator moves, a folder outside every drive keeps its host path;
// the folder chosen gets a drive of its own (see DriveTable::DrivePathOf).
// A Windows host path ("C:\cards\new") is put in drive form too: it lies on
// the machine's drive, or below a folder mapped as a drive of its own, or
// (the machine's drives left out) outside every drive.
std::string ProgramPath(const std::string& path, bool mapOutside) {
  if (path.empty() || !cardlark::host::IsAbsolutePath(path)) return path;
  const std::string drivePath = cardlark::DriveTable::Instance().DrivePathOf(path, mapOutside);
  return drivePath.empty() ? path : drivePath;
}

void CallBack(HWND browser, UINT message, LPARAM param) {
  cardlark::WindowData* w = cardlark::FindWindowData(browser);
  if (w && w->browseCallback) w->browseCallback(browser, message, param, w->browseData);
}

}  // namespace

namespace cardlark {

void BrowserInitialized(HWND browser) { CallBack(browser, BFFM_INITIALIZED, 0); }

void BrowserSelectionChanged(HWND browser, const std::string& path) {
  WindowData* w = FindWindowData(browser);
  if (!w) return;
  w->text = path;
  ITEMIDLIST item{path};
  CallBack(browser, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(&item));
}

}  // namespace cardlark

HRESULT SHGetMalloc(IMalloc** ppMalloc) {
  static ShellMalloc allocator;
  if (!ppMalloc) return E_FAIL;
  *ppMalloc = &allocator;
  return S_OK;
}

PIDLIST_ABSOLUTE SHBrowseForFolderA(BROWSEINFOA* lpbi) {
  if (!lpbi) return nullptr;
  FolderBrowserWnd browser;
  const HWND h =
      cardlark::CreatePlainWindow(cardlark::WindowKind::kFolderBrowser, lpbi->hwndOwner, &browser);
  cardlark::WindowData* w = cardlark::FindWindowData(h);
  w->browseCallback = lpbi->lpfn;
  w->browseData = lpbi->lParam;
  const auto chosen =
      cardlark::CurrentBackend().BrowseForFolder(h, lpbi->lpszTitle ? lpbi->lpszTitle : "");
  cardlark::DestroyWindowData(h);
  if (!chosen) return nullptr;
  const std::string path = ProgramPath(*chosen, /*mapOutside=*/true);
  if (lpbi->pszDisplayName) {
    const std::string name = cardlark::LastPathPart(*chosen);
    std::strncpy(lpbi->pszDisplayName, name.c_str(), MAX_PATH - 1);
    lpbi->pszDisplayName[MAX_PATH - 1] = '\0';
  }
  return new ITEMIDLIST{path};
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath) {
  if (!pidl || !pszPath) return FALSE;
  const std::string path = ProgramPath(pidl->path, /*mapOutside=*/false);
  std::strncpy(pszPath, path.c_str(), MAX_PATH - 1);
  pszPath[MAX_PATH - 1] = '\0';
  return path.empty() ? FALSE : TRUE;
}

BOOL ShellOpenFolder(LPCSTR lpszFolder) {
  if (!lpszFolder || !*lpszFolder) return FALSE;
  // The desktop knows the machine's own paths, not the program's drives.
  std::string host = cardlark::DriveTable::Instance().HostPathOf(lpszFolder);
  if (host.empty() && cardlark::host::IsAbsolutePath(lpszFolder)) host = lpszFolder;
  if (host.empty()) return FALSE;
  return cardlark::CurrentBackend().OpenFolder(host) ? TRUE : FALSE;
}

bool ShellCanRunAsAdministrator() { return cardlark::CurrentBackend().CanRestartAsAdministrator(); }

cardlark::AdministratorRestart ShellRunAsAdministrator(HWND owner,
                                                       const std::vector<std::string>& args) {
  return cardlark::CurrentBackend().RestartAsAdministrator(owner, args);
}
