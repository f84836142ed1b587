// Files and folders of a POSIX host: stat, descriptors read and written with
// pread and pwrite, and output files made below a destination without
// following anything (openat and mkdirat with O_NOFOLLOW).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/destination.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/host_posix/posix.h"
#include "platform/pathcomponents.h"
#include "platform/sourceaccess.h"
#include "platform/win32.h"

namespace cardlark::host {

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISBLK(mode)) return EntryKind::kBlockDevice;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  if (S_ISCHR(mode)) return EntryKind::kCharDevice;
  if (S_ISFIFO(mode)) return EntryKind::kFifo;
  if (S_ISSOCK(mode)) return EntryKind::kSocket;
  return EntryKind::kOther;
}

namespace {

EntryStatus StatusFromStat(const struct stat& st) {
  EntryStatus s;
  s.kind = KindOfMode(st.st_mode);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.accessed = st.st_atime;
  s.modified = st.st_mtime;
  s.changed = st.st_ctime;
  s.modifiedNanos = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  s.changedNanos = static_cast<std::int32_t>(st.st_ctim.tv_nsec);
  s.writable = (st.st_mode & S_IWUSR) != 0;
  s.fileSystem = static_cast<std::uint64_t>(st.st_dev);
  s.fileId = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

int FlagsOf(const OutputMode& mode) {
  int flags = mode.read ? O_RDWR : O_WRONLY;
  if (mode.create) flags |= O_CREAT;
  if (mode.truncate) flags |= O_TRUNC;
  if (mode.exclusive) flags |= O_EXCL;
  return flags;
}

std::string JoinHostPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

Failure FromErrno(int err, std::uint32_t fallback = 0) {
  Failure f;
  f.err = err;
  f.windowsError = WindowsErrorFromErrno(err);
  if (fallback != 0 &&
      (f.windowsError == ERROR_IO_DEVICE || f.windowsError == ERROR_FILE_NOT_FOUND)) {
    f.windowsError = fallback;
  }
  return f;
}

Failure Refusal(const std::string& hostPath, const char* kind) {
  Failure f;
  f.windowsError = ERROR_ACCESS_DENIED;
  f.refusal = hostPath + " " + kind + "; nothing was written to it";
  return f;
}

// Why the entry `name` of the folder `dirFd` cannot be entered or opened,
// after an open that did not follow it failed with `err`: the entry's kind
// when that is the reason, else the system's error.
Failure ExplainFailedOpen(int dirFd, const std::string& name, const std::string& hostPath, int err,
                          bool wantFolder) {
  struct stat st {};
  if ((err == ELOOP || err == ENOTDIR || err == ENXIO || err == EISDIR || err == EEXIST) &&
      ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (const char* kind = RefusedOutputKind(KindOfMode(st.st_mode), wantFolder)) {
      return Refusal(hostPath, kind);
    }
  }
  return FromErrno(err);
}

// A descriptor of the folder that holds the last component of hostPath,
// reached from the scope folder `scope` without following anything below it.
// -1 with the failure filled in.
int OpenParentFolder(const std::string& scope, const std::string& hostPath, std::string* lastName,
                     Failure& failure) {
  const std::vector<std::string> parts = PathComponents(hostPath, "/");
  const std::size_t scopeParts = PathComponents(scope, "/").size();
  if (parts.size() <= scopeParts) {
    failure = Failure{ERROR_ACCESS_DENIED, 0, {}};
    return -1;
  }
  *lastName = parts.back();
  // The operator's own folder may be reached through links.
  std::string dir = scope;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    failure = FromErrno(errno, ERROR_PATH_NOT_FOUND);
    return -1;
  }
  for (std::size_t i = scopeParts; i + 1 < parts.size(); ++i) {
    const std::string& name = parts[i];
    dir = JoinHostPath(dir, name);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int err = errno;
      if (err == ENOENT) {
        failure = Failure{ERROR_PATH_NOT_FOUND, 0, {}};
      } else {
        failure = ExplainFailedOpen(fd, name, dir, err, true);
      }
      ::close(fd);
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

void ClearNonBlocking(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

// Folders ListFolder has read (for the lookups' tests: a folder is listed
// once per run, not once per name).
std::atomic<std::uint64_t> foldersListed{0};

}  // namespace

bool StatusOf(const std::string& path, bool followLinks, EntryStatus& out) {
  struct stat st {};
  const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return false;
  out = StatusFromStat(st);
  return true;
}

bool ListFolder(const std::string& path, std::vector<std::string>& names) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return false;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  ::closedir(d);
  foldersListed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

std::uint64_t FoldersListed() { return foldersListed.load(std::memory_order_relaxed); }

Descriptor OpenSourceFile(const std::string& path, const char** refusedKind) {
  *refusedKind = nullptr;
  auto refused = [refusedKind](const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return true;
    }
    if (S_ISREG(st.st_mode)) return false;
    *refusedKind = cardlark::RefusedSourceKind(KindOfMode(st.st_mode));
    if (*refusedKind == nullptr) *refusedKind = "not a file, a folder or a block device";
    errno = ENODEV;
    return true;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && refused(st)) return kNoDescriptor;
  // Non-blocking, so that no open waits (for a FIFO's other end, should the
  // path have become one since); the descriptor blocks again afterwards.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kNoDescriptor;
  if (::fstat(fd, &st) == 0 && refused(st)) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return kNoDescriptor;
  }
  ClearNonBlocking(fd);
  return fd;
}

std::int64_t ReadAt(Descriptor fd, std::uint64_t offset, void* buf, std::size_t len) {
  auto* out = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  // A short count with errno as the caller had it means the data ends: an
  // interrupted call, tried again, leaves no EINTR behind.
  const int callerErrno = errno;
  while (done < len) {
    const ssize_t n =
        ::pread(static_cast<int>(fd), out + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) {
        errno = callerErrno;
        continue;
      }
      return done > 0 ? static_cast<std::int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t WriteAt(Descriptor fd, std::uint64_t offset, const void* buf, std::size_t len) {
  const auto* in = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  const int callerErrno = errno;
  while (done < len) {
    const ssize_t n =
        ::pwrite(static_cast<int>(fd), in + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) {
        errno = callerErrno;
        continue;
      }
      return done > 0 ? static_cast<std::int64_t>(done) : -1;
    }
    if (n == 0) {
      errno = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

bool Close(Descriptor fd) { return ::close(static_cast<int>(fd)) == 0; }

bool SizeOf(Descriptor fd, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(static_cast<int>(fd), &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool SetTimes(Descriptor fd, const std::int64_t* accessed, const std::int64_t* modified) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 0;
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  if (accessed) {
    times[0].tv_sec = static_cast<time_t>(*accessed);
    times[0].tv_nsec = 0;
  }
  if (modified) {
    times[1].tv_sec = static_cast<time_t>(*modified);
    times[1].tv_nsec = 0;
  }
  return ::futimens(static_cast<int>(fd), times) == 0;
}

Descriptor OpenOutputFile(const std::string& scope, const std::string& hostPath,
                          const OutputMode& mode, Failure& failure) {
  const int flags = FlagsOf(mode);
  if (scope.empty()) {
    // Outside every destination: the file the operator named (a Save As
    // answer), as it names it. Non-blocking, so that no open waits for a
    // FIFO's other end.
    const int fd = ::open(hostPath.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
      failure = FromErrno(errno);
      return kNoDescriptor;
    }
    ClearNonBlocking(fd);
    return fd;
  }
  std::string name;
  const int dirFd = OpenParentFolder(scope, hostPath, &name, failure);
  if (dirFd < 0) return kNoDescriptor;
  // Refused before the open: an open with O_TRUNC or O_CREAT must never reach
  // a device or a FIFO. O_NONBLOCK keeps a FIFO put there since from
  // blocking the open; the check after it catches that case. An exclusive
  // create reaches no existing entry at all, so it needs no look first.
  struct stat st {};
  const bool reachesExisting = !(mode.create && mode.exclusive);
  if (reachesExisting && ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (const char* kind = RefusedOutputKind(KindOfMode(st.st_mode), false)) {
      failure = Refusal(hostPath, kind);
      ::close(dirFd);
      return kNoDescriptor;
    }
  }
  const int fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    failure = ExplainFailedOpen(dirFd, name, hostPath, err, false);
    ::close(dirFd);
    return kNoDescriptor;
  }
  ::close(dirFd);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const char* kind = RefusedOutputKind(KindOfMode(st.st_mode), false);
    failure = Refusal(hostPath, kind ? kind : "is not a regular file");
    ::close(fd);
    return kNoDescriptor;
  }
  // O_NONBLOCK is left set: it has no effect on a regular file's reads and
  // writes, and clearing it would cost two more calls for every file.
  return fd;
}

bool MakeOutputFolder(const std::string& scope, const std::string& hostPath, Failure& failure) {
  int rc = 0;
  int err = 0;
  if (scope.empty()) {
    rc = ::mkdir(hostPath.c_str(), 0777);
    err = errno;
  } else {
    std::string name;
    const int dirFd = OpenParentFolder(scope, hostPath, &name, failure);
    if (dirFd < 0) return false;
    // mkdirat never follows its last component: any entry of the name, a
    // dangling link too, makes it fail with EEXIST.
    rc = ::mkdirat(dirFd, name.c_str(), 0777);
    err = errno;
    ::close(dirFd);
  }
  if (rc != 0) {
    failure = FromErrno(err);
    return false;
  }
  return true;
}

bool FreeSpace(const std::string& path, std::uint64_t& clusterBytes, std::uint64_t& freeClusters,
               std::uint64_t& totalClusters) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return false;
  clusterBytes = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  freeClusters = vfs.f_bavail;
  totalClusters = vfs.f_blocks;
  return true;
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string ComparablePath(const std::string& path) {
  std::string p = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    p = real;
    std::free(real);
  }
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      if (cur == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!cur.empty() && cur != ".") {
        parts.push_back(cur);
      }
      cur.clear();
    } else {
      cur += p[i];
    }
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string ShownPath(const std::string& path) { return path; }

}  // namespace cardlark::host
