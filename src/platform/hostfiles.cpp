#include "platform/hostfiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

namespace cardlark {
namespace {

void ListInto(const std::string& dir, int depth, std::map<std::string, HostFileStamp>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string path = dir + (dir.ends_with('/') ? "" : "/") + e->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      out[path] = HostFileStamp{static_cast<std::uint64_t>(st.st_size),
                                st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                                st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    } else if (S_ISDIR(st.st_mode) && depth > 1) {
      ListInto(path, depth - 1, out);
    }
  }
  ::closedir(d);
}

}  // namespace

std::map<std::string, HostFileStamp> HostFilesBelow(const std::string& dir, int depth) {
  std::map<std::string, HostFileStamp> out;
  if (!dir.empty() && depth > 0) ListInto(dir, depth, out);
  return out;
}

}  // namespace cardlark
