#include "platform/destination.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/drivetable.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace cardlark {

namespace {

struct Scopes {
  std::mutex mu;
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
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    if (hostPath.size() > prefix.size() && hostPath.compare(0, prefix.size(), prefix) == 0 &&
        folder.size() > best.size()) {
      best = folder;
    }
  }
  return best;
}

std::vector<std::string> SplitHostPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (const char c : path) {
    if (c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

std::string JoinHostPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Records the refusal of an existing entry that is not what an output needs.
void Refuse(const std::string& hostPath, const char* kind) {
  FailRefused(ERROR_ACCESS_DENIED, hostPath + " " + kind + "; nothing was written to it");
}

// Why the entry `name` of the folder `dirFd` cannot be entered or opened,
// after an open that did not follow it failed with `err`: the entry's kind
// when that is the reason, else the system's error.
void ExplainFailedOpen(int dirFd, const std::string& name, const std::string& hostPath, int err,
                       bool wantFolder) {
  struct stat st {};
  if ((err == ELOOP || err == ENOTDIR || err == ENXIO || err == EISDIR) &&
      ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (const char* kind = RefusedOutputKind(st.st_mode, wantFolder)) {
      Refuse(hostPath, kind);
      return;
    }
  }
  FailWithErrno(err);
}

// A descriptor of the folder that holds the last component of hostPath,
// reached from the scope folder `scope` without following anything below it.
// -1 with the failure recorded.
int OpenParentFolder(const std::string& scope, const std::string& hostPath, std::string* lastName) {
  const std::vector<std::string> parts = SplitHostPath(hostPath);
  const std::size_t scopeParts = SplitHostPath(scope).size();
  if (parts.size() <= scopeParts) {
    Fail(ERROR_ACCESS_DENIED);
    return -1;
  }
  *lastName = parts.back();
  // The operator's own folder may be reached through links.
  std::string dir = scope;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    FailWithErrno(errno, ERROR_PATH_NOT_FOUND);
    return -1;
  }
  for (std::size_t i = scopeParts; i + 1 < parts.size(); ++i) {
    const std::string& name = parts[i];
    dir = JoinHostPath(dir, name);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int err = errno;
      if (err == ENOENT) {
        Fail(ERROR_PATH_NOT_FOUND);
      } else {
        ExplainFailedOpen(fd, name, dir, err, true);
      }
      ::close(fd);
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

// "major:minor" of a device number, as sysfs names it.
std::string MajorMinor(dev_t dev) {
  std::ostringstream mm;
  mm << major(dev) << ':' << minor(dev);
  return mm.str();
}

bool ReadLine(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in || !std::getline(in, out)) return false;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return true;
}

// sysfs' folder of a block device number, and of its whole disk.
struct BlockPlace {
  std::string self;  // /sys/dev/block/M:m, resolved
  std::string disk;  // the whole disk's folder (self for a whole disk)
};

bool PlaceOfBlockDevice(dev_t dev, BlockPlace& place) {
  char resolved[4096];
  const std::string link = "/sys/dev/block/" + MajorMinor(dev);
  if (::realpath(link.c_str(), resolved) == nullptr) return false;
  place.self = resolved;
  struct stat st {};
  place.disk = place.self;
  if (::stat((place.self + "/partition").c_str(), &st) == 0) {
    place.disk = place.self.substr(0, place.self.rfind('/'));
  }
  return true;
}

// The device numbers of a disk and of every partition on it.
std::set<dev_t> DeviceNumbersOfDisk(const std::string& diskFolder) {
  std::set<dev_t> numbers;
  const auto take = [&numbers](const std::string& folder) {
    std::string text;
    unsigned int maj = 0, min = 0;
    if (ReadLine(folder + "/dev", text) && std::sscanf(text.c_str(), "%u:%u", &maj, &min) == 2)
      numbers.insert(makedev(maj, min));
  };
  take(diskFolder);
  if (DIR* d = ::opendir(diskFolder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::stat((diskFolder + "/" + name + "/partition").c_str(), &st) == 0)
        take(diskFolder + "/" + name);
    }
    ::closedir(d);
  }
  return numbers;
}

// What a source's device or image path is on this machine.
struct SourceIdentity {
  std::set<dev_t> devices;                       // block devices of the disk being read
  std::set<std::pair<dev_t, ino_t>> imageFiles;  // image files being read
};

void AddSourcePath(const std::string& path, SourceIdentity& id) {
  if (path.empty()) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (S_ISBLK(st.st_mode)) {
    BlockPlace place;
    id.devices.insert(st.st_rdev);
    if (PlaceOfBlockDevice(st.st_rdev, place)) {
      const std::set<dev_t> all = DeviceNumbersOfDisk(place.disk);
      id.devices.insert(all.begin(), all.end());
    }
  } else if (S_ISREG(st.st_mode)) {
    id.imageFiles.insert({st.st_dev, st.st_ino});
  }
}

// Whether the file system on device `dev` lies on the source: the device is
// one of the source's, or a loop device (or a partition of one) whose
// backing file is a source image.
bool FileSystemOnSource(dev_t dev, const SourceIdentity& id) {
  if (id.devices.count(dev) != 0) return true;
  BlockPlace place;
  if (!PlaceOfBlockDevice(dev, place)) return false;
  std::string backing;
  if (!ReadLine(place.disk + "/loop/backing_file", backing)) return false;
  struct stat st {};
  if (::stat(backing.c_str(), &st) != 0) return false;
  if (id.imageFiles.count({st.st_dev, st.st_ino}) != 0) return true;
  return id.devices.count(st.st_dev) != 0;  // an image kept on the source itself
}

}  // namespace

OutputFolderScope::OutputFolderScope(const std::string& windowsPath) {
  const ParsedPath parsed = ParseWindowsPath(windowsPath);
  if (parsed.kind != PathKind::kDriveFile && parsed.kind != PathKind::kHostFile) return;
  const ResolvedPath resolved = ResolveFilePath(parsed, false);
  if (resolved.error != 0 || resolved.hostPath.empty()) return;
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
  if (it != scopes.folders.end()) scopes.folders.erase(it);
}

const char* RefusedOutputKind(unsigned int mode, bool wantFolder) {
  if (S_ISLNK(mode)) return "is a symbolic link";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  if (S_ISFIFO(mode)) return "is a FIFO (named pipe)";
  if (S_ISSOCK(mode)) return "is a socket";
  if (wantFolder) return S_ISDIR(mode) ? nullptr : "is not a folder";
  if (S_ISDIR(mode)) return "is a folder";
  return S_ISREG(mode) ? nullptr : "is not a regular file";
}

int OpenOutputFile(const std::string& hostPath, int flags) {
  const std::string scope = ScopeHolding(hostPath);
  if (scope.empty()) {
    // Outside every destination: the file the operator named (a Save As
    // answer), as it names it. Non-blocking, so that no open waits for a
    // FIFO's other end.
    const int fd = ::open(hostPath.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
      FailWithErrno(errno);
      return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
  }
  std::string name;
  const int dirFd = OpenParentFolder(scope, hostPath, &name);
  if (dirFd < 0) return -1;
  // Refused before the open: an open with O_TRUNC or O_CREAT must never reach
  // a device or a FIFO. O_NONBLOCK keeps a FIFO put there since from
  // blocking the open; the check after it catches that case.
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (const char* kind = RefusedOutputKind(st.st_mode, false)) {
      Refuse(hostPath, kind);
      ::close(dirFd);
      return -1;
    }
  }
  const int fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    ExplainFailedOpen(dirFd, name, hostPath, err, false);
    ::close(dirFd);
    return -1;
  }
  ::close(dirFd);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const char* kind = RefusedOutputKind(st.st_mode, false);
    Refuse(hostPath, kind ? kind : "is not a regular file");
    ::close(fd);
    return -1;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

int MakeOutputFolder(const std::string& hostPath) {
  const std::string scope = ScopeHolding(hostPath);
  int rc = 0;
  int err = 0;
  if (scope.empty()) {
    rc = ::mkdir(hostPath.c_str(), 0777);
    err = errno;
  } else {
    std::string name;
    const int dirFd = OpenParentFolder(scope, hostPath, &name);
    if (dirFd < 0) return -1;
    // mkdirat never follows its last component: any entry of the name, a
    // dangling link too, makes it fail with EEXIST.
    rc = ::mkdirat(dirFd, name.c_str(), 0777);
    err = errno;
    ::close(dirFd);
  }
  if (rc != 0) {
    FailWithErrno(err);
    return -1;
  }
  return 0;
}

bool FolderIsOnSource(char sourceLetter, const std::string& windowsPath, std::string* hostPath) {
  const ParsedPath parsed = ParseWindowsPath(windowsPath);
  if (parsed.kind != PathKind::kDriveFile && parsed.kind != PathKind::kHostFile) return false;
  const ResolvedPath resolved = ResolveFilePath(parsed, false);
  const bool hasHostPath = resolved.error == 0 && !resolved.hostPath.empty();
  if (hostPath) *hostPath = hasHostPath ? resolved.hostPath : windowsPath;
  const char source = static_cast<char>(sourceLetter & 0xDF);
  if (parsed.kind == PathKind::kDriveFile && parsed.letter == source) return true;
  const DriveInfo* sourceDrive = DriveTable::Instance().Find(source);
  if (sourceDrive == nullptr) return false;
  SourceIdentity id;
  AddSourcePath(sourceDrive->volumePath, id);
  AddSourcePath(sourceDrive->diskPath, id);
  if (parsed.kind == PathKind::kDriveFile) {
    // A drive read through its own file system (an image or an unmounted
    // device) that is the source under another letter.
    const DriveInfo* dest = DriveTable::Instance().Find(parsed.letter);
    if (dest != nullptr && dest->rootDir.empty()) {
      SourceIdentity destId;
      AddSourcePath(dest->volumePath, destId);
      AddSourcePath(dest->diskPath, destId);
      for (const auto& image : destId.imageFiles)
        if (id.imageFiles.count(image) != 0) return true;
      for (const dev_t dev : destId.devices)
        if (id.devices.count(dev) != 0) return true;
      return false;
    }
  }
  struct stat st {};
  if (!hasHostPath || ::stat(resolved.hostPath.c_str(), &st) != 0) return false;
  return FileSystemOnSource(st.st_dev, id);
}

}  // namespace cardlark
