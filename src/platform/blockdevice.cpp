/*
 * Implements the bounds-checked read and the devices behind it: bytes in memory, a window onto
 * another device, and a device with simulated faults. The wrapping devices share ownership of
 * their base and read it through ReadChecked again, so bounds are tested at each layer. The ReadAt
 * bodies reject no bad range themselves and count on that check having run.
 */
#include "platform/blockdevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host.h"

namespace cardlark {

std::int64_t ReadChecked(BlockDevice& dev, std::uint64_t off, void* buf, std::size_t len) {
  if (len == 0) return 0;
  if (buf == nullptr) {
    errno = EFAULT;
    return -1;
  }
  const std::uint64_t size = dev.Size();
  // Refusing off > size first keeps size - off below from wrapping.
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

class MemoryDevice final : public BlockDevice {
 public:
  MemoryDevice(std::vector<std::uint8_t> bytes, std::uint64_t size)
      : bytes_(std::move(bytes)), size_(std::max<std::uint64_t>(size, bytes_.size())) {}
  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override {
    // Held bytes first, then the zeros after them.
    auto* out = static_cast<std::uint8_t*>(buf);
    // With 100 bytes held, a read of 20 at offset 90 copies 10 and zeroes 10.
    const std::size_t held =
        off < bytes_.size()
            ? static_cast<std::size_t>(std::min<std::uint64_t>(len, bytes_.size() - off))
            : 0;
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
    // The shift makes this a new offset for the base, whose own ReadAt expects a checked range.
    return ReadChecked(*base_, offset_ + off, buf, len);
  }
  std::uint64_t Size() const override { return length_; }

 private:
  std::shared_ptr<BlockDevice> base_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

}  // namespace

FaultyDevice::FaultyDevice(std::shared_ptr<BlockDevice> base, MediumFaults faults)
    : base_(std::move(base)), faults_(std::move(faults)) {}

std::int64_t FaultyDevice::ReadAt(std::uint64_t off, void* buf, std::size_t len) {
  // The first byte the read may not deliver: a bad sector inside it, or the
  // point at which the medium is pulled.
  std::uint64_t stop = off + len;
  int err = 0;
  const auto bad = faults_.badSectors.lower_bound(off / 512);
  // len is at least 1 here because ReadChecked answers empty reads itself, so the subtraction
  // cannot wrap. With sector 3 bad, 1000 bytes from offset 1000 touch sectors 1 to 3 and stop at
  // 1536, 536 bytes in.
  if (bad != faults_.badSectors.end() && *bad <= (off + len - 1) / 512) {
    // A read starting inside the bad sector would otherwise get a stop before off.
    stop = std::max<std::uint64_t>(off, *bad * 512);
    err = EIO;
  }
  const std::uint64_t room =
      faults_.pullAfterBytes > delivered_ ? faults_.pullAfterBytes - delivered_ : 0;
  // The pull replaces the bad sector's error only when it comes strictly earlier.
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
  // Set after the base read, so that read cannot overwrite the fault's errno. A short read counts
  // as failed too.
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
  // The offset is clamped first so that size - offset cannot wrap: for a base of 1000, offset 900
  // with length 500 gives 100 bytes, and offset 1200 gives an empty region.
  if (offset > size) offset = size;
  if (length > size - offset) length = size - offset;
  return std::make_shared<RegionDevice>(std::move(base), offset, length);
}

int MediumGoneErrno() { return host::MediumGoneErrno(); }

}  // namespace cardlark
