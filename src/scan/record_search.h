// Finding where a job's stroke records end, the scans' innermost loops.
//
// A job's records are 8 bytes each: a stroke word, then a time word (both
// little-endian). Every record of every job on a source is examined, so these
// searches test several records per step where the records allow it; they
// give the same answer as testing the records one by one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/backupheader.h"

namespace cardlark {

// A backup file's job ends at a record whose stroke word is 0 or the marker.
inline bool StrokeEndsJob(std::uint32_t stroke) { return stroke == 0 || stroke == kJobMarker; }

// A raw volume's job also ends where the time's high half falls below the
// previous record's (the writer's clock never runs back within a job).
inline bool RecordEndsVolumeJob(std::uint32_t stroke, std::uint32_t time, std::uint32_t last) {
  return StrokeEndsJob(stroke) || (time >> 16) < (last >> 16);
}

// The offset of the first record at off, off + 8, ... before `end` whose
// stroke word ends a job; when none does, the first such offset at or past
// `end`. Reads the 4 bytes at each offset tested (so the bytes up to end + 3
// must be readable when end - off is not a multiple of 8).
std::size_t FindBackupJobEnd(const std::uint8_t* records, std::size_t off, std::size_t end);

// The same for a raw volume's job, whose last record so far has time word
// `last`: on return `last` is the time word of the last record before the
// offset returned (unchanged when that is `off`). Reads whole records.
std::size_t FindVolumeJobEnd(const std::uint8_t* records, std::size_t off, std::size_t end,
                             std::uint32_t& last);

}  // namespace cardlark
