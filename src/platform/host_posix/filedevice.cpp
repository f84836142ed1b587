// Image files and block devices read with pread.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/blockdevice.h"
#include "platform/diskservice.h"
#include "platform/host.h"
#include "platform/host_posix/posix.h"
#include "platform/sourceaccess.h"

namespace cardlark {

namespace {

// A file or block device read with pread. The descriptor is opened O_RDONLY, so
// no code path can write to the source through it.
class FileDevice final : public BlockDevice {
 public:
  FileDevice(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileDevice() override { ::close(fd_); }
  FileDevice(const FileDevice&) = delete;
  FileDevice& operator=(const FileDevice&) = delete;

  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override {
    auto* out = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    // A short count with errno left as the caller had it means the data ends
    // early: an interrupted call, tried again, must not leave EINTR behind
    // to be taken for the medium's reason.
    const int callerErrno = errno;
    while (done < len) {
      const ssize_t n = ::pread(fd_, out + done, len - done, static_cast<off_t>(off + done));
      if (n < 0) {
        if (errno == EINTR) {
          errno = callerErrno;
          continue;
        }
        // errno keeps the medium's reason, also for a short count.
        return done > 0 ? static_cast<std::int64_t>(done) : -1;
      }
      if (n == 0) break;  // the file shrank under us
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }
  std::uint64_t Size() const override { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

std::shared_ptr<BlockDevice> OpenFileDevice(const std::string& path) {
  auto fail = [&path](int err, const char* refused) -> std::shared_ptr<BlockDevice> {
    NoteSourceFailure(path, err, refused);
    errno = err;
    return nullptr;
  };
  // Anything but an image file or a block device is refused before it is
  // opened: opening a FIFO for reading would wait for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno, nullptr);
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    return fail(S_ISDIR(st.st_mode) ? EISDIR : ENODEV,
                RefusedSourceKind(host::KindOfMode(st.st_mode)));
  }
  // Non-blocking, should the path have become something else since.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && (errno == EACCES || errno == EPERM) && S_ISBLK(st.st_mode)) {
    // A desktop user may not open a card reader's device; the disk service
    // may hand out a read-only descriptor after asking the user.
    const DiskServiceAnswer answer = OpenDeviceOnceThroughDiskService(path);
    if (answer.fd < 0) {
      NoteSourceFailure(path, DeviceAccessAdvice(path, answer.reason));
      errno = EACCES;
      return nullptr;
    }
    fd = answer.fd;
  }
  if (fd < 0) return fail(errno, nullptr);
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(e, nullptr);
  }
  std::uint64_t size = 0;
  if (S_ISBLK(st.st_mode)) {
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      const int e = errno;
      ::close(fd);
      return fail(e, nullptr);
    }
  } else if (S_ISREG(st.st_mode)) {
    size = static_cast<std::uint64_t>(st.st_size);
  } else {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? EISDIR : ENODEV,
                RefusedSourceKind(host::KindOfMode(st.st_mode)));
  }
  // Reads wait for the medium as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_shared<FileDevice>(fd, size);
}

}  // namespace cardlark
