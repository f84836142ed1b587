// The extraction of every job a backup file's scan listed, in the diskette
// layout, from an arbitrary "steno.bak" served from memory (fuzz_media.h) with
// its bad sector or pulled medium when the input asks for one. Any crash,
// hang, sanitizer report, read outside the file, file written outside the
// throw-away folder, or a finished run whose stroke and time files disagree
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_extract.h"
#include "fuzz_media.h"
#include "platform/drivetable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cardlark;
  fuzz::ServeVolumesAsStenoBak();
  fuzz::FuzzMedium medium;
  if (!fuzz::MediumFromInput(data, size, 0, medium)) return 0;
  fuzz::MapVolumeAsX(medium);
  const fuzz::ScanResult scan = fuzz::RunBackupFileScanOnX(medium);
  if (scan.result == IDOK && !scan.jobs.empty()) {
    const DWORD cbSource = static_cast<DWORD>(medium.device->Size());
    const fuzz::ExtractOutcome run =
        fuzz::ExtractEveryJob(scan, medium.allInOne(), [&](CExtractDlg& dlg) {
          dlg.m_strSource = "X:\\steno.bak";
          dlg.m_cbSource = cbSource;
          dlg.m_dwDataStart = scan.header.dataStart();
        });
    if (!run.failed) fuzz::CheckDisketteLayoutPairs();
    fuzz::EmptyThrowAwayFolder();
  }
  DriveTable::Instance().Clear();
  return 0;
}
