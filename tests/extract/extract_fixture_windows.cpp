// What the extraction fixture asks Windows itself: apart from the rest,
// since <windows.h> and the program's own Windows names clash.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdint>

#include "extract_host.h"

namespace cardlark_test {

std::uint64_t BytesReadSoFar() {
  IO_COUNTERS counters{};
  if (!::GetProcessIoCounters(::GetCurrentProcess(), &counters)) return 0;
  return counters.ReadTransferCount;
}

}  // namespace cardlark_test
