// The export of every job a card scan listed, as the extraction runs it: one
// reader opened on the card, each listed job's files written below a
// throw-away folder (emptied after each input). Any crash, hang, sanitizer
// report, read outside the disk or file written outside the folder is a
// finding.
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
  if (scan.result != IDOK) std::abort();
  {
    CReadQuarnoBackupSDCard card;
    card.m_nSourceDrive = 'X' - 'A';
    card.m_bToFolder = 1;
    card.m_strFolder = fuzz::ThrowAwayFolder().c_str();
    card.BuildCrcTable();
    card.OpenDevice();
    if (card.LocateBackup() == 0) {
      for (const BackupJob& job : scan.jobs) {
        card.m_dwCursor = job.dwStartSector;
        if (card.BeginJobExport() != 0) continue;
        // ExportNextRecord stops by itself after one turn around the area;
        // this bound only turns a broken stop into a finding.
        std::uint64_t records = 0;
        while (card.ExportNextRecord() == 0) {
          if (++records > static_cast<std::uint64_t>(card.m_dwRecordCount) + 2) std::abort();
        }
        // Whatever the end of a damaged job answers, the next job is tried.
        static_cast<void>(card.EndJobExport());
      }
    }
    card.CloseDevice();
  }
  fuzz::EmptyThrowAwayFolder();
  DriveTable::Instance().Clear();
  return 0;
}
