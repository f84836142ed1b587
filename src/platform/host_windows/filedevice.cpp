// Image files, volumes (\\.\E:) and disks (\\.\PHYSICALDRIVEn) read on
// Windows. Only read access is ever asked for: nothing can write to a source
// through these handles.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/blockdevice.h"
#include "platform/host.h"
#include "platform/host_windows/wide.h"
#include "platform/sourceaccess.h"

namespace cardlark {

namespace {

// An image file: read at any offset.
class ImageFileDevice final : public BlockDevice {
 public:
  ImageFileDevice(host::Descriptor fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~ImageFileDevice() override { host::Close(fd_); }
  ImageFileDevice(const ImageFileDevice&) = delete;
  ImageFileDevice& operator=(const ImageFileDevice&) = delete;

  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override {
    return host::ReadAt(fd_, off, buf, len);
  }
  std::uint64_t Size() const override { return size_; }

 private:
  host::Descriptor fd_;
  std::uint64_t size_;
};

// A volume or a disk. Windows reads a raw device only in whole sectors at
// sector offsets, into memory aligned to them, so every read goes through an
// aligned buffer of whole sectors and the caller's part is copied out.
class RawDevice final : public BlockDevice {
 public:
  RawDevice(HANDLE h, std::uint32_t sectorBytes) : h_(h), sectorBytes_(sectorBytes) {
    buffer_ = static_cast<unsigned char*>(
        ::VirtualAlloc(nullptr, kBufferBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }
  ~RawDevice() override {
    if (buffer_ != nullptr) ::VirtualFree(buffer_, 0, MEM_RELEASE);
    ::CloseHandle(h_);
  }
  RawDevice(const RawDevice&) = delete;
  RawDevice& operator=(const RawDevice&) = delete;

  bool Usable() const { return buffer_ != nullptr; }
  // Set once, when the device's length is known, before any caller reads.
  void SetSize(std::uint64_t size) { size_ = size; }

  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override {
    auto* out = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < len) {
      const std::uint64_t at = off + done;
      const std::uint64_t first = at / sectorBytes_ * sectorBytes_;
      const std::size_t skip = static_cast<std::size_t>(at - first);
      const std::size_t wanted = std::min<std::size_t>(len - done + skip, kBufferBytes);
      const std::size_t whole = (wanted + sectorBytes_ - 1) / sectorBytes_ * sectorBytes_;
      const DWORD got = ReadSectors(first, std::min<std::size_t>(whole, kBufferBytes));
      if (got == kFailed) return done > 0 ? static_cast<std::int64_t>(done) : -1;
      if (got <= skip) break;  // the device ends here
      const std::size_t take = std::min<std::size_t>(got - skip, len - done);
      std::memcpy(out + done, buffer_ + skip, take);
      done += take;
      if (got < whole) break;
    }
    return static_cast<std::int64_t>(done);
  }
  std::uint64_t Size() const override { return size_; }

  // Reads from a sector offset into the aligned buffer; the count read, or
  // kFailed with errno set.
  DWORD ReadSectors(std::uint64_t offset, std::size_t bytes) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (::ReadFile(h_, buffer_, static_cast<DWORD>(bytes), &got, &at)) return got;
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    host::ErrnoFromLastError();
    return kFailed;
  }

 private:
  static constexpr std::size_t kBufferBytes = 1u << 20;
  static constexpr DWORD kFailed = 0xFFFFFFFFu;
  HANDLE h_;
  std::uint64_t size_ = 0;
  std::uint32_t sectorBytes_;
  unsigned char* buffer_ = nullptr;
};

// The sector size a device reports, 512 when it does not say.
std::uint32_t SectorBytesOf(HANDLE h) {
  DISK_GEOMETRY g{};
  DWORD returned = 0;
  if (::DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned,
                        nullptr) &&
      g.BytesPerSector >= 512 && (g.BytesPerSector & (g.BytesPerSector - 1)) == 0) {
    return g.BytesPerSector;
  }
  return 512;
}

// A device's length: what the device reports, else (Wine fails these for a
// drive mapped to an image file) the end of the handle, else found by
// reading: the last sector that reads, by halving.
std::uint64_t LengthOf(HANDLE h, RawDevice& probe, std::uint32_t sectorBytes) {
  GET_LENGTH_INFORMATION length{};
  DWORD returned = 0;
  if (::DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                        &returned, nullptr) &&
      length.Length.QuadPart > 0) {
    return static_cast<std::uint64_t>(length.Length.QuadPart);
  }
  DISK_GEOMETRY_EX geometry{};
  if (::DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry,
                        &returned, nullptr) &&
      geometry.DiskSize.QuadPart > 0) {
    return static_cast<std::uint64_t>(geometry.DiskSize.QuadPart);
  }
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h, &size) && size.QuadPart > 0)
    return static_cast<std::uint64_t>(size.QuadPart);
  LARGE_INTEGER end{};
  if (::SetFilePointerEx(h, LARGE_INTEGER{}, &end, FILE_END) && end.QuadPart > 0) {
    return static_cast<std::uint64_t>(end.QuadPart);
  }
  // Sector n reads for n < the device's sectors: the first sector that does
  // not, found between one known to read and one known not to.
  std::uint64_t readable = 0;    // sectors known to read: [0, readable)
  std::uint64_t unreadable = 1;  // a sector known not to read
  while (unreadable < (1ull << 40) &&
         probe.ReadSectors(unreadable * sectorBytes, sectorBytes) == sectorBytes) {
    readable = unreadable + 1;
    unreadable *= 2;
  }
  if (probe.ReadSectors(0, sectorBytes) != sectorBytes) return 0;
  if (readable == 0) readable = 1;
  while (readable < unreadable) {
    const std::uint64_t mid = readable + (unreadable - readable) / 2;
    if (probe.ReadSectors(mid * sectorBytes, sectorBytes) == sectorBytes) {
      readable = mid + 1;
    } else {
      unreadable = mid;
    }
  }
  return readable * sectorBytes;
}

std::shared_ptr<BlockDevice> OpenRawDevice(const std::string& path) {
  // Read access only; others keep reading and writing the device (the
  // system has it mounted).
  const HANDLE h =
      ::CreateFileW(host::WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    const int err = host::ErrnoFromWindowsError(code);
    // A normal user may not read a drive directly: the note says so, and
    // the window offers to start again with administrator rights.
    NoteSourceOpenFailure(path, host::Failure{code, err, {}});
    errno = err;
    return nullptr;
  }
  const std::uint32_t sectorBytes = SectorBytesOf(h);
  auto device = std::make_shared<RawDevice>(h, sectorBytes);
  if (!device->Usable()) {
    errno = ENOMEM;
    return nullptr;
  }
  device->SetSize(LengthOf(h, *device, sectorBytes));
  return device;
}

}  // namespace

std::shared_ptr<BlockDevice> OpenFileDevice(const std::string& path) {
  if (host::IsDevicePath(path)) return OpenRawDevice(path);
  const char* refused = nullptr;
  const host::Descriptor fd = host::OpenSourceFile(path, &refused);
  if (fd == host::kNoDescriptor) {
    const int err = errno;
    NoteSourceFailure(path, err, refused);
    errno = err;
    return nullptr;
  }
  std::uint64_t size = 0;
  if (!host::SizeOf(fd, size)) {
    const int err = errno;
    host::Close(fd);
    NoteSourceFailure(path, err);
    errno = err;
    return nullptr;
  }
  return std::make_shared<ImageFileDevice>(fd, size);
}

}  // namespace cardlark
