// The sample media a newcomer tries the program on, made from the same
// fixture builders the tests use:
//
//   card.img          a backup card: an MBR, a FAT16 file system made by
//                     mkfs.fat and filled by mtools (ABCBackup.BIN), and a
//                     wrapped record area whose jobs hold strokes, GSM 6.10
//                     audio (speech from espeak-ng through sox where both are
//                     installed, a tone from sox otherwise) and .qmapr data;
//                     one job runs across the area's end
//   backup/steno.bak  a backup file: header, slot table and a wrapped data area
//   volume.img        a raw volume with two backup areas and a stray job
//
// The same tools give the same bytes on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cardlark_test/backup_builder.h"

namespace cardlark_test {

struct SampleCardJob {
  std::uint32_t time;     // the card's time word: seconds since 1970, UTC
  std::uint32_t strokes;  // stroke entries
  bool audio;             // with the sample's GSM audio
  bool apr;               // with .qmapr data
  std::uint32_t minRecords;
};

// The card's jobs, oldest first. The oldest loses its start record to the job
// that runs across the area's end, so the card lists the others only.
const std::vector<SampleCardJob>& SampleCardJobs();

// The backup file's and the raw volume's jobs, as the builders take them.
BackupFileLayout SampleBackupFileLayout();
RawVolumeLayout SampleRawVolumeLayout();

// The .qmapr data of the card job with that time word.
std::string SampleAprText(std::uint32_t time);

// How the sample's audio was made: "speech" (espeak-ng and sox), "tone" (sox
// alone) or "none" (no sox: the jobs hold strokes and .qmapr data only).
struct SampleMediaReport {
  std::string audio;
  std::vector<std::string> files;  // paths written, below the folder
};

// Writes the three samples into `folder` (created when missing). False with
// the reason in *error. Linux only (the Linux tools make them).
bool WriteSampleMedia(const std::string& folder, SampleMediaReport* report, std::string* error);

}  // namespace cardlark_test
