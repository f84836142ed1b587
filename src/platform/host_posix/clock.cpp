/*
 * Reads the system's monotonic clock as whole microseconds.
 */
#include "platform/clock.h"

#include <time.h>

namespace cardlark {

std::uint64_t MonotonicMicroseconds() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Division truncates: 2 s and 1999 ns give 2000001.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace cardlark
