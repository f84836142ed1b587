// Buffers for large reads (a scan's window of a source).
//
// A buffer of a megabyte or two, taken from the heap, is mapped page by page
// as the first read fills it: about 260 page faults per megabyte, which on
// this kind of short-lived process cost more than the copy itself. These
// buffers are mapped whole when they are made, in huge pages where the system
// offers them (one fault for 2 MiB) and otherwise in one call for all pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace cardlark {

struct IoBufferRelease {
  std::size_t mappedBytes = 0;
  void operator()(std::uint8_t* p) const;
};
using IoBuffer = std::unique_ptr<std::uint8_t[], IoBufferRelease>;

// A buffer of at least `bytes` bytes, every page already mapped; its contents
// are unspecified (zero in practice). Never null: where the system refuses the
// mapping, the buffer comes from the heap instead (std::bad_alloc when that
// fails too).
IoBuffer AllocateIoBuffer(std::size_t bytes);

}  // namespace cardlark
