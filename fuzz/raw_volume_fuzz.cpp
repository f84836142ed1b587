// The raw volume's scan (recovery mode) over an arbitrary volume, with an
// unreadable sector or a pulled medium when the input asks for one. Any
// crash, hang, sanitizer report or read outside the volume is a finding; so
// is a job listed at a sector the volume does not have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_media.h"
#include "platform/drivetable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cardlark;
  fuzz::FuzzMedium medium;
  if (!fuzz::MediumFromInput(data, size, 0, medium)) return 0;
  fuzz::MapVolumeAsX(medium);
  const fuzz::ScanResult scan = fuzz::RunRawVolumeScanOnX(medium);
  if (scan.result != IDOK) std::abort();  // the raw scan always finishes
  const std::uint64_t sectors = medium.device->Size() / 512;
  for (const BackupJob& job : scan.jobs) {
    if (job.szName[sizeof job.szName - 1] != '\0') std::abort();
    if (job.dwStartSector >= sectors) std::abort();
  }
  DriveTable::Instance().Clear();
  return 0;
}
