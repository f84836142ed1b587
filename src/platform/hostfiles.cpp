/*
 * Walks a directory tree to a limited depth and records size and times of its regular files in one
 * shared map, keyed by path.
 */
#include "platform/hostfiles.h"

#include <vector>

#include "platform/host.h"

namespace cardlark {
namespace {

void ListInto(const std::string& dir, int depth, std::map<std::string, HostFileStamp>& out) {
  std::vector<std::string> names;
  // An unreadable folder adds nothing, and the walk goes on with its siblings.
  if (!host::ListFolder(dir, names)) return;
  for (const std::string& name : names) {
    const std::string path = dir + (dir.ends_with('/') ? "" : "/") + name;
    host::EntryStatus st;
    if (!host::StatusOf(path, /*followLinks=*/false, st)) continue;
    if (st.kind == host::EntryKind::kFile) {
      // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
      out[path] = HostFileStamp{st.size, st.modified * 1000000000LL + st.modifiedNanos,
                                st.changed * 1000000000LL + st.changedNanos};
    } else if (st.kind == host::EntryKind::kFolder && depth > 1) {
      ListInto(path, depth - 1, out);
    }
  }
}

}  // namespace

std::map<std::string, HostFileStamp> HostFilesBelow(const std::string& dir, int depth) {
  std::map<std::string, HostFileStamp> out;
  if (!dir.empty() && depth > 0) ListInto(dir, depth, out);
  return out;
}

}  // namespace cardlark
