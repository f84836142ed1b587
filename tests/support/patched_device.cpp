/*
 * Reads take the base's bytes and lay the changes over them from a map ordered by absolute offset;
 * multi-byte writes go through SetByte, which checks each byte against size_.
 */
#include "support/patched_device.h"

#include <algorithm>

namespace cardlark_test {

// base_ must stay declared before size_, which is initialised through it.
PatchedDevice::PatchedDevice(std::shared_ptr<cardlark::BlockDevice> base)
    : base_(std::move(base)), size_(base_->Size()) {}

std::int64_t PatchedDevice::ReadAt(std::uint64_t off, void* buf, std::size_t len) {
  // ReadChecked has kept off + len within size_, which the base covers.
  const std::int64_t n = cardlark::ReadChecked(*base_, off, buf, len);
  if (n <= 0) return n;
  auto* out = static_cast<std::uint8_t*>(buf);
  // After a short read, only the n bytes delivered are patched: off 510 with n 4 covers keys 510
  // to 513, and key 512 lands in out[2].
  const std::uint64_t end = off + static_cast<std::uint64_t>(n);
  for (auto it = changed_.lower_bound(off); it != changed_.end() && it->first < end; ++it) {
    out[it->first - off] = it->second;
  }
  return n;
}

std::uint8_t PatchedDevice::Byte(std::uint64_t off) {
  std::uint8_t b = 0;
  return cardlark::ReadChecked(*this, off, &b, 1) == 1 ? b : 0;
}

void PatchedDevice::SetByte(std::uint64_t off, std::uint8_t value) {
  if (off < size_) changed_[off] = value;
}

void PatchedDevice::PutLe16(std::uint64_t off, std::uint16_t value) {
  SetByte(off, static_cast<std::uint8_t>(value));
  SetByte(off + 1, static_cast<std::uint8_t>(value >> 8));
}

void PatchedDevice::PutLe32(std::uint64_t off, std::uint32_t value) {
  // Low byte first; with size_ 10, a write at 8 keeps two bytes.
  for (int i = 0; i < 4; ++i) SetByte(off + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

void PatchedDevice::Truncate(std::uint64_t size) {
  size_ = std::min(size_, size);
  changed_.erase(changed_.lower_bound(size_), changed_.end());
}

}  // namespace cardlark_test
