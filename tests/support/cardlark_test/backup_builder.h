// Fixture builders for backup areas: "steno.bak" files and raw volumes that
// hold backup areas and stray jobs. A test states its jobs; the builder lays
// them out as a writer would:
//
//   job-start sector   word 0 the job marker 0xDBDBDBDB, word 1 the local
//                      start time, then the first stroke records
//   stroke records     8 bytes each (stroke word, time value), packed across
//                      sectors; the job ends at the next zero word or marker
//   next job           at the next sector boundary
//   EOF block          a zero sector after the newest job (backup files)
//
// Data areas are circular: a job that reaches the end of the area goes on at
// its first data sector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cardlark_test {

struct StrokeRecord {
  std::uint32_t stroke;
  std::uint32_t time;
};

struct StenoJob {
  std::uint32_t localTime = 0x60000000;  // the writer's local time word
  std::vector<StrokeRecord> strokes;
  // When set, the job-start sector's first word is this instead of the marker
  // (a job only missing-marker mode finds, by its time word's top byte).
  std::optional<std::uint32_t> firstWord;
};

// n strokes with words 1, 2, ... and time values whose high 16 bits rise by one
// per stroke from `firstTime`.
std::vector<StrokeRecord> MakeStrokes(std::size_t n, std::uint32_t firstTime = 0x00010000);

// A job of n strokes.
StenoJob MakeJob(std::size_t strokes, std::uint32_t localTime = 0x60000000);

// Byte image of one job: its start sector and records, padded with zeros to
// whole sectors. A job whose records fill its last sector exactly ends at
// whatever the next sector begins with.
std::vector<std::uint8_t> EncodeJob(const StenoJob& job);

struct BackupFileLayout {
  bool withHeader = true;
  std::uint32_t formatVersion = 0x0105;
  std::uint32_t writerVersion = 0x0102;
  std::uint32_t sectorsPerSlot = 4;
  std::uint32_t dataStart = 2;     // sector of the data area, from the file's start
  std::uint32_t dataSectors = 64;  // the data area runs to the end of the file
  std::vector<StenoJob> jobs;      // oldest first
  std::uint32_t firstJobSector = 0;  // data-area sector where the oldest job starts
  // Sectors of the data area that hold no job and are not the EOF block are
  // zero, or with `oldDataFill` hold leftover data of an earlier pass (words
  // that are neither zero nor the marker).
  bool oldDataFill = false;
  bool writeEofBlock = true;  // a zero sector after the newest job
  // Slot entries in place of the ones the builder derives: slots up to the one
  // holding the EOF block written, the next one zero, the rest written when
  // the jobs wrapped.
  std::optional<std::vector<std::uint32_t>> slotEntries;
  std::uint32_t slotCount = 0;  // 0: one slot per sectorsPerSlot data sectors
};

struct BuiltBackupFile {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> jobOffsets;  // byte offset of each job-start sector
  std::uint32_t eofOffset = 0;            // byte offset of the EOF block
};

BuiltBackupFile BuildBackupFile(const BackupFileLayout& layout);

// A backup area on a raw volume.
struct VolumeArea {
  std::uint32_t headerSector = 0;
  std::uint32_t dataStart = 2;     // data area starts at headerSector + dataStart
  std::uint32_t areaSectors = 64;  // the area runs to headerSector + areaSectors, inclusive
  std::uint32_t formatVersion = 0x0105;
  std::uint32_t writerVersion = 0x0102;
  std::vector<StenoJob> jobs;      // in order
  std::uint32_t firstJobSector = 0;  // data-area sector of the first job
};

struct RawVolumeLayout {
  std::uint32_t sectors = 4096;
  // When nonzero, only the volume's first heldSectors sectors are built; the
  // rest reads as zeros from a sparse device (cardlark::MakeMemoryDevice with
  // the volume's size), so that a test can have a volume of many GiB.
  std::uint32_t heldSectors = 0;
  bool fatBootSector = true;  // sector 0 says the volume's size, as FAT does
  std::vector<VolumeArea> areas;
  // Jobs outside any area, at the given sectors.
  std::vector<std::pair<std::uint32_t, StenoJob>> strayJobs;
};

struct BuiltRawVolume {
  std::vector<std::uint8_t> bytes;  // the held sectors
  std::uint64_t size = 0;           // bytes of the whole volume
  // Absolute sector of each area job's start, area by area, then of each stray job.
  std::vector<std::uint32_t> jobSectors;
};

BuiltRawVolume BuildRawVolume(const RawVolumeLayout& layout);

}  // namespace cardlark_test
