#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace cardlark {

void MapHeapForShortRun(std::size_t bytes) {
  // Blocks up to `bytes` come from the heap rather than a mapping of their
  // own, and the heap's top stays with the process when freed: the block
  // below is returned to the heap and carved up by later allocations.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes * 2));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes * 8));
  void* block = std::malloc(bytes);
  if (block == nullptr) return;
  constexpr std::uintptr_t kPage = 4096;
  const auto first = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kPage - 1);
  if (last > first) {
    // Requests only: without them the pages are mapped as first written.
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#endif
  }
  std::free(block);
}

}  // namespace cardlark
