#include "platform/heap.h"

#include <windows.h>

namespace cardlark {

void MapHeapForShortRun(std::size_t bytes) {
  // The process heap grows in committed segments and keeps freed blocks for
  // reuse; what a short run can still ask for is that the first `bytes` are
  // committed at once rather than a page at a time. A block of that size is
  // taken, its pages written, and given back to the heap for the run's
  // objects.
  const HANDLE heap = ::GetProcessHeap();
  auto* block = static_cast<volatile unsigned char*>(::HeapAlloc(heap, 0, bytes));
  if (block == nullptr) return;
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  for (std::size_t i = 0; i < bytes; i += info.dwPageSize) block[i] = 0;
  ::HeapFree(heap, 0, const_cast<unsigned char*>(block));
}

}  // namespace cardlark
