// The extraction of every job a raw volume's scan listed (recovery mode), in
// the diskette layout, from an arbitrary volume served from memory
// (fuzz_media.h) with its bad sector or pulled medium when the input asks for
// one. Any crash, hang, sanitizer report, read outside the volume, file
// written outside the throw-away folder, or a finished run whose stroke and
// time files disagree is a finding; so is a count of sectors read as zeros
// with no bad sector on the medium.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_extract.h"
#include "fuzz_media.h"
#include "platform/drivetable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cardlark;
  fuzz::FuzzMedium medium;
  if (!fuzz::MediumFromInput(data, size, 0, medium)) return 0;
  fuzz::MapVolumeAsX(medium);
  const fuzz::ScanResult scan = fuzz::RunRawVolumeScanOnX(medium);
  if (scan.result == IDOK && !scan.jobs.empty()) {
    const fuzz::ExtractOutcome run =
        fuzz::ExtractEveryJob(scan, medium.allInOne(), [](CExtractDlg& dlg) {
          dlg.m_strSource = "\\\\.\\X:";
          dlg.m_bRawDrive = 1;
        });
    if (run.unreadableSectors != 0 && !medium.hasBadSector()) std::abort();
    if (!run.failed) fuzz::CheckDisketteLayoutPairs();
    fuzz::EmptyThrowAwayFolder();
  }
  DriveTable::Instance().Clear();
  return 0;
}
