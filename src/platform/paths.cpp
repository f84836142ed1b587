#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/drivetable.h"
#include "platform/host.h"
#include "platform/pathcomponents.h"

namespace cardlark {

namespace {

// ASCII only, whatever the locale: a byte of a UTF-8 name never changes.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Exists(const std::string& path) {
  host::EntryStatus st;
  return host::StatusOf(path, /*followLinks=*/false, st);
}

std::string FoldName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = Lower(c);
  return folded;
}

// What tells a folder's listing apart from a later one: a name added or
// removed changes the modification time (and on most file systems the size).
struct FolderStamp {
  std::uint64_t fileSystem = 0;
  std::uint64_t fileId = 0;
  std::int64_t modified = 0;
  std::int32_t modifiedNanos = 0;
  std::uint64_t size = 0;

  static FolderStamp Of(const host::EntryStatus& st) {
    return FolderStamp{st.fileSystem, st.fileId, st.modified, st.modifiedNanos, st.size};
  }
  bool operator==(const FolderStamp&) const = default;
};

// The folders' listings, each read once and kept while the folder's stamp stays
// as it was, so that a run creating thousands of files in one folder does not
// list it again for each name. Names the program creates are added to the
// listing they land in, with the folder's new stamp; any other change (another
// program's files, a removal) changes the stamp and the folder is listed again.
class FolderListings {
 public:
  static FolderListings& Instance() {
    static FolderListings listings;
    return listings;
  }

  // The name in `dir` that matches `name` case-insensitively (the first in
  // the folder's listing order).
  NameInFolder Find(const std::string& dir, const std::string& name, std::string& found) {
    host::EntryStatus st;
    if (!host::StatusOf(dir, true, st) || st.kind != host::EntryKind::kFolder)
      return NameInFolder::kFolderUnlisted;
    const FolderStamp stamp = FolderStamp::Of(st);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = folders_.find(dir);
    if (it == folders_.end() || !(it->second.stamp == stamp)) {
      Listing listing;
      // The stamp taken before the listing: a change while it is read leaves
      // the folder's stamp different, and the next lookup lists it again.
      listing.stamp = stamp;
      if (!Read(dir, listing)) {
        if (it != folders_.end()) folders_.erase(it);
        return NameInFolder::kFolderUnlisted;
      }
      if (it == folders_.end() && folders_.size() >= kMaxFolders) folders_.clear();
      it = folders_.insert_or_assign(dir, std::move(listing)).first;
    }
    const auto hit = it->second.byFoldedName.find(FoldName(name));
    if (hit == it->second.byFoldedName.end()) return NameInFolder::kMissing;
    found = hit->second;
    return NameInFolder::kFound;
  }

  // A name the program has just created in `dir`: added to a listing that was
  // current, which takes the folder's new stamp.
  void NoteCreated(const std::string& dir, const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = folders_.find(dir);
    if (it == folders_.end()) return;
    host::EntryStatus st;
    if (!host::StatusOf(dir, true, st)) {
      folders_.erase(it);
      return;
    }
    it->second.byFoldedName.emplace(FoldName(name), name);
    it->second.stamp = FolderStamp::Of(st);
  }

 private:
  // Enough for a run's destination and its Text folder, and the folders
  // drives' paths pass through; beyond it all are dropped and read anew.
  static constexpr std::size_t kMaxFolders = 64;

  struct Listing {
    FolderStamp stamp;
    std::unordered_map<std::string, std::string> byFoldedName;
  };

  bool Read(const std::string& dir, Listing& listing) {
    std::vector<std::string> names;
    if (!host::ListFolder(dir, names)) return false;
    // emplace keeps the first of names that differ only in case.
    for (const std::string& name : names) listing.byFoldedName.emplace(FoldName(name), name);
    return true;
  }

  std::mutex mu_;
  std::unordered_map<std::string, Listing> folders_;
};

std::string ParentOf(const std::string& hostPath) {
  const auto slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

}  // namespace

ParsedPath ParseWindowsPath(const std::string& path) {
  ParsedPath p;
  if (path.size() >= 4 && (path[0] == '\\' || path[0] == '/') &&
      (path[1] == '\\' || path[1] == '/') && path[2] == '.' &&
      (path[3] == '\\' || path[3] == '/')) {
    const std::string rest = path.substr(4);
    if (rest.size() == 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
      p.kind = PathKind::kVolume;
      p.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
      return p;
    }
    static const char kDrive[] = "physicaldrive";
    const std::size_t n = sizeof kDrive - 1;
    if (rest.size() > n && NamesMatch(rest.substr(0, n), kDrive)) {
      const std::string digits = rest.substr(n);
      if (digits.size() <= 6 && std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
          })) {
        p.kind = PathKind::kDisk;
        p.diskNumber = std::stoi(digits);
      }
    }
    return p;
  }
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    p.kind = PathKind::kDriveFile;
    p.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    p.components = PathComponents(path.substr(2), "\\/");
    return p;
  }
  if (!path.empty() && path[0] == '/' && (path.size() < 2 || path[1] != '/')) {
    p.kind = PathKind::kHostFile;
    p.components = PathComponents(path, "\\/");
    return p;
  }
  return p;
}

ResolvedPath ResolveFilePath(const ParsedPath& path, bool lastMayBeMissing) {
  ResolvedPath r;
  // "." is dropped, ".." climbs at most to the root: no path leaves its drive.
  std::vector<std::string> comps;
  for (const auto& c : path.components) {
    if (c == ".") continue;
    if (c == "..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    comps.push_back(c);
  }
  std::string base;
  if (path.kind == PathKind::kHostFile) {
    base = "";
  } else if (path.kind == PathKind::kDriveFile) {
    DriveTable& table = DriveTable::Instance();
    const DriveInfo* d = table.Find(path.letter);
    if (d == nullptr) {
      r.error = ERROR_PATH_NOT_FOUND;
      return r;
    }
    if (d->rootDir.empty()) {
      r.fileSystem = table.FileSystemOf(path.letter);
      if (r.fileSystem == nullptr) r.error = ERROR_NOT_READY;
      r.components = std::move(comps);
      return r;
    }
    base = d->rootDir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base == "/") base.clear();
  } else {
    r.error = ERROR_INVALID_NAME;
    return r;
  }
  // Most paths are spelled as their entries are: one look at the whole path
  // (or, for a name about to be made, at its folder) stands for a look at
  // each component on the way, which matters for every file a run writes.
  std::string cur = base;
  std::size_t exact = 0;     // the leading components known to exist as spelled
  bool lastMissing = false;  // the last component, as spelled, is known not to
  if (!comps.empty()) {
    std::string folder = base;
    for (std::size_t i = 0; i + 1 < comps.size(); ++i) folder += "/" + comps[i];
    if (Exists(folder + "/" + comps.back())) {
      exact = comps.size();
      cur = folder + "/" + comps.back();
    } else if (lastMayBeMissing && (comps.size() == 1 || Exists(folder))) {
      // A name in the root: the root itself was never looked at.
      exact = comps.size() - 1;
      cur = folder;
      lastMissing = true;
    }
  }
  for (std::size_t i = exact; i < comps.size(); ++i) {
    const bool last = i + 1 == comps.size();
    const std::string dir = cur.empty() ? "/" : cur.back() == ':' ? cur + "/" : cur;
    std::string name = comps[i];
    if ((last && lastMissing) || !Exists(cur + "/" + name)) {
      std::string found;
      if (FolderListings::Instance().Find(dir, name, found) == NameInFolder::kFound) {
        name = found;
      } else if (!(last && lastMayBeMissing)) {
        r.error = last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        return r;
      }
    }
    cur += "/" + name;
  }
  r.hostPath = cur.empty() ? "/" : cur;
  // A Windows drive's root keeps its separator: "E:" alone names the
  // drive's current folder, not its root.
  if (r.hostPath.back() == ':') r.hostPath += '/';
  return r;
}

void NoteCreatedHostPath(const std::string& hostPath) {
  FolderListings::Instance().NoteCreated(ParentOf(hostPath), BaseName(hostPath));
}

NameInFolder FindNameInFolder(const std::string& hostDir, const std::string& name,
                              std::string& found) {
  return FolderListings::Instance().Find(hostDir, name, found);
}

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  if (pattern == "*" || pattern == "*.*") return true;
  // Iterative match with one backtrack point for the last `*`.
  std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool NamesMatch(const std::string& a, const std::string& b) { return CompareNoCase(a, b) == 0; }

int CompareNoCase(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // As unsigned bytes, so that the bytes of names beyond ASCII sort after it.
    const int d = static_cast<unsigned char>(Lower(a[i])) - static_cast<unsigned char>(Lower(b[i]));
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string LastPathPart(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string BaseName(const std::string& hostPath) {
  const auto slash = hostPath.rfind('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

}  // namespace cardlark
