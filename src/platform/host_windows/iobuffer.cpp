#include "platform/iobuffer.h"

#include <windows.h>

#include <new>

namespace cardlark {

void IoBufferRelease::operator()(std::uint8_t* p) const {
  if (p == nullptr) return;
  if (mappedBytes == 0) {
    delete[] p;
  } else {
    ::VirtualFree(p, 0, MEM_RELEASE);
  }
}

IoBuffer AllocateIoBuffer(std::size_t bytes) {
  const std::size_t size = bytes == 0 ? 1 : bytes;
  // Committed at once, page-aligned (so also aligned for a raw volume's
  // sector reads) and given back whole when the buffer goes.
  void* p = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) return IoBuffer(new std::uint8_t[size], {});
  return IoBuffer(static_cast<std::uint8_t*>(p), IoBufferRelease{size});
}

}  // namespace cardlark
