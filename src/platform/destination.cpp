/*
 * Keeps a process-wide, mutex-guarded list of host folders that output may be confined to, and
 * opens or makes each output entry relative to the closest one. An OutputFolderScope adds its
 * folder on construction and takes it out on destruction, so it must be alive when the file or
 * folder is made. The opening itself is left to the host layer, whose failures are passed to
 * FailWith. FolderIsOnSource stands apart from the scopes: it compares a destination with the
 * source through the drive table.
 */
#include "platform/destination.h"

#include <mutex>
#include <set>
#include <vector>

#include "platform/drivetable.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/paths.h"

namespace cardlark {

namespace {

struct Scopes {
  std::mutex mu;
  // A multiset, because two live scopes may name the same folder and each must count until its own
  // end.
  std::multiset<std::string> folders;  // host directories, no trailing slash
};

Scopes& OpenScopes() {
  static Scopes scopes;
  return scopes;
}

// The closest scope folder holding hostPath (below it, not the folder
// itself); empty when none does.
std::string ScopeHolding(const std::string& hostPath) {
  Scopes& scopes = OpenScopes();
  std::lock_guard<std::mutex> lock(scopes.mu);
  std::string best;
  for (const std::string& folder : scopes.folders) {
    // The added slash stops "/srv/out" from claiming "/srv/output/a"; the root already ends in
    // one.
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    // The longest match wins: with "/srv" and "/srv/out" open, "/srv/out/a.jpg" matches both, and
    // length 8 beats 4.
    if (hostPath.size() > prefix.size() && hostPath.compare(0, prefix.size(), prefix) == 0 &&
        folder.size() > best.size()) {
      best = folder;
    }
  }
  return best;
}

}  // namespace

OutputFolderScope::OutputFolderScope(const std::string& windowsPath) {
  const ParsedPath parsed = ParseWindowsPath(windowsPath);
  if (parsed.kind != PathKind::kDriveFile && parsed.kind != PathKind::kHostFile) return;
  const ResolvedPath resolved = ResolveFilePath(parsed, false);
  if (resolved.error != 0 || resolved.hostPath.empty()) return;
  // Stored without trailing slashes, since ScopeHolding adds its own; a lone "/" is kept.
  hostDir_ = resolved.hostPath;
  while (hostDir_.size() > 1 && hostDir_.back() == '/') hostDir_.pop_back();
  Scopes& scopes = OpenScopes();
  std::lock_guard<std::mutex> lock(scopes.mu);
  scopes.folders.insert(hostDir_);
}

OutputFolderScope::~OutputFolderScope() {
  if (hostDir_.empty()) return;
  Scopes& scopes = OpenScopes();
  std::lock_guard<std::mutex> lock(scopes.mu);
  const auto it = scopes.folders.find(hostDir_);
  // Erasing by iterator removes one entry; erasing by value would also end other scopes on the
  // same folder.
  if (it != scopes.folders.end()) scopes.folders.erase(it);
}

const char* RefusedOutputKind(host::EntryKind kind, bool wantFolder) {
  using host::EntryKind;
  switch (kind) {
    case EntryKind::kLink:
      return "is a symbolic link";
    case EntryKind::kCharDevice:
    case EntryKind::kBlockDevice:
      return "is a device";
    case EntryKind::kFifo:
      return "is a FIFO (named pipe)";
    case EntryKind::kSocket:
      return "is a socket";
    case EntryKind::kFolder:
      return wantFolder ? nullptr : "is a folder";
    case EntryKind::kFile:
      return wantFolder ? "is not a folder" : nullptr;
    case EntryKind::kOther:
      break;
  }
  return wantFolder ? "is not a folder" : "is not a regular file";
}

host::Descriptor OpenOutputFile(const std::string& hostPath, const host::OutputMode& mode) {
  host::Failure failure;
  // ScopeHolding returns a copy and has released the lock by now, so a slow open does not hold up
  // other scopes.
  const host::Descriptor fd = host::OpenOutputFile(ScopeHolding(hostPath), hostPath, mode, failure);
  if (fd == host::kNoDescriptor) FailWith(failure);
  return fd;
}

int MakeOutputFolder(const std::string& hostPath) {
  host::Failure failure;
  if (host::MakeOutputFolder(ScopeHolding(hostPath), hostPath, failure)) return 0;
  FailWith(failure);
  return -1;
}

bool FolderIsOnSource(char sourceLetter, const std::string& windowsPath, std::string* hostPath) {
  const ParsedPath parsed = ParseWindowsPath(windowsPath);
  if (parsed.kind != PathKind::kDriveFile && parsed.kind != PathKind::kHostFile) return false;
  const ResolvedPath resolved = ResolveFilePath(parsed, false);
  const bool hasHostPath = resolved.error == 0 && !resolved.hostPath.empty();
  if (hostPath) *hostPath = hasHostPath ? resolved.hostPath : windowsPath;
  // Clearing bit 0x20 makes an ASCII letter upper case: 'f' (0x66) becomes 'F' (0x46), and 'F'
  // stays as it is.
  const char source = static_cast<char>(sourceLetter & 0xDF);
  // The same letter settles it before the drive table is asked, so the source need not be listed
  // there.
  if (parsed.kind == PathKind::kDriveFile && parsed.letter == source) return true;
  const DriveInfo* sourceDrive = DriveTable::Instance().Find(source);
  if (sourceDrive == nullptr) return false;
  const std::vector<std::string> sourcePaths = {sourceDrive->volumePath, sourceDrive->diskPath};
  if (parsed.kind == PathKind::kDriveFile) {
    // A drive read through its own file system (an image or an unmounted
    // device) that is the source under another letter.
    const DriveInfo* dest = DriveTable::Instance().Find(parsed.letter);
    if (dest != nullptr && dest->rootDir.empty()) {
      return host::SourcesShareMedium(sourcePaths, {dest->volumePath, dest->diskPath});
    }
  }
  return hasHostPath && host::FolderOnSources(resolved.hostPath, sourcePaths);
}

}  // namespace cardlark
