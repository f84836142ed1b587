// A device that reads as another one with a few bytes changed, or cut short:
// damage to a medium without a copy of the whole of it. The changed bytes live
// here; the device underneath is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/blockdevice.h"

namespace cardlark_test {

class PatchedDevice final : public cardlark::BlockDevice {
 public:
  explicit PatchedDevice(std::shared_ptr<cardlark::BlockDevice> base);

  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override;
  std::uint64_t Size() const override { return size_; }

  // The byte at off as it reads now; 0 past the end.
  std::uint8_t Byte(std::uint64_t off);
  // Changes bytes; those at or past the end are dropped.
  void SetByte(std::uint64_t off, std::uint8_t value);
  void PutLe16(std::uint64_t off, std::uint16_t value);
  void PutLe32(std::uint64_t off, std::uint32_t value);
  // Ends the device after `size` bytes (when it is longer).
  void Truncate(std::uint64_t size);

 private:
  std::shared_ptr<cardlark::BlockDevice> base_;
  std::uint64_t size_;
  std::map<std::uint64_t, std::uint8_t> changed_;
};

}  // namespace cardlark_test
