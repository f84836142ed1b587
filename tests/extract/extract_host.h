// What the extraction tests ask the system itself: how much the process has
// read. Apart from the fixture's header, since on Windows it is written with
// <windows.h>, whose names clash with the program's own.
#pragma once

#include <cstdint>

namespace cardlark_test {

// Bytes this process has read from files (and, on Linux, from anything
// read(2) reads) so far, as the system counts them.
std::uint64_t BytesReadSoFar();

}  // namespace cardlark_test
