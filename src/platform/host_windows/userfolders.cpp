/*
 * Asks the shell for the user's Documents folder, checks that it exists as a directory, and
 * derives from it the path for recovered jobs; an empty string means no usable folder.
 */
#include "platform/userfolders.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/host_windows/wide.h"

namespace cardlark {

std::string UserDocumentsFolder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &path)) &&
      path != nullptr) {
    folder = host::Narrow(path);
  }
  // The shell allocates the path even when it fails.
  CoTaskMemFree(path);
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  const DWORD attributes =
      folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(host::WidePath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::string();
  }
  return folder;
}

std::string RecoveredJobsFolder() {
  std::string base = UserDocumentsFolder();
  if (base.empty()) return std::string();
  // Only a drive root still ends in a backslash here: "D:\" gives "D:\Cardlark", while "D:\Docs"
  // needs one added.
  if (base.back() != '\\') base += '\\';
  return base + "Cardlark";
}

}  // namespace cardlark
