// A destination that fills up, for tests of what a full card or disk does to
// an extraction: writes below a chosen host folder succeed until a budget of
// bytes has been used, then fail as a full device fails.
#pragma once

#include <cstdint>
#include <string>

namespace cardlark {

// From now on, files opened for writing below hostDir (or hostDir itself)
// share `bytes` bytes of room: the write that would pass it writes what still
// fits and fails with ERROR_DISK_FULL, and so does every write after it.
// Replaces an earlier limit on the same folder; handles already open keep the
// budget they were opened with.
void LimitDestinationSpace(const std::string& hostDir, std::uint64_t bytes);

// Removes every limit (files opened afterwards have the device's own room).
void ClearDestinationSpaceLimits();

}  // namespace cardlark
