// The backup card's location and its whole backward walk: the Reading
// dialog's card scan over an arbitrary disk. Any crash, hang, sanitizer
// report or read outside the disk is a finding; so is a job name that is not
// terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_media.h"
#include "platform/drivetable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cardlark;
  fuzz::FuzzMedium medium;
  if (!fuzz::MediumFromInput(data, size, fuzz::CardDiskBytes(size ? data[0] : 0), medium)) return 0;
  fuzz::MapCardDiskAsX(medium);
  const fuzz::ScanResult scan = fuzz::RunCardScanOnX();
  if (scan.result != IDOK) std::abort();  // the card scan always finishes
  for (const BackupJob& job : scan.jobs) {
    if (job.szName[sizeof job.szName - 1] != '\0') std::abort();
  }
  DriveTable::Instance().Clear();
  return 0;
}
