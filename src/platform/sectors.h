// Sector arithmetic: 512-byte sectors to byte offsets, and sector ranges
// against a limit, in 64 bits so that nothing wraps on volumes of 4 GiB and
// more. Every reader turns sector numbers into bytes through these.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/win32.h"

namespace cardlark {

constexpr std::uint64_t kBytesPerSector = 512;

// The byte offset of a 32-bit sector number: exact, it cannot overflow.
constexpr std::uint64_t SectorToByte(std::uint32_t sector) {
  return static_cast<std::uint64_t>(sector) * kBytesPerSector;
}

// The bytes of `sectors` sectors, capped at `cap`: a count whose bytes exceed
// the cap (or 64 bits) gives the cap itself.
constexpr std::uint64_t SectorsToBytesCapped(std::uint64_t sectors, std::uint64_t cap) {
  return sectors > cap / kBytesPerSector ? cap : std::min(sectors * kBytesPerSector, cap);
}

// The bytes of `sectors` sectors as a 32-bit file offset. A product past
// 4 GiB gives 0xFFFFFFFF, which lies past the end of every file the program
// reads by 32-bit offsets, so such a position reads as the end of the file
// instead of wrapping round to some offset inside it.
constexpr DWORD SectorsToFileOffset(std::uint64_t sectors) {
  return static_cast<DWORD>(SectorsToBytesCapped(sectors, 0xFFFFFFFFu));
}

// True when the sectors [first, first + count) lie within [0, limit), the sum
// taken without overflow.
constexpr bool SectorRangeWithin(std::uint64_t first, std::uint64_t count, std::uint64_t limit) {
  return count <= limit && first <= limit - count;
}

// Positions a handle at the byte offset of a sector with SetFilePointer: the
// low part of sector x 512 and the high part through its second argument.
// Returns what SetFilePointer returns.
inline DWORD SeekToSector(HANDLE h, std::uint64_t sector) {
  LONG high = static_cast<LONG>(sector >> 23);
  return SetFilePointer(h, static_cast<LONG>(static_cast<DWORD>(sector << 9)), &high, FILE_BEGIN);
}

}  // namespace cardlark
