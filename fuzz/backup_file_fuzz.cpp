// The backup file's scan (every state from the header test to the job
// search) over an arbitrary "steno.bak": the input is the file, served from
// memory by a file system that holds it alone. Any crash, hang, sanitizer
// report or read outside the file is a finding; a scan that fails says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_media.h"
#include "platform/drivetable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cardlark;
  fuzz::ServeVolumesAsStenoBak();
  fuzz::FuzzMedium medium;
  if (!fuzz::MediumFromInput(data, size, 0, medium)) return 0;
  fuzz::MapVolumeAsX(medium);
  const fuzz::ScanResult scan = fuzz::RunBackupFileScanOnX(medium);
  if (scan.result != IDOK && scan.result != IDCANCEL) std::abort();
  for (const BackupJob& job : scan.jobs) {
    if (job.szName[sizeof job.szName - 1] != '\0') std::abort();
  }
  DriveTable::Instance().Clear();
  return 0;
}
