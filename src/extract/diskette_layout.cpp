#include "extract/diskette_layout.h"

#include <limits>

namespace cardlark {

std::array<BYTE, 4> StrokeCode(DWORD stroke) {
  return {static_cast<BYTE>(0xC0 | ((stroke >> 20) & 0x3F)),
          static_cast<BYTE>(0xC0 | ((stroke >> 14) & 0x3F)),
          static_cast<BYTE>(0xC0 | ((stroke >> 8) & 0x3F)),
          static_cast<BYTE>(0xC0 | ((stroke >> 2) & 0x3F))};
}

WORD TimeCode(DWORD hundredths) {
  const DWORD hours = hundredths / 360000;
  const DWORD minutes = (hundredths % 360000) / 6000;
  const DWORD twoSeconds = (hundredths % 6000) / 200;
  return static_cast<WORD>(((hours << 11) | (minutes << 5) | twoSeconds) & 0xFFFF);
}

DWORD RequiredSpace(DWORD cbStrokeRecords) { return cbStrokeRecords - cbStrokeRecords / 4; }

DWORD SaturatedBytes(DWORD clusters, DWORD sectorsPerCluster, DWORD bytesPerSector) {
  constexpr std::uint64_t kMax = std::numeric_limits<DWORD>::max();
  // Two 32-bit factors always fit 64 bits; the third is checked before it is taken.
  const std::uint64_t clusterBytes = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
  if (clusterBytes == 0 || clusters == 0) return 0;
  if (clusterBytes > kMax || clusters > kMax / clusterBytes) return static_cast<DWORD>(kMax);
  return static_cast<DWORD>(clusters * clusterBytes);
}

DWORD SaturatedSum(DWORD a, DWORD b) {
  constexpr DWORD kMax = std::numeric_limits<DWORD>::max();
  return a > kMax - b ? kMax : a + b;
}

bool FindFreeSetNumber(const std::function<bool(DWORD)>& taken, DWORD last, DWORD* setNumber) {
  for (DWORD n = 0;; ++n) {
    if (!taken(n)) {
      *setNumber = n;
      return true;
    }
    if (n == last) return false;
  }
}

}  // namespace cardlark
