// Files and folders on Windows: the W calls over UTF-16 paths, handles read
// and written at an offset, and output files made below a destination
// without following a reparse point (a symbolic link or a junction).
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/destination.h"
#include "platform/host.h"
#include "platform/host_windows/wide.h"
#include "platform/pathcomponents.h"
#include "platform/sourceaccess.h"

namespace cardlark::host {

namespace {

// Windows' error codes the layer reports (the same values the program's own
// Windows layer names).
constexpr std::uint32_t kAccessDenied = ERROR_ACCESS_DENIED;
constexpr std::uint32_t kPathNotFound = ERROR_PATH_NOT_FOUND;

constexpr std::int64_t kFileTimeEpochOffset = 116444736000000000LL;  // 1601 -> 1970, in 100 ns

std::int64_t TicksOf(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime) -
         kFileTimeEpochOffset;
}

std::int64_t SecondsOf(const FILETIME& ft) {
  const std::int64_t t = TicksOf(ft);
  return t >= 0 ? t / 10000000LL : -((-t + 9999999LL) / 10000000LL);
}

FILETIME FileTimeOfSeconds(std::int64_t seconds) {
  const auto v = static_cast<std::uint64_t>(seconds * 10000000LL + kFileTimeEpochOffset);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

HANDLE HandleOf(Descriptor fd) { return reinterpret_cast<HANDLE>(fd); }
Descriptor DescriptorOf(HANDLE h) { return reinterpret_cast<Descriptor>(h); }

EntryKind KindOfAttributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kCharDevice;
  return EntryKind::kFile;
}

void FillFromInformation(const BY_HANDLE_FILE_INFORMATION& info, EntryStatus& out) {
  out.kind = KindOfAttributes(info.dwFileAttributes);
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.accessed = SecondsOf(info.ftLastAccessTime);
  out.modified = SecondsOf(info.ftLastWriteTime);
  out.modifiedNanos = static_cast<std::int32_t>(
      (TicksOf(info.ftLastWriteTime) % 10000000 + 10000000) % 10000000 * 100);
  // Windows keeps no status-change time: the last write stands for it.
  out.changed = out.modified;
  out.changedNanos = out.modifiedNanos;
  out.writable = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  out.fileSystem = info.dwVolumeSerialNumber;
  out.fileId = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Opens an existing entry to look at it: no access to its data, every
// sharing allowed, folders too; with noFollow a reparse point itself.
HANDLE OpenToLookAt(const std::wstring& path, bool noFollow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (noFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

Failure FromLastError() {
  Failure f;
  f.windowsError = ::GetLastError();
  f.err = ErrnoFromWindowsError(f.windowsError);
  return f;
}

Failure Refusal(const std::string& path, const char* kind) {
  Failure f;
  f.windowsError = kAccessDenied;
  f.refusal = ShownPath(path) + " " + kind + "; nothing was written to it";
  return f;
}

// Handles of the folders between a scope and an output, each opened without
// following a reparse point and held (without delete sharing) so that none of
// them can be swapped for a link while the output is made.
class HeldFolders {
 public:
  HeldFolders() = default;
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;
  ~HeldFolders() {
    for (HANDLE h : handles_) ::CloseHandle(h);
  }

  // Walks from `scope` to the folder holding the last component of `path`.
  // False with `failure` filled in.
  bool Walk(const std::string& scope, const std::string& path, std::string& parent,
            std::string& lastName, Failure& failure) {
    const std::vector<std::string> parts = PathComponents(path, "\\/");
    const std::size_t scopeParts = PathComponents(scope, "\\/").size();
    if (parts.size() <= scopeParts) {
      failure = Failure{kAccessDenied, 0, {}};
      return false;
    }
    lastName = parts.back();
    // The operator's own folder may be reached through links.
    parent = scope;
    if (!parent.empty() && parent.back() == ':') parent += '/';
    for (std::size_t i = scopeParts; i + 1 < parts.size(); ++i) {
      parent += (parent.back() == '/' || parent.back() == '\\' ? "" : "/") + parts[i];
      const HANDLE h = ::CreateFileW(
          WidePath(parent).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        failure = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                      ? Failure{kPathNotFound, 0, {}}
                      : FromLastError();
        return false;
      }
      handles_.push_back(h);
      BY_HANDLE_FILE_INFORMATION info{};
      if (!::GetFileInformationByHandle(h, &info)) {
        failure = FromLastError();
        return false;
      }
      if (const char* kind = RefusedOutputKind(KindOfAttributes(info.dwFileAttributes), true)) {
        failure = Refusal(parent, kind);
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<HANDLE> handles_;
};

// The entry a path names without following it; false when there is none.
bool LookWithoutFollowing(const std::string& path, EntryKind& kind) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return false;
  kind = KindOfAttributes(data.dwFileAttributes);
  return true;
}

// Folders ListFolder has read (for the lookups' tests: a folder is listed
// once per run, not once per name).
std::atomic<std::uint64_t> foldersListed{0};

}  // namespace

bool StatusOf(const std::string& path, bool followLinks, EntryStatus& out) {
  if (IsDevicePath(path)) {
    // A volume or a disk: a block device, as on Linux.
    const HANDLE h = ::CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      ErrnoFromLastError();
      return false;
    }
    ::CloseHandle(h);
    out = EntryStatus{};
    out.kind = EntryKind::kBlockDevice;
    return true;
  }
  const HANDLE h = OpenToLookAt(WidePath(path), !followLinks);
  if (h == INVALID_HANDLE_VALUE) {
    ErrnoFromLastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  if (!ok) ErrnoFromLastError();
  if (ok) {
    FillFromInformation(info, out);
    if (followLinks)
      out.kind = KindOfAttributes(info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT);
    if (::GetFileType(h) == FILE_TYPE_CHAR) out.kind = EntryKind::kCharDevice;
    if (::GetFileType(h) == FILE_TYPE_PIPE) out.kind = EntryKind::kFifo;
  }
  ::CloseHandle(h);
  return ok;
}

bool ListFolder(const std::string& path, std::vector<std::string>& names) {
  std::wstring pattern = WidePath(path);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // An empty folder still lists "." on Windows; only a drive's root can
    // have nothing at all.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    ErrnoFromLastError();
    return false;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(Narrow(name));
  } while (::FindNextFileW(find, &data));
  const DWORD code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES) {
    errno = ErrnoFromWindowsError(code);
    return false;
  }
  foldersListed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

std::uint64_t FoldersListed() { return foldersListed.load(std::memory_order_relaxed); }

Descriptor OpenSourceFile(const std::string& path, const char** refusedKind) {
  *refusedKind = nullptr;
  if (IsDevicePath(path)) {
    *refusedKind = RefusedSourceKind(EntryKind::kCharDevice);
    errno = ENODEV;
    return kNoDescriptor;
  }
  // Read access only, and the file may be read and written by others
  // meanwhile (the writer's own program, say): nothing is locked out.
  const HANDLE h = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ErrnoFromLastError();
    return kNoDescriptor;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD type = ::GetFileType(h);
  if (type != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const bool folder =
        type == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    ::CloseHandle(h);
    if (folder) {
      errno = EISDIR;
    } else {
      *refusedKind =
          RefusedSourceKind(type == FILE_TYPE_PIPE ? EntryKind::kFifo : EntryKind::kCharDevice);
      errno = ENODEV;
    }
    return kNoDescriptor;
  }
  return DescriptorOf(h);
}

namespace {

// Where a positioned ReadFile or WriteFile starts.
OVERLAPPED OverlappedAt(std::uint64_t where) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(where);
  at.OffsetHigh = static_cast<DWORD>(where >> 32);
  return at;
}

// One call's share of a transfer: a DWORD count, kept to 1 GiB.
DWORD PieceOf(std::size_t left) {
  return static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
}

}  // namespace

std::int64_t ReadAt(Descriptor fd, std::uint64_t offset, void* buf, std::size_t len) {
  auto* out = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    OVERLAPPED at = OverlappedAt(offset + done);
    const DWORD want = PieceOf(len - done);
    DWORD got = 0;
    if (!::ReadFile(HandleOf(fd), out + done, want, &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      ErrnoFromLastError();
      return done > 0 ? static_cast<std::int64_t>(done) : -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t WriteAt(Descriptor fd, std::uint64_t offset, const void* buf, std::size_t len) {
  const auto* in = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    OVERLAPPED at = OverlappedAt(offset + done);
    const DWORD want = PieceOf(len - done);
    DWORD put = 0;
    if (!::WriteFile(HandleOf(fd), in + done, want, &put, &at)) {
      ErrnoFromLastError();
      return done > 0 ? static_cast<std::int64_t>(done) : -1;
    }
    if (put == 0) {
      errno = ENOSPC;
      break;
    }
    done += put;
  }
  return static_cast<std::int64_t>(done);
}

bool Close(Descriptor fd) {
  if (::CloseHandle(HandleOf(fd))) return true;
  ErrnoFromLastError();
  return false;
}

bool SizeOf(Descriptor fd, std::uint64_t& size) {
  LARGE_INTEGER n;
  if (!::GetFileSizeEx(HandleOf(fd), &n)) {
    ErrnoFromLastError();
    return false;
  }
  size = static_cast<std::uint64_t>(n.QuadPart);
  return true;
}

bool SetTimes(Descriptor fd, const std::int64_t* accessed, const std::int64_t* modified) {
  FILETIME a{};
  FILETIME m{};
  if (accessed) a = FileTimeOfSeconds(*accessed);
  if (modified) m = FileTimeOfSeconds(*modified);
  if (::SetFileTime(HandleOf(fd), nullptr, accessed ? &a : nullptr, modified ? &m : nullptr))
    return true;
  ErrnoFromLastError();
  return false;
}

Descriptor OpenOutputFile(const std::string& scope, const std::string& path, const OutputMode& mode,
                          Failure& failure) {
  DWORD access = GENERIC_WRITE;
  if (mode.read) access |= GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if (mode.exclusive) {
    disposition = CREATE_NEW;
  } else if (mode.create && mode.truncate) {
    disposition = CREATE_ALWAYS;
  } else if (mode.create) {
    disposition = OPEN_ALWAYS;
  } else if (mode.truncate) {
    disposition = TRUNCATE_EXISTING;
  }
  HeldFolders held;
  if (!scope.empty()) {
    std::string parent;
    std::string name;
    if (!held.Walk(scope, path, parent, name, failure)) return kNoDescriptor;
    // Refused before the open: an open that creates or empties must never
    // reach a link or a device.
    EntryKind kind = EntryKind::kFile;
    if (LookWithoutFollowing(path, kind)) {
      if (const char* refused = RefusedOutputKind(kind, false)) {
        failure = Refusal(path, refused);
        return kNoDescriptor;
      }
    }
  }
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (scope.empty() ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE h = ::CreateFileW(WidePath(path).c_str(), access, FILE_SHARE_READ, nullptr,
                                 disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failure = FromLastError();
    return kNoDescriptor;
  }
  // What was opened must be a plain file on a disk (not a reparse point
  // made meanwhile, a folder, a device or a pipe).
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD type = ::GetFileType(h);
  if (type != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    const EntryKind kind = type == FILE_TYPE_DISK   ? KindOfAttributes(info.dwFileAttributes)
                           : type == FILE_TYPE_PIPE ? EntryKind::kFifo
                                                    : EntryKind::kCharDevice;
    ::CloseHandle(h);
    const char* refused = RefusedOutputKind(kind, false);
    failure = Refusal(path, refused ? refused : "is not a regular file");
    return kNoDescriptor;
  }
  return DescriptorOf(h);
}

bool MakeOutputFolder(const std::string& scope, const std::string& path, Failure& failure) {
  HeldFolders held;
  if (!scope.empty()) {
    std::string parent;
    std::string name;
    if (!held.Walk(scope, path, parent, name, failure)) return false;
  }
  // CreateDirectoryW never follows its last component: any entry of the
  // name, a link too, makes it fail with ERROR_ALREADY_EXISTS.
  if (::CreateDirectoryW(WidePath(path).c_str(), nullptr)) return true;
  failure = FromLastError();
  return false;
}

bool FreeSpace(const std::string& path, std::uint64_t& clusterBytes, std::uint64_t& freeClusters,
               std::uint64_t& totalClusters) {
  std::wstring folder = WidePath(path);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, nullptr)) {
    ErrnoFromLastError();
    return false;
  }
  clusterBytes = 4096;
  wchar_t root[MAX_PATH + 1];
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeCount = 0, totalCount = 0;
  if (::GetVolumePathNameW(folder.c_str(), root, MAX_PATH + 1) &&
      ::GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeCount, &totalCount) &&
      sectorsPerCluster != 0 && bytesPerSector != 0) {
    clusterBytes = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
  }
  freeClusters = available.QuadPart / clusterBytes;
  totalClusters = total.QuadPart / clusterBytes;
  return true;
}

bool IsAbsolutePath(const std::string& path) {
  const bool drive = path.size() >= 3 && std::iswalpha(static_cast<wint_t>(path[0])) &&
                     path[1] == ':' && (path[2] == '/' || path[2] == '\\');
  const bool unc = path.size() >= 2 && (path[0] == '/' || path[0] == '\\') &&
                   (path[1] == '/' || path[1] == '\\');
  return drive || unc;
}

std::string ComparablePath(const std::string& path) {
  std::wstring wide = WidePath(path);
  wchar_t full[32768];
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
  if (n > 0 && n < 32768) wide.assign(full, n);
  std::string out = Narrow(wide);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (out.size() > 3 && out.back() == '/') out.pop_back();
  // One spelling of the drive letter: the system answers either.
  if (out.size() >= 2 && out[1] == ':')
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string ShownPath(const std::string& path) {
  std::string shown = path;
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  // "E:\\x" from a root joined with a name shows as "E:\x".
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 1 && shown[i] == '\\' && shown[i - 1] == '\\') continue;
    out += shown[i];
  }
  return out;
}

}  // namespace cardlark::host
