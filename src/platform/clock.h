// The machine's monotonic clock, for work that measures how long it has run.
#pragma once

#include <cstdint>

namespace cardlark {

// Microseconds since an arbitrary point; never goes back.
std::uint64_t MonotonicMicroseconds();

}  // namespace cardlark
