// Symbolic links for tests: the system's own call on each host (libstdc++'s
// std::filesystem::create_symlink is not implemented on MinGW-w64).
#include "cardlark_test/links.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <system_error>

namespace cardlark_test {

bool MakeSymlink(const std::string& target, const std::string& link, bool folder,
                 std::string* error, bool* notPermitted) {
  if (notPermitted) *notPermitted = false;
#ifdef _WIN32
  // A link's target is stored as written: in the system's own separators,
  // or the system would not follow it.
  const std::wstring wideTarget = std::filesystem::path(target).make_preferred().wstring();
  const std::wstring wideLink = std::filesystem::path(link).make_preferred().wstring();
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), flags)) {
    const DWORD code = ::GetLastError();
    if (notPermitted) *notPermitted = code == ERROR_PRIVILEGE_NOT_HELD;
    if (error) {
      *error =
          "cannot make the symbolic link " + link + " (Windows error " + std::to_string(code) + ")";
    }
    return false;
  }
  // Some systems answer success and make nothing (Wine 8): the link must be
  // there, as a reparse point.
  const DWORD attributes = ::GetFileAttributesW(wideLink.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (error) {
      *error = "the system reported the symbolic link " + link + " made, but there is none";
    }
    return false;
  }
  return true;
#else
  static_cast<void>(folder);
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  if (ec) {
    if (error) *error = "cannot make the symbolic link " + link + ": " + ec.message();
    return false;
  }
  return true;
#endif
}

}  // namespace cardlark_test
