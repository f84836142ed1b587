// The regular files below a host directory with what tells a write apart:
// the command line reports which files an extraction wrote by comparing two
// such listings.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace cardlark {

struct HostFileStamp {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;  // status change: moves on every write, and cannot be set back
  bool operator==(const HostFileStamp&) const = default;
};

// Regular files below `dir` down to `depth` levels (1: its own files only),
// by path; symbolic links are not followed. Empty when `dir` cannot be read.
std::map<std::string, HostFileStamp> HostFilesBelow(const std::string& dir, int depth);

}  // namespace cardlark
