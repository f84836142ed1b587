// The host system's own services, as the shared part of src/platform needs
// them: files, folders, drives, time and the program's own file.
//
// Each host has one implementation (host_posix/ for Linux, host_windows/ for
// Windows), chosen by the build. This header uses standard types only, so
// that a host file may include its system's headers beside it, and the
// shared part never sees them. Paths are the host's own, in UTF-8; a failing
// call sets errno to the closest reason, as the rest of the layer expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cardlark::host {

// ---- Entries --------------------------------------------------------------------

enum class EntryKind { kFile, kFolder, kBlockDevice, kLink, kCharDevice, kFifo, kSocket, kOther };

struct EntryStatus {
  EntryKind kind = EntryKind::kOther;
  std::uint64_t size = 0;
  std::int64_t accessed = 0;       // seconds since 1970
  std::int64_t modified = 0;       // seconds since 1970
  std::int64_t changed = 0;        // seconds since 1970 (creation where there is no change time)
  std::int32_t modifiedNanos = 0;  // the nanoseconds of `modified`
  std::int32_t changedNanos = 0;   // the nanoseconds of `changed`
  bool writable = true;
  std::uint64_t fileSystem = 0;  // which file system holds it
  std::uint64_t fileId = 0;      // which file it is on that file system
};

// The entry a path names; followLinks false looks at a link itself.
// False with errno set when there is none.
bool StatusOf(const std::string& path, bool followLinks, EntryStatus& out);

// The names in a folder, "." and ".." left out. False with errno set when the
// folder cannot be read.
bool ListFolder(const std::string& path, std::vector<std::string>& names);
// How many folders ListFolder has read since the program started.
std::uint64_t FoldersListed();

// ---- Open files -----------------------------------------------------------------

using Descriptor = std::intptr_t;
constexpr Descriptor kNoDescriptor = -1;

// Why a call that records its own failure failed: a Windows error code where
// the layer decides it (0: taken from err), the system's errno, and the
// layer's own words for a refusal.
struct Failure {
  std::uint32_t windowsError = 0;
  int err = 0;
  std::string refusal;
};

// Opens a source file for reading only. A folder fails with EISDIR; any other
// kind but a regular file is refused before it is opened (nothing that could
// block), with `refusedKind` the words for it. kNoDescriptor with errno set on
// failure.
Descriptor OpenSourceFile(const std::string& path, const char** refusedKind);

// Reads or writes at a byte offset; the count done, -1 with errno set when
// nothing could be done (a short count: the data ends, or the medium failed
// part way with errno set).
std::int64_t ReadAt(Descriptor fd, std::uint64_t offset, void* buf, std::size_t len);
std::int64_t WriteAt(Descriptor fd, std::uint64_t offset, const void* buf, std::size_t len);
bool Close(Descriptor fd);
bool SizeOf(Descriptor fd, std::uint64_t& size);
// Sets the access and modification times (seconds since 1970); a null time is
// left as it is.
bool SetTimes(Descriptor fd, const std::int64_t* accessed, const std::int64_t* modified);

// How an output file is opened.
struct OutputMode {
  bool read = false;       // also for reading
  bool create = false;     // created when missing
  bool truncate = false;   // emptied when present
  bool exclusive = false;  // fails when present
};

// Opens an output file. Inside the folder `scope` (non-empty), nothing below
// it is followed: every folder on the way and the file itself must be what
// they claim to be (no link, no device, no reparse point). Outside every scope
// the path is opened as named. kNoDescriptor with `failure` filled in.
Descriptor OpenOutputFile(const std::string& scope, const std::string& path, const OutputMode& mode,
                          Failure& failure);
// Makes one folder the same way; any entry of that name fails (EEXIST).
bool MakeOutputFolder(const std::string& scope, const std::string& path, Failure& failure);

// Free and total bytes of the file system holding path, in clusters.
bool FreeSpace(const std::string& path, std::uint64_t& clusterBytes, std::uint64_t& freeClusters,
               std::uint64_t& totalClusters);

// ---- Paths ------------------------------------------------------------------------

// Whether a host path is absolute ("/srv/x"; "C:/x" or "C:\x" on Windows).
bool IsAbsolutePath(const std::string& path);
// An absolute path with links resolved where it exists, "." and ".." taken
// out, '/' separating, no trailing separator but for a root.
std::string ComparablePath(const std::string& path);
// A host path as the operator reads it (backslashes on Windows).
std::string ShownPath(const std::string& path);

// ---- Drives ------------------------------------------------------------------------

enum class DriveKind { kRemovable, kFixed, kCdRom, kRemote, kRamDisk };

struct MachineDrive {
  char ownLetter = 0;  // the letter the system gives it; 0: the table chooses one
  DriveKind kind = DriveKind::kFixed;
  std::string key;         // what it stands for, to keep its letter over a refresh
  std::string rootDir;     // its files; empty when it is read through its volume
  std::string volumePath;  // device of its volume; empty when none
  std::string diskPath;    // device of its whole disk; empty when unknown
  std::uint64_t volumeOffset = 0;
  std::uint64_t volumeLength = 0;  // 0: to the end of the device
  // The system does not say where the volume lies: the device is taken as a
  // whole disk and its partition table places the volume.
  bool placeFromPartitionTable = false;
  std::string source;  // in words, for `drives`
};

// The machine's drives, in the order they take letters (rootPrefix: the
// prefix of /proc and /sys that tests feed, Linux only).
std::vector<MachineDrive> MachineDrives(const std::string& rootPrefix);
// A device named in a mapping: its kind, mount point and place on its disk
// (volumePath/diskPath empty: a whole disk). False when it is no block device.
bool DescribeBlockDevice(const std::string& rootPrefix, const std::string& path, MachineDrive& out);
// The drives were looked at again: access granted to devices is asked anew.
void ForgetDeviceGrants();

// Whether a folder lies on a file system of the media named by sourcePaths
// (devices and images being read), or two sets of sources share a medium.
bool FolderOnSources(const std::string& folder, const std::vector<std::string>& sourcePaths);
bool SourcesShareMedium(const std::vector<std::string>& a, const std::vector<std::string>& b);

// ---- Time and the program ---------------------------------------------------------

struct TimeZone {
  std::int32_t biasMinutes = 0;  // UTC = local standard time + bias
  bool hasDaylight = false;
  bool inDaylight = false;
};
TimeZone LocalTimeZone();

// The running program's file; empty with errno set when it cannot be told.
std::string ProgramPath();

// Whether this process runs with administrator rights: on Windows, whether
// its token is elevated (GetTokenInformation, TokenElevation); on POSIX,
// whether it runs as root.
bool ProcessIsElevated();

// errno values that not every C library names: a medium that is gone, and a
// quota used up.
int MediumGoneErrno();
bool IsQuotaErrno(int err);

}  // namespace cardlark::host
