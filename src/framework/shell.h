// Folder browsing with the shell's calls: SHBrowseForFolderA with its callback,
// SHGetPathFromIDListA and the shell allocator that frees the result; and the
// shell's verbs the program uses: "open" for a folder, "runas" for itself.
//
// The browser opens with the callback's BFFM_INITIALIZED (where the program
// sends BFFM_SETSELECTIONA to open it at a folder); every folder the operator
// moves to calls back with BFFM_SELCHANGED and the folder's item list (the
// program answers with BFFM_SETSTATUSTEXTA to show its path). The result is
// the chosen folder's item list, or null when the operator cancels; the caller
// frees it with the allocator of SHGetMalloc.
//
// Paths come back in drive form (F:\out), as the program reads a folder's
// drive letter: a host folder below a drive of the drive table is named
// through that drive; the folder chosen outside every drive gets a drive of
// its own (DriveTable::DrivePathOf), while a folder merely moved to keeps its
// host path in the status line.
#pragma once

#include <string>
#include <vector>

#include "framework/backend.h"
#include "framework/wnd.h"

struct ITEMIDLIST;  // a folder, as the shell names it
using LPITEMIDLIST = ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

struct BROWSEINFOA {
  HWND hwndOwner;
  LPCITEMIDLIST pidlRoot;  // null: the whole name space
  LPSTR pszDisplayName;    // MAX_PATH characters: the chosen folder's name
  LPCSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_STATUSTEXT = 0x0004;

constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SELCHANGED = 2;
constexpr UINT BFFM_SETSTATUSTEXTA = WM_USER + 100;
constexpr UINT BFFM_SETSELECTIONA = WM_USER + 102;

using HRESULT = LONG;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

// The shell's allocator (the part the program uses).
class IMalloc {
 public:
  virtual void Free(void* pv) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IMalloc() = default;
};

HRESULT SHGetMalloc(IMalloc** ppMalloc);
// Runs the folder browser modally. Returns the chosen folder or null.
PIDLIST_ABSOLUTE SHBrowseForFolderA(BROWSEINFOA* lpbi);
// Copies the folder's path into pszPath (MAX_PATH characters). FALSE for a null list.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath);

// Opens the folder (a drive path or a host path) in the desktop's file
// manager, as the shell's "open" verb does; false when that was not possible.
BOOL ShellOpenFolder(LPCSTR lpszFolder);

// Whether the program can be started again with administrator rights, as
// the shell's "runas" verb starts it (the system asks the operator first):
// only the Windows window can.
bool ShellCanRunAsAdministrator();
// Starts the program again with administrator rights and `args` after its
// name (quoted so that it reads them back exactly); `owner` owns the
// system's question.
[[nodiscard]] cardlark::AdministratorRestart ShellRunAsAdministrator(
    HWND owner, const std::vector<std::string>& args);
