// The user's folders on Windows: the Documents folder as the shell knows it
// (it may have been moved, or be redirected to another drive).
#include "platform/userfolders.h"

#include <shlobj.h>
#include <windows.h>

#include "platform/host_windows/wide.h"

namespace cardlark {

std::string UserDocumentsFolder() {
  wchar_t path[MAX_PATH] = {};
  if (::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
    return std::string();
  const DWORD attributes = ::GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return std::string();
  return host::Narrow(path);
}

std::string RecoveredJobsFolder() {
  std::string base = UserDocumentsFolder();
  if (base.empty()) return std::string();
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  return base + "Cardlark";
}

}  // namespace cardlark
