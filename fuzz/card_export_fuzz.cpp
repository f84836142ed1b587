// The export of every job a card scan listed, as the extraction runs it: one
// reader opened on the card, each listed job's files written below a
// throw-away folder (emptied after each input). Any crash, hang, sanitizer
// report, read outside the disk or file written outside the folder is a
// finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_media.h"
#include "platform/drivetable.h"

namespace {

const std::string& OutputFolder() {
  // Held for the whole run: the handler that removes it at exit reads it.
  static const std::string* const folder = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    auto path = new std::string(std::string(base) + "/cardlark-export-fuzz-XXXXXX");
    if (::mkdtemp(path->data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(OutputFolder(), ec);
    });
    return path;
  }();
  return *folder;
}

void EmptyOutputFolder() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(OutputFolder(), ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

}  // namespace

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
    card.m_strFolder = OutputFolder().c_str();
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
        card.EndJobExport();
      }
    }
    card.CloseDevice();
  }
  EmptyOutputFolder();
  DriveTable::Instance().Clear();
  return 0;
}
