/*
 * Looks up the user's documents folder and builds from it the path for recovered jobs. The
 * environment comes first, then user-dirs.dirs, and the answer counts only if it is an existing
 * folder. Without one, the jobs path falls back to the home folder; nothing is created here. An
 * empty string means "not found" throughout.
 */
#include "platform/userfolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace cardlark {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  // An empty HOME counts as unset, so the real user's password entry decides.
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    home = entry->pw_dir;
  return home;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of XDG_DOCUMENTS_DIR in user-dirs.dirs: a quoted absolute path
// or one starting "$HOME/"; the file's last such line counts, as the shell
// that reads it would take it. Empty when there is none.
std::string DocumentsFolderInUserDirs(const std::string& home) {
  std::string config = Environment("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') {
    if (home.empty()) return std::string();
    config = home + "/.config";
  }
  std::ifstream file(config + "/user-dirs.dirs");
  const std::string key = "XDG_DOCUMENTS_DIR=\"";
  std::string found;
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    // The key must be the first thing after blanks, so lines starting with "#" drop out.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    const std::size_t open = start + key.size();
    const std::size_t close = line.find('"', open);
    if (close == std::string::npos) continue;
    std::string value = line.substr(open, close - open);
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
      if (home.empty()) continue;
      // Skips the five characters of "$HOME": with home "/home/u", "$HOME/Papers" becomes
      // "/home/u/Papers".
      value = home + value.substr(5);
    }
    // A later relative or empty value leaves the earlier find standing.
    if (!value.empty() && value[0] == '/') found = value;
  }
  return found;
}

}  // namespace

std::string UserDocumentsFolder() {
  std::string folder = Environment("XDG_DOCUMENTS_DIR");
  if (folder.empty() || folder[0] != '/') folder = DocumentsFolderInUserDirs(HomeFolder());
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return IsFolder(folder) ? folder : std::string();
}

std::string RecoveredJobsFolder() {
  std::string base = UserDocumentsFolder();
  if (base.empty()) base = HomeFolder();
  // HOME is taken unchecked and may be relative, which would tie the result to the working
  // directory.
  if (base.empty() || base[0] != '/') return std::string();
  if (base.back() != '/') base += '/';
  return base + "Cardlark";
}

}  // namespace cardlark
