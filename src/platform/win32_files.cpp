// Files, volumes, disks and directories: the Windows file calls over the
// drive table and the host's own files (host.h).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/destination.h"
#include "platform/destinationspace.h"
#include "platform/drivetable.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/sourceaccess.h"
#include "platform/win32.h"

using cardlark::BlockDevice;
using cardlark::DriveTable;
using cardlark::ParsedPath;
using cardlark::PathKind;

namespace {

// Room left below a folder whose space tests limit.
struct SpaceBudget {
  std::uint64_t left = 0;
};

// A host file opened with a descriptor. Read-only unless opened with
// GENERIC_WRITE.
struct HostFile {
  cardlark::host::Descriptor fd = cardlark::host::kNoDescriptor;
  bool canWrite = false;
  std::uint64_t pos = 0;
  std::shared_ptr<SpaceBudget> budget;  // null: the device's own room
};

struct SpaceLimits {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<SpaceBudget>> byFolder;
};

SpaceLimits& Limits() {
  static SpaceLimits limits;
  return limits;
}

// The budget of the closest limited folder holding hostPath; null when none.
std::shared_ptr<SpaceBudget> BudgetFor(const std::string& openedPath) {
  SpaceLimits& limits = Limits();
  {
    // Spelling the path out costs a system call per component, for every
    // file a run writes: only worth it when some folder is limited.
    std::lock_guard<std::mutex> lock(limits.mu);
    if (limits.byFolder.empty()) return nullptr;
  }
  // Both sides in one spelling (on Windows a folder may be named with either
  // separator).
  const std::string hostPath = cardlark::host::ComparablePath(openedPath);
  std::lock_guard<std::mutex> lock(limits.mu);
  std::shared_ptr<SpaceBudget> best;
  std::size_t bestLength = 0;
  for (const auto& [folder, budget] : limits.byFolder) {
    const bool inside =
        hostPath == folder ||
        (hostPath.size() > folder.size() && hostPath.compare(0, folder.size(), folder) == 0 &&
         (folder.back() == '/' || hostPath[folder.size()] == '/'));
    if (inside && folder.size() >= bestLength) {
      best = budget;
      bestLength = folder.size();
    }
  }
  return best;
}

// A device, a volume or a file inside a volume's file system: always read-only.
struct DeviceStream {
  std::shared_ptr<BlockDevice> dev;
  std::uint64_t pos = 0;
  bool isVolume = false;  // answers the disk-extents query
  bool isDevice = false;  // answers the geometry query (volume or disk)
  int diskNumber = -1;
  std::uint64_t volumeOffset = 0;
  std::uint64_t diskSize = 0;
  bool removable = false;
};

struct FindState {
  std::vector<WIN32_FIND_DATAA> entries;
  std::size_t next = 0;
};

using HandleObject = std::variant<HostFile, DeviceStream, FindState>;

// Handles are small numbers in a table, so a stale or foreign handle is caught
// instead of being dereferenced.
class HandleTable {
 public:
  HANDLE Add(HandleObject obj) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::intptr_t id = next_++;
    objects_.emplace(id, std::make_unique<HandleObject>(std::move(obj)));
    return reinterpret_cast<HANDLE>(id * 4);
  }
  HandleObject* Get(HANDLE h) {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = objects_.find(reinterpret_cast<std::intptr_t>(h) / 4);
    if (h == INVALID_HANDLE_VALUE || h == nullptr || it == objects_.end()) return nullptr;
    return it->second.get();
  }
  std::unique_ptr<HandleObject> Remove(HANDLE h) {
    std::lock_guard<std::mutex> lock(mu_);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
    const auto it = objects_.find(reinterpret_cast<std::intptr_t>(h) / 4);
    if (it == objects_.end()) return nullptr;
    auto obj = std::move(it->second);
    objects_.erase(it);
    return obj;
  }

 private:
  std::mutex mu_;
  std::intptr_t next_ = 1;
  std::map<std::intptr_t, std::unique_ptr<HandleObject>> objects_;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

WIN32_FIND_DATAA FindDataFromStatus(const std::string& name,
                                    const cardlark::host::EntryStatus& st) {
  const bool folder = st.kind == cardlark::host::EntryKind::kFolder;
  WIN32_FIND_DATAA fd{};
  fd.dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!st.writable) fd.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (!name.empty() && name[0] == '.') fd.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
  fd.ftCreationTime = FileTimeFromUnix(st.changed);
  fd.ftLastAccessTime = FileTimeFromUnix(st.accessed);
  fd.ftLastWriteTime = FileTimeFromUnix(st.modified);
  const auto size = folder ? 0 : st.size;
  fd.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  fd.nFileSizeLow = static_cast<DWORD>(size);
  std::snprintf(fd.cFileName, sizeof fd.cFileName, "%s", name.c_str());
  return fd;
}

// Adds the host folder's entry `name` to a search's results (a dangling link
// is an entry all the same: its name is taken); false when there is none.
bool AddEntryFound(const std::string& hostDir, const std::string& name, FindState& state) {
  cardlark::host::EntryStatus st;
  const std::string entry = hostDir + (hostDir.back() == '/' ? "" : "/") + name;
  // The entry itself first: a name no entry has (what a run checks most)
  // then costs one look. A link shows what it leads to, or itself when it
  // leads nowhere.
  if (!cardlark::host::StatusOf(entry, false, st)) return false;
  if (st.kind == cardlark::host::EntryKind::kLink) {
    cardlark::host::EntryStatus target;
    if (cardlark::host::StatusOf(entry, true, target)) st = target;
  }
  state.entries.push_back(FindDataFromStatus(name, st));
  return true;
}

// A search for one name without wildcards: the entry of exactly that name,
// else the one the folder's kept listing holds in another case, so that
// checking many names in one folder does not list it again for each. False
// when the search is not for one name or the folder could not be listed (the
// full search then says why).
bool AddNamedEntry(const std::string& hostDir, const std::string& pattern, FindState& state) {
  if (pattern.find_first_of("*?") != std::string::npos || pattern == "." || pattern == "..")
    return false;
  if (AddEntryFound(hostDir, pattern, state)) return true;
  std::string found;
  switch (cardlark::FindNameInFolder(hostDir, pattern, found)) {
    case cardlark::NameInFolder::kFound:
      // Held in another case; an entry gone since the listing is not found.
      AddEntryFound(hostDir, found, state);
      return true;
    case cardlark::NameInFolder::kMissing:
      return true;
    case cardlark::NameInFolder::kFolderUnlisted:
      break;
  }
  return false;
}

WIN32_FIND_DATAA FindDataFromVolumeEntry(const cardlark::VolumeEntry& e) {
  WIN32_FIND_DATAA fd{};
  fd.dwFileAttributes = e.attributes;
  fd.ftCreationTime = fd.ftLastAccessTime = fd.ftLastWriteTime = FileTimeFromUnix(e.mtime);
  fd.nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
  fd.nFileSizeLow = static_cast<DWORD>(e.size);
  std::snprintf(fd.cFileName, sizeof fd.cFileName, "%s", e.name.c_str());
  if (e.shortName != e.name) {
    std::snprintf(fd.cAlternateFileName, sizeof fd.cAlternateFileName, "%s", e.shortName.c_str());
  }
  return fd;
}

// After a lookup in the file system of an image or unmounted drive that
// found nothing: when the medium failed in the file system's own records the
// drive is noted as unreadable, with the reason, and the call fails with it;
// otherwise the call fails with `notFound`.
void FailLookupInVolume(char letter, const cardlark::VolumeFileSystem& fs, DWORD notFound) {
  const int err = fs.ReadError();
  if (err == 0) {
    cardlark::Fail(notFound);
    return;
  }
  if (const cardlark::DriveInfo* d = DriveTable::Instance().Find(letter)) {
    cardlark::NoteSourceFailure(cardlark::VolumeSourcePath(*d), err);
  }
  cardlark::FailWithErrno(err);
}

HANDLE OpenDeviceStream(std::shared_ptr<BlockDevice> dev, DeviceStream s) {
  if (!dev) {
    cardlark::FailWithErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  s.dev = std::move(dev);
  return Handles().Add(std::move(s));
}

HANDLE OpenVolumeOrDisk(const ParsedPath& p, DWORD access) {
  if (access & GENERIC_WRITE) {
    // Sources are never written: volumes and disks open for reading only.
    cardlark::Fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  DriveTable& table = DriveTable::Instance();
  DeviceStream s;
  s.isDevice = true;
  if (p.kind == PathKind::kVolume) {
    const cardlark::DriveInfo* d = table.Find(p.letter);
    if (d == nullptr) {
      cardlark::Fail(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    s.isVolume = d->diskNumber >= 0;
    s.diskNumber = d->diskNumber;
    s.volumeOffset = d->volumeOffset;
    s.removable = d->type == DRIVE_REMOVABLE;
    auto dev = table.OpenVolume(p.letter);
    if (dev) {
      // The disk's size only answers the geometry query: a disk that cannot be
      // opened is no failure to open this volume, and is not noted as one.
      const std::optional<cardlark::SourceFailure> noted = cardlark::LastSourceFailure();
      s.diskSize = d->diskNumber >= 0 ? table.DiskSize(d->diskNumber) : dev->Size();
      cardlark::RestoreSourceFailure(noted);
    }
    return OpenDeviceStream(std::move(dev), std::move(s));
  }
  s.diskNumber = p.diskNumber;
  for (const auto& d : table.Drives()) {
    if (d.diskNumber == p.diskNumber && d.type == DRIVE_REMOVABLE) s.removable = true;
  }
  auto dev = table.OpenDisk(p.diskNumber);
  if (dev) s.diskSize = dev->Size();
  return OpenDeviceStream(std::move(dev), std::move(s));
}

// A file or folder path that must exist: parsed and found on this machine.
// False with the Windows error recorded when it is no file path or not found.
bool ResolveExistingPath(LPCSTR path, ParsedPath& parsed, cardlark::ResolvedPath& resolved) {
  parsed = cardlark::ParseWindowsPath(path);
  if (parsed.kind != PathKind::kDriveFile && parsed.kind != PathKind::kHostFile) {
    cardlark::Fail(ERROR_INVALID_NAME);
    return false;
  }
  resolved = cardlark::ResolveFilePath(parsed, false);
  if (resolved.error != 0) {
    cardlark::Fail(resolved.error);
    return false;
  }
  return true;
}

cardlark::host::OutputMode OutputModeFor(DWORD access, DWORD disposition) {
  cardlark::host::OutputMode mode;
  mode.read = (access & GENERIC_READ) != 0;
  mode.create =
      disposition == CREATE_ALWAYS || disposition == CREATE_NEW || disposition == OPEN_ALWAYS;
  mode.truncate = disposition == CREATE_ALWAYS;
  mode.exclusive = disposition == CREATE_NEW;
  return mode;
}

}  // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
  if (lpFileName == nullptr) {
    cardlark::Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const ParsedPath p = cardlark::ParseWindowsPath(lpFileName);
  switch (p.kind) {
    case PathKind::kInvalid:
      cardlark::Fail(ERROR_INVALID_NAME);
      return INVALID_HANDLE_VALUE;
    case PathKind::kVolume:
    case PathKind::kDisk:
      return OpenVolumeOrDisk(p, dwDesiredAccess);
    case PathKind::kDriveFile:
    case PathKind::kHostFile:
      break;
  }
  const bool creates = dwCreationDisposition == CREATE_ALWAYS ||
                       dwCreationDisposition == CREATE_NEW || dwCreationDisposition == OPEN_ALWAYS;
  cardlark::ResolvedPath r = cardlark::ResolveFilePath(p, /*lastMayBeMissing=*/creates);
  if (r.error != 0) {
    cardlark::Fail(r.error);
    return INVALID_HANDLE_VALUE;
  }
  if (r.fileSystem != nullptr) {
    // A file inside an image or unmounted device: read-only.
    if ((dwDesiredAccess & GENERIC_WRITE) || dwCreationDisposition != OPEN_EXISTING) {
      cardlark::Fail(ERROR_WRITE_PROTECT);
      return INVALID_HANDLE_VALUE;
    }
    auto file = r.fileSystem->OpenFile(r.components);
    if (!file) {
      FailLookupInVolume(p.letter, *r.fileSystem, ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    DeviceStream s;
    return OpenDeviceStream(std::move(file), std::move(s));
  }
  // A source (opened for reading only) must be a file: a FIFO, a socket or a
  // device is refused before it is opened, and so is a folder.
  const bool source = !(dwDesiredAccess & GENERIC_WRITE) && !creates;
  cardlark::host::Descriptor fd = cardlark::host::kNoDescriptor;
  if (source) {
    const char* refused = nullptr;
    fd = cardlark::host::OpenSourceFile(r.hostPath, &refused);
    if (fd == cardlark::host::kNoDescriptor) {
      const int err = errno;
      if (refused != nullptr) {
        cardlark::NoteSourceFailure(r.hostPath, refused);
        cardlark::Fail(ERROR_ACCESS_DENIED);
      } else if (err == EISDIR) {
        cardlark::NoteSourceFailure(r.hostPath, err);
        cardlark::Fail(ERROR_ACCESS_DENIED);
      } else {
        cardlark::NoteSourceFailure(r.hostPath, err);
        cardlark::FailWithErrno(err);
      }
      return INVALID_HANDLE_VALUE;
    }
  } else {
    // Writing: no link is followed, and only a regular file is written.
    fd =
        cardlark::OpenOutputFile(r.hostPath, OutputModeFor(dwDesiredAccess, dwCreationDisposition));
    if (fd == cardlark::host::kNoDescriptor) return INVALID_HANDLE_VALUE;
  }
  if (creates) cardlark::NoteCreatedHostPath(r.hostPath);
  HostFile f;
  f.fd = fd;
  f.canWrite = (dwDesiredAccess & GENERIC_WRITE) != 0;
  if (f.canWrite) f.budget = BudgetFor(r.hostPath);
  cardlark::Succeed();
  return Handles().Add(std::move(f));
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, OVERLAPPED* /*lpOverlapped*/) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  HandleObject* obj = Handles().Get(hFile);
  if (obj == nullptr || std::holds_alternative<FindState>(*obj)) {
    cardlark::Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (nNumberOfBytesToRead > 0 && lpBuffer == nullptr) {
    cardlark::Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (auto* f = std::get_if<HostFile>(obj)) {
    errno = 0;
    const std::int64_t n = cardlark::host::ReadAt(f->fd, f->pos, lpBuffer, nNumberOfBytesToRead);
    const int err = errno;
    const DWORD done = n > 0 ? static_cast<DWORD>(n) : 0;
    f->pos += done;
    if (n < 0 || (done < nNumberOfBytesToRead && err != 0)) {
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      cardlark::FailWithErrno(err != 0 ? err : EIO);
      return FALSE;
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    cardlark::Succeed();
    return TRUE;
  }
  auto& s = std::get<DeviceStream>(*obj);
  if (s.pos >= s.dev->Size() || nNumberOfBytesToRead == 0) {
    cardlark::Succeed();
    return TRUE;
  }
  const std::uint64_t want = std::min<std::uint64_t>(nNumberOfBytesToRead, s.dev->Size() - s.pos);
  errno = 0;
  const std::int64_t n = cardlark::ReadChecked(*s.dev, s.pos, lpBuffer, nNumberOfBytesToRead);
  if (n < 0) {
    cardlark::FailWithErrno(errno != 0 ? errno : EIO);
    return FALSE;
  }
  const int err = errno;
  s.pos += static_cast<std::uint64_t>(n);
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(n);
  if (static_cast<std::uint64_t>(n) < want && err != 0) {
    // The medium failed part way: the bytes before the failure are delivered,
    // and the caller learns that the rest could not be read.
    cardlark::FailWithErrno(err);
    return FALSE;
  }
  cardlark::Succeed();
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, OVERLAPPED* /*lpOverlapped*/) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  HandleObject* obj = Handles().Get(hFile);
  if (obj == nullptr || std::holds_alternative<FindState>(*obj)) {
    cardlark::Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* f = std::get_if<HostFile>(obj);
  if (f == nullptr || !f->canWrite) {
    // Devices, volumes, image files and files opened for reading never write.
    cardlark::Fail(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (nNumberOfBytesToWrite > 0 && lpBuffer == nullptr) {
    cardlark::Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD room = nNumberOfBytesToWrite;
  if (f->budget) room = static_cast<DWORD>(std::min<std::uint64_t>(room, f->budget->left));
  errno = 0;
  const std::int64_t n = room == 0 ? 0 : cardlark::host::WriteAt(f->fd, f->pos, lpBuffer, room);
  const int err = errno;
  const DWORD done = n > 0 ? static_cast<DWORD>(n) : 0;
  if (n < 0 || done < room) {
    f->pos += done;
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    if (f->budget) f->budget->left -= done;
    cardlark::FailWithErrno(err != 0 ? err : ENOSPC);
    return FALSE;
  }
  f->pos += done;
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  if (f->budget) f->budget->left -= done;
  if (done < nNumberOfBytesToWrite) {
    cardlark::FailWithErrno(ENOSPC);
    return FALSE;
  }
  cardlark::Succeed();
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
  HandleObject* obj = Handles().Get(hFile);
  if (obj == nullptr || std::holds_alternative<FindState>(*obj)) {
    cardlark::Fail(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the distance is a signed 32-bit value; with one, the
  // two form a signed 64-bit distance.
  std::int64_t distance = lDistanceToMove;
  if (lpDistanceToMoveHigh != nullptr) {
    distance = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*lpDistanceToMoveHigh)) << 32) |
        static_cast<std::uint32_t>(lDistanceToMove));
  }
  auto* file = std::get_if<HostFile>(obj);
  std::uint64_t* pos = file != nullptr ? &file->pos : &std::get<DeviceStream>(*obj).pos;
  std::int64_t base = 0;
  switch (dwMoveMethod) {
    case FILE_BEGIN:
      base = 0;
      break;
    case FILE_CURRENT:
      base = static_cast<std::int64_t>(*pos);
      break;
    case FILE_END:
      // The size is asked for only here: a scan seeks before each read of a
      // backup file, and a file's size is a system call each time.
      if (file != nullptr) {
        std::uint64_t fileSize = 0;
        if (cardlark::host::SizeOf(file->fd, fileSize)) base = static_cast<std::int64_t>(fileSize);
      } else {
        base = static_cast<std::int64_t>(std::get<DeviceStream>(*obj).dev->Size());
      }
      break;
    default:
      cardlark::Fail(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  const std::int64_t target = base + distance;
  if (target < 0) {
    cardlark::Fail(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  *pos = static_cast<std::uint64_t>(target);
  if (lpDistanceToMoveHigh != nullptr) {
    *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  }
  cardlark::Succeed();
  return static_cast<DWORD>(static_cast<std::uint64_t>(target));
}

BOOL CloseHandle(HANDLE hObject) {
  HandleObject* obj = Handles().Get(hObject);
  if (obj == nullptr || std::holds_alternative<FindState>(*obj)) {
    cardlark::Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto owned = Handles().Remove(hObject);
  if (auto* f = std::get_if<HostFile>(owned.get())) {
    if (!cardlark::host::Close(f->fd)) {
      cardlark::FailWithErrno(errno);
      return FALSE;
    }
  }
  cardlark::Succeed();
  return TRUE;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID /*lpInBuffer*/,
                     DWORD /*nInBufferSize*/, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                     LPDWORD lpBytesReturned, OVERLAPPED* /*lpOverlapped*/) {
  if (lpBytesReturned) *lpBytesReturned = 0;
  HandleObject* obj = Handles().Get(hDevice);
  auto* s = obj ? std::get_if<DeviceStream>(obj) : nullptr;
  if (s == nullptr) {
    cardlark::Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (dwIoControlCode == IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS && s->isVolume) {
    if (lpOutBuffer == nullptr || nOutBufferSize < sizeof(VOLUME_DISK_EXTENTS)) {
      cardlark::Fail(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    VOLUME_DISK_EXTENTS out{};
    out.NumberOfDiskExtents = 1;
    out.Extents[0].DiskNumber = static_cast<DWORD>(s->diskNumber);
    out.Extents[0].StartingOffset.QuadPart = static_cast<LONGLONG>(s->volumeOffset);
    out.Extents[0].ExtentLength.QuadPart = static_cast<LONGLONG>(s->dev->Size());
    std::memcpy(lpOutBuffer, &out, sizeof out);
    if (lpBytesReturned) *lpBytesReturned = sizeof out;
    cardlark::Succeed();
    return TRUE;
  }
  if (dwIoControlCode == IOCTL_DISK_GET_DRIVE_GEOMETRY && s->isDevice) {
    if (lpOutBuffer == nullptr || nOutBufferSize < sizeof(DISK_GEOMETRY)) {
      cardlark::Fail(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    // What Windows reports for a card reader: a made-up 255 x 63 geometry
    // whose cylinders are the disk's whole sectors divided by 16,065.
    DISK_GEOMETRY g{};
    g.Cylinders.QuadPart = static_cast<LONGLONG>(s->diskSize / 512 / (255 * 63));
    g.MediaType = s->removable ? RemovableMedia : FixedMedia;
    g.TracksPerCylinder = 255;
    g.SectorsPerTrack = 63;
    g.BytesPerSector = 512;
    std::memcpy(lpOutBuffer, &g, sizeof g);
    if (lpBytesReturned) *lpBytesReturned = sizeof g;
    cardlark::Succeed();
    return TRUE;
  }
  cardlark::Fail(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS /*fInfoLevelId*/,
                          LPVOID lpFileInformation) {
  if (lpFileName == nullptr || lpFileInformation == nullptr) {
    cardlark::Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ParsedPath p;
  cardlark::ResolvedPath r;
  if (!ResolveExistingPath(lpFileName, p, r)) return FALSE;
  WIN32_FIND_DATAA fd{};
  if (r.fileSystem != nullptr) {
    if (r.components.empty()) {
      fd.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
      std::vector<std::string> dir(r.components.begin(), r.components.end() - 1);
      std::vector<cardlark::VolumeEntry> entries;
      bool found = false;
      if (r.fileSystem->ListDirectory(dir, entries)) {
        for (const auto& e : entries) {
          if (cardlark::NamesMatch(e.name, r.components.back()) ||
              cardlark::NamesMatch(e.shortName, r.components.back())) {
            fd = FindDataFromVolumeEntry(e);
            found = true;
            break;
          }
        }
      }
      if (!found) {
        FailLookupInVolume(p.letter, *r.fileSystem, ERROR_FILE_NOT_FOUND);
        return FALSE;
      }
    }
  } else {
    cardlark::host::EntryStatus st;
    if (!cardlark::host::StatusOf(r.hostPath, true, st)) {
      cardlark::FailWithErrno(errno);
      return FALSE;
    }
    fd = FindDataFromStatus(cardlark::BaseName(r.hostPath), st);
  }
  WIN32_FILE_ATTRIBUTE_DATA out{};
  out.dwFileAttributes = fd.dwFileAttributes;
  out.ftCreationTime = fd.ftCreationTime;
  out.ftLastAccessTime = fd.ftLastAccessTime;
  out.ftLastWriteTime = fd.ftLastWriteTime;
  out.nFileSizeHigh = fd.nFileSizeHigh;
  out.nFileSizeLow = fd.nFileSizeLow;
  std::memcpy(lpFileInformation, &out, sizeof out);
  cardlark::Succeed();
  return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* /*lpCreationTime*/, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  HandleObject* obj = Handles().Get(hFile);
  auto* f = obj ? std::get_if<HostFile>(obj) : nullptr;
  if (f == nullptr) {
    cardlark::Fail(obj ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!f->canWrite) {
    cardlark::Fail(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const std::int64_t accessed = lpLastAccessTime ? UnixFromFileTime(*lpLastAccessTime) : 0;
  const std::int64_t modified = lpLastWriteTime ? UnixFromFileTime(*lpLastWriteTime) : 0;
  if (!cardlark::host::SetTimes(f->fd, lpLastAccessTime ? &accessed : nullptr,
                                lpLastWriteTime ? &modified : nullptr)) {
    cardlark::FailWithErrno(errno);
    return FALSE;
  }
  cardlark::Succeed();
  return TRUE;
}

HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData) {
  if (lpFileName == nullptr || lpFindFileData == nullptr) {
    cardlark::Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const ParsedPath p = cardlark::ParseWindowsPath(lpFileName);
  // As on Windows, a name that ends in a backslash or slash (a drive's root
  // with its backslash, or a folder written so) names no entry.
  const std::string given = lpFileName;
  const bool endsInSeparator = !given.empty() && (given.back() == '\\' || given.back() == '/');
  if ((p.kind != PathKind::kDriveFile && p.kind != PathKind::kHostFile) || p.components.empty() ||
      p.components.back().empty() || endsInSeparator) {
    cardlark::Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::string pattern = p.components.back();
  ParsedPath dirPath = p;
  dirPath.components.pop_back();
  cardlark::ResolvedPath dir = cardlark::ResolveFilePath(dirPath, false);
  if (dir.error != 0) {
    cardlark::Fail(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  FindState state;
  if (dir.fileSystem != nullptr) {
    std::vector<cardlark::VolumeEntry> entries;
    if (!dir.fileSystem->ListDirectory(dir.components, entries)) {
      FailLookupInVolume(p.letter, *dir.fileSystem, ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    // On FAT, entries come in directory order; a pattern matches the long or
    // the short name.
    for (const auto& e : entries) {
      if (cardlark::WildcardMatch(pattern, e.name) ||
          cardlark::WildcardMatch(pattern, e.shortName)) {
        state.entries.push_back(FindDataFromVolumeEntry(e));
      }
    }
  } else if (AddNamedEntry(dir.hostPath, pattern, state)) {
    // One name without wildcards, found or known to be missing.
  } else {
    std::vector<std::string> all;
    if (!cardlark::host::ListFolder(dir.hostPath, all)) {
      const int err = errno;
      cardlark::NoteSourceFailure(dir.hostPath, err);
      cardlark::FailWithErrno(err, ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    for (const std::string& name : all) {
      if (cardlark::WildcardMatch(pattern, name)) names.push_back(name);
    }
    // Listed in name order, as an NTFS directory lists them.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return cardlark::CompareNoCase(a, b) < 0;
    });
    for (const auto& name : names) AddEntryFound(dir.hostPath, name, state);
  }
  if (state.entries.empty()) {
    if (dir.fileSystem != nullptr) {
      FailLookupInVolume(p.letter, *dir.fileSystem, ERROR_FILE_NOT_FOUND);
    } else {
      cardlark::Fail(ERROR_FILE_NOT_FOUND);
    }
    return INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = state.entries[0];
  state.next = 1;
  cardlark::Succeed();
  return Handles().Add(std::move(state));
}

BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData) {
  HandleObject* obj = Handles().Get(hFindFile);
  auto* state = obj ? std::get_if<FindState>(obj) : nullptr;
  if (state == nullptr || lpFindFileData == nullptr) {
    cardlark::Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (state->next >= state->entries.size()) {
    cardlark::Fail(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = state->entries[state->next++];
  cardlark::Succeed();
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  HandleObject* obj = Handles().Get(hFindFile);
  if (obj == nullptr || !std::holds_alternative<FindState>(*obj)) {
    cardlark::Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Handles().Remove(hFindFile);
  cardlark::Succeed();
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/) {
  if (lpPathName == nullptr) {
    cardlark::Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ParsedPath p = cardlark::ParseWindowsPath(lpPathName);
  if ((p.kind != PathKind::kDriveFile && p.kind != PathKind::kHostFile) || p.components.empty()) {
    cardlark::Fail(p.kind == PathKind::kDriveFile ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME);
    return FALSE;
  }
  cardlark::ResolvedPath r = cardlark::ResolveFilePath(p, /*lastMayBeMissing=*/true);
  if (r.error != 0) {
    cardlark::Fail(r.error);
    return FALSE;
  }
  if (r.fileSystem != nullptr) {
    cardlark::Fail(ERROR_WRITE_PROTECT);
    return FALSE;
  }
  if (cardlark::MakeOutputFolder(r.hostPath) != 0) return FALSE;
  cardlark::NoteCreatedHostPath(r.hostPath);
  cardlark::Succeed();
  return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                       LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters) {
  if (lpRootPathName == nullptr) {
    cardlark::Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ParsedPath p;
  cardlark::ResolvedPath r;
  if (!ResolveExistingPath(lpRootPathName, p, r)) return FALSE;
  std::uint64_t clusterBytes = 4096;
  std::uint64_t freeClusters = 0;
  std::uint64_t totalClusters = 0;
  if (r.fileSystem != nullptr) {
    // An image or unmounted device is read-only: it has no free space.
    auto volume = DriveTable::Instance().OpenVolume(p.letter);
    totalClusters = volume ? volume->Size() / clusterBytes : 0;
  } else {
    if (!cardlark::host::FreeSpace(r.hostPath, clusterBytes, freeClusters, totalClusters)) {
      cardlark::FailWithErrno(errno);
      return FALSE;
    }
    if (clusterBytes < 512) clusterBytes = 512;
  }
  if (lpSectorsPerCluster) *lpSectorsPerCluster = static_cast<DWORD>(clusterBytes / 512);
  if (lpBytesPerSector) *lpBytesPerSector = 512;
  if (lpNumberOfFreeClusters) {
    *lpNumberOfFreeClusters =
        static_cast<DWORD>(std::min<std::uint64_t>(freeClusters, 0xFFFFFFFFu));
  }
  if (lpTotalNumberOfClusters) {
    *lpTotalNumberOfClusters =
        static_cast<DWORD>(std::min<std::uint64_t>(totalClusters, 0xFFFFFFFFu));
  }
  cardlark::Succeed();
  return TRUE;
}

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  for (const auto& d : DriveTable::Instance().Drives()) mask |= 1u << (d.letter - 'A');
  cardlark::Succeed();
  return mask;
}

UINT GetDriveTypeA(LPCSTR lpRootPathName) {
  if (lpRootPathName == nullptr) return DRIVE_NO_ROOT_DIR;
  const ParsedPath p = cardlark::ParseWindowsPath(lpRootPathName);
  // A root path is "E:\" (or "E:"), nothing more.
  if (p.kind != PathKind::kDriveFile || !p.components.empty()) return DRIVE_NO_ROOT_DIR;
  const cardlark::DriveInfo* d = DriveTable::Instance().Find(p.letter);
  return d ? d->type : DRIVE_NO_ROOT_DIR;
}

namespace cardlark {

void LimitDestinationSpace(const std::string& hostDir, std::uint64_t bytes) {
  SpaceLimits& limits = Limits();
  std::lock_guard<std::mutex> lock(limits.mu);
  auto budget = std::make_shared<SpaceBudget>();
  budget->left = bytes;
  limits.byFolder[host::ComparablePath(hostDir)] = std::move(budget);
}

void ClearDestinationSpaceLimits() {
  SpaceLimits& limits = Limits();
  std::lock_guard<std::mutex> lock(limits.mu);
  limits.byFolder.clear();
}

}  // namespace cardlark
