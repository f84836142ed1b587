/*
 * Computes space needs, volume sizes and free set numbers in unsigned arithmetic arranged so that
 * no result wraps.
 */
#include "extract/diskette_layout.h"

#include <limits>

namespace cardlark {

DWORD RequiredSpace(DWORD cbStrokeRecords) { return cbStrokeRecords - cbStrokeRecords / 4; }

DWORD SaturatedBytes(DWORD clusters, DWORD sectorsPerCluster, DWORD bytesPerSector) {
  constexpr std::uint64_t kMax = std::numeric_limits<DWORD>::max();
  // Two 32-bit factors always fit 64 bits; the third is checked before it is taken.
  const std::uint64_t clusterBytes = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
  if (clusterBytes == 0 || clusters == 0) return 0;
  // Dividing the limit tests the product before it is formed: at 4096 bytes per cluster, 1,048,575
  // clusters fit and 1,048,576 saturate.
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
    // Tested after the try, so last itself is tried and n cannot wrap even at the DWORD maximum.
    if (n == last) return false;
  }
}

}  // namespace cardlark
