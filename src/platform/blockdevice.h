// Byte-addressed, read-only access to a device, an image or a region of one.
//
// Every raw read in the program goes through this small interface: the real
// implementation reads a file or block device with pread, the in-memory one
// serves tests, and a region narrows either to a partition. Reads go through
// ReadChecked, the one entry point that rejects bad offsets and lengths before
// any implementation sees them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace cardlark {

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;

  // Reads up to len bytes starting at byte offset off into buf.
  // Contract: called only through ReadChecked, so off <= Size() and
  // off + len <= Size() hold. Returns the count read, or -1 with errno set
  // when nothing could be read. A count short of len means either that the
  // medium failed part way (errno then says why: EIO for an unreadable
  // sector, MediumGoneErrno() or ENODEV for a medium that is gone) or that the data
  // ends early (a file shorter than it claims; errno is then left alone).
  virtual std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) = 0;

  // Length in bytes; fixed for the device's lifetime.
  virtual std::uint64_t Size() const = 0;
};

// The checked read: rejects a null buffer (EFAULT), an offset past the end or an
// offset + length that overflows (EINVAL) and returns -1 for them; clamps the
// length to the end of the device (a read at the very end returns 0).
// Returns the count read or -1 with errno set.
std::int64_t ReadChecked(BlockDevice& dev, std::uint64_t off, void* buf, std::size_t len);

// A file or block device opened read-only (O_RDONLY: nothing can write
// through it). Returns null with errno set when it cannot be opened; anything
// else (a FIFO, a socket, a character device, a folder) is refused without
// being opened, and no open blocks. A failure other than "not found" is noted
// as a source failure (sourceaccess.h).
std::shared_ptr<BlockDevice> OpenFileDevice(const std::string& path);

// Bytes held in memory (tests, fixtures).
std::shared_ptr<BlockDevice> MakeMemoryDevice(std::vector<std::uint8_t> bytes);
// The same, followed by zero bytes up to `size` (a sparse disk of which only
// the start is held); size is at least the bytes held.
std::shared_ptr<BlockDevice> MakeMemoryDevice(std::vector<std::uint8_t> bytes, std::uint64_t size);

// The region [offset, offset + length) of another device, clamped to its end.
std::shared_ptr<BlockDevice> MakeRegionDevice(std::shared_ptr<BlockDevice> base,
                                              std::uint64_t offset, std::uint64_t length);

// The errno of a medium that is gone (a card pulled out of its reader):
// ENOMEDIUM where the system names it, else the closest it has.
int MediumGoneErrno();

// A damaged medium, for tests and fuzzing: another device seen through the
// faults chosen here. Reads that touch a bad sector fail with EIO; once
// `pullAfterBytes` bytes have been delivered in all, the medium is gone and
// every later read fails with `pulledErrno` (a card pulled out of its
// reader). With `shortReads`, a read that meets a fault part way returns the
// bytes before it with errno set; without, the whole read fails.
struct MediumFaults {
  std::set<std::uint64_t> badSectors;  // 512-byte sector numbers
  std::uint64_t pullAfterBytes = UINT64_MAX;
  int pulledErrno = MediumGoneErrno();
  bool shortReads = true;
};

class FaultyDevice final : public BlockDevice {
 public:
  FaultyDevice(std::shared_ptr<BlockDevice> base, MediumFaults faults);
  // Returns as BlockDevice::ReadAt, the faults applied.
  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override;
  std::uint64_t Size() const override { return base_->Size(); }

  // Pulls the medium out once `bytes` more bytes have been delivered (now,
  // for 0): every read from then on fails.
  void PullAfter(std::uint64_t bytes) { faults_.pullAfterBytes = delivered_ + bytes; }
  void Pull() { PullAfter(0); }
  // Reads that failed because of a fault, and bytes delivered in all.
  std::uint64_t FailedReads() const { return failedReads_; }
  std::uint64_t BytesDelivered() const { return delivered_; }

 private:
  std::shared_ptr<BlockDevice> base_;
  MediumFaults faults_;
  std::uint64_t delivered_ = 0;
  std::uint64_t failedReads_ = 0;
};

}  // namespace cardlark
