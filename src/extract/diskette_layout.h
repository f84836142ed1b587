// The diskette layout's codes and the destination arithmetic, as small pure
// functions: the stroke file's 4-byte codes, the time file's packed times,
// the space a selection needs, a volume's byte counts and the set-number
// search.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/win32.h"

namespace cardlark {

// Bits 2 to 25 of the stroke word, six to a byte, highest first, each byte
// with its top two bits set: 0x00000004 gives C0 C0 C0 C1. Inline: it runs
// once per stroke record.
constexpr std::array<BYTE, 4> StrokeCode(DWORD stroke) {
  return {static_cast<BYTE>(0xC0 | ((stroke >> 20) & 0x3F)),
          static_cast<BYTE>(0xC0 | ((stroke >> 14) & 0x3F)),
          static_cast<BYTE>(0xC0 | ((stroke >> 8) & 0x3F)),
          static_cast<BYTE>(0xC0 | ((stroke >> 2) & 0x3F))};
}

// A time value in hundredths of a second as an MS-DOS packed time: hours (low
// five bits) << 11 | minutes << 5 | seconds / 2.
constexpr WORD TimeCode(DWORD hundredths) {
  const DWORD hours = hundredths / 360000;
  const DWORD minutes = (hundredths % 360000) / 6000;
  const DWORD twoSeconds = (hundredths % 6000) / 200;
  return static_cast<WORD>(((hours << 11) | (minutes << 5) | twoSeconds) & 0xFFFF);
}

// Output bytes for S bytes of stroke records: 6 for every 8, S - S / 4.
DWORD RequiredSpace(DWORD cbStrokeRecords);

// clusters x sectors per cluster x bytes per sector, saturating at
// 4,294,967,295 instead of keeping the low 32 bits.
DWORD SaturatedBytes(DWORD clusters, DWORD sectorsPerCluster, DWORD bytesPerSector);

// a + b, saturating at 4,294,967,295.
DWORD SaturatedSum(DWORD a, DWORD b);

// The largest set number: "%d" prints every number up to it as itself.
constexpr DWORD kLastSetNumber = 0x7FFFFFFFu;

// The smallest n in 0..last for which `taken(n)` is false; false when every
// one is taken.
bool FindFreeSetNumber(const std::function<bool(DWORD)>& taken, DWORD last, DWORD* setNumber);

}  // namespace cardlark
