#include "platform/iobuffer.h"

#include <sys/mman.h>

#include <new>

namespace cardlark {
namespace {

constexpr std::size_t kHugePageBytes = 2u << 20;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void IoBufferRelease::operator()(std::uint8_t* p) const {
  if (p == nullptr) return;
  if (mappedBytes == 0) {
    delete[] p;
  } else {
    ::munmap(p, mappedBytes);
  }
}

IoBuffer AllocateIoBuffer(std::size_t bytes) {
  const std::size_t size = RoundUp(bytes == 0 ? 1 : bytes, kHugePageBytes);
  // Mapped with a huge page's worth to spare, so that a huge-page-aligned
  // start can be cut out of it; the spare ends are given back.
  void* raw = ::mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return IoBuffer(new std::uint8_t[bytes == 0 ? 1 : bytes], {});
  auto* base = static_cast<std::uint8_t*>(raw);
  const auto address = reinterpret_cast<std::uintptr_t>(base);
  const std::size_t lead = RoundUp(address, kHugePageBytes) - address;
  if (lead != 0) ::munmap(base, lead);
  const std::size_t tail = kHugePageBytes - lead;
  if (tail != 0) ::munmap(base + lead + size, tail);
  std::uint8_t* start = base + lead;
  // Both are requests: a system without huge pages or without populating
  // leaves the pages to be mapped as they are first written, as before.
  ::madvise(start, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  ::madvise(start, size, MADV_POPULATE_WRITE);
#endif
  return IoBuffer(start, IoBufferRelease{size});
}

}  // namespace cardlark
