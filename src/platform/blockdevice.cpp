#include "platform/blockdevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/diskservice.h"
#include "platform/sourceaccess.h"

namespace cardlark {

std::int64_t ReadChecked(BlockDevice& dev, std::uint64_t off, void* buf, std::size_t len) {
  if (len == 0) return 0;
  if (buf == nullptr) {
    errno = EFAULT;
    return -1;
  }
  const std::uint64_t size = dev.Size();
  if (off > size || off + len < off) {
    errno = EINVAL;
    return -1;
  }
  const std::uint64_t avail = size - off;
  if (avail < len) len = static_cast<std::size_t>(avail);
  if (len == 0) return 0;
  return dev.ReadAt(off, buf, len);
}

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

class MemoryDevice final : public BlockDevice {
 public:
  MemoryDevice(std::vector<std::uint8_t> bytes, std::uint64_t size)
      : bytes_(std::move(bytes)), size_(std::max<std::uint64_t>(size, bytes_.size())) {}
  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override {
    // Held bytes first, then the zeros after them.
    auto* out = static_cast<std::uint8_t*>(buf);
    const std::size_t held =
        off < bytes_.size() ? static_cast<std::size_t>(std::min<std::uint64_t>(len, bytes_.size() - off)) : 0;
    if (held != 0) std::memcpy(out, bytes_.data() + off, held);
    if (held < len) std::memset(out + held, 0, len - held);
    return static_cast<std::int64_t>(len);
  }
  std::uint64_t Size() const override { return size_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t size_;
};

class RegionDevice final : public BlockDevice {
 public:
  RegionDevice(std::shared_ptr<BlockDevice> base, std::uint64_t offset, std::uint64_t length)
      : base_(std::move(base)), offset_(offset), length_(length) {}
  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override {
    return ReadChecked(*base_, offset_ + off, buf, len);
  }
  std::uint64_t Size() const override { return length_; }

 private:
  std::shared_ptr<BlockDevice> base_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

}  // namespace

std::shared_ptr<BlockDevice> OpenFileDevice(const std::string& path) {
  auto fail = [&path](int err, const char* refused) -> std::shared_ptr<BlockDevice> {
    if (refused != nullptr) {
      NoteSourceFailure(path, refused);
    } else {
      NoteSourceFailure(path, err);
    }
    errno = err;
    return nullptr;
  };
  // Anything but an image file or a block device is refused before it is
  // opened: opening a FIFO for reading would wait for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno, nullptr);
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    return fail(S_ISDIR(st.st_mode) ? EISDIR : ENODEV, RefusedSourceKind(st.st_mode));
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
    return fail(S_ISDIR(st.st_mode) ? EISDIR : ENODEV, RefusedSourceKind(st.st_mode));
  }
  // Reads wait for the medium as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_shared<FileDevice>(fd, size);
}

FaultyDevice::FaultyDevice(std::shared_ptr<BlockDevice> base, MediumFaults faults)
    : base_(std::move(base)), faults_(std::move(faults)) {}

std::int64_t FaultyDevice::ReadAt(std::uint64_t off, void* buf, std::size_t len) {
  // The first byte the read may not deliver: a bad sector inside it, or the
  // point at which the medium is pulled.
  std::uint64_t stop = off + len;
  int err = 0;
  const auto bad = faults_.badSectors.lower_bound(off / 512);
  if (bad != faults_.badSectors.end() && *bad <= (off + len - 1) / 512) {
    stop = std::max<std::uint64_t>(off, *bad * 512);
    err = EIO;
  }
  const std::uint64_t room =
      faults_.pullAfterBytes > delivered_ ? faults_.pullAfterBytes - delivered_ : 0;
  if (room < stop - off) {
    stop = off + room;
    err = faults_.pulledErrno;
  }
  if (err != 0 && (stop == off || !faults_.shortReads)) {
    failedReads_ += 1;
    errno = err;
    return -1;
  }
  const std::int64_t n = ReadChecked(*base_, off, buf, static_cast<std::size_t>(stop - off));
  if (n > 0) delivered_ += static_cast<std::uint64_t>(n);
  if (err != 0) {
    failedReads_ += 1;
    errno = err;
  }
  return n;
}

std::shared_ptr<BlockDevice> MakeMemoryDevice(std::vector<std::uint8_t> bytes) {
  const std::uint64_t size = bytes.size();
  return std::make_shared<MemoryDevice>(std::move(bytes), size);
}

std::shared_ptr<BlockDevice> MakeMemoryDevice(std::vector<std::uint8_t> bytes, std::uint64_t size) {
  return std::make_shared<MemoryDevice>(std::move(bytes), size);
}

std::shared_ptr<BlockDevice> MakeRegionDevice(std::shared_ptr<BlockDevice> base,
                                              std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t size = base->Size();
  if (offset > size) offset = size;
  if (length > size - offset) length = size - offset;
  return std::make_shared<RegionDevice>(std::move(base), offset, length);
}

}  // namespace cardlark
