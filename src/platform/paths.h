// Windows path syntax and name matching, and where a path lands on this
// machine. Used only inside src/platform.
#pragma once

#include <string>
#include <vector>

#include "platform/volumefs.h"
#include "platform/win32.h"

namespace cardlark {

enum class PathKind {
  kInvalid,
  kDriveFile,  // E:\a\b (components a, b; none for the root)
  kVolume,     // \\.\E:
  kDisk,       // \\.\PHYSICALDRIVEn
  kHostFile,   // /abs/path (components of the absolute path)
};

struct ParsedPath {
  PathKind kind = PathKind::kInvalid;
  char letter = 0;  // upper case, for kDriveFile and kVolume
  int diskNumber = -1;
  std::vector<std::string> components;  // backslash and slash both separate
};

ParsedPath ParseWindowsPath(const std::string& path);

struct ResolvedPath {
  DWORD error = 0;                         // a Windows error code, 0 on success
  std::string hostPath;                    // when the drive has a host directory
  VolumeFileSystem* fileSystem = nullptr;  // when its files are read from the volume
  std::vector<std::string> components;     // for the file system
};

// Finds a file path on this machine. Each existing component is matched
// case-insensitively (an exact match first); "." is dropped and ".." never
// climbs above the drive's root. With lastMayBeMissing, a last component that
// does not exist keeps its given spelling (for creation).
// A component that does not exist by its exact name is looked up in its
// folder's listing, read once and kept while the folder is unchanged.
ResolvedPath ResolveFilePath(const ParsedPath& path, bool lastMayBeMissing);
// Tells the kept listings of a file or folder the program has just created
// (so that its folder is not listed again for the next name).
void NoteCreatedHostPath(const std::string& hostPath);
// Looks `name` up case-insensitively in the host folder's kept listing (read
// when it is not held or the folder has changed since): kFound with the
// entry's own spelling in `found`, kMissing, or kFolderUnlisted when the
// folder could not be listed (not a folder, or unreadable).
enum class NameInFolder { kFound, kMissing, kFolderUnlisted };
NameInFolder FindNameInFolder(const std::string& hostDir, const std::string& name,
                              std::string& found);

// Windows name matching: case-insensitive (ASCII), `*` any run, `?` one
// character, "*.*" everything.
bool WildcardMatch(const std::string& pattern, const std::string& name);
// The one case-insensitive comparison of names (ASCII letters only): equal
// names, and an order for sorting them.
bool NamesMatch(const std::string& a, const std::string& b);
int CompareNoCase(const std::string& a, const std::string& b);
// The last part of a path as the program writes it: what follows its last
// slash or backslash ("JOB.txt" of E:\Jobs\JOB.txt).
std::string LastPathPart(const std::string& path);
// The last component of a host path ("sdb1" of "/dev/sdb1"): only / separates,
// since a host file's name may hold a backslash.
std::string BaseName(const std::string& hostPath);

}  // namespace cardlark
