// The extraction's side of the engine's fuzz targets: the Extracting dialog
// writes every job a scan listed in the diskette layout, hosted by the main
// window's job list as the program runs it, into the throw-away folder
// (fuzz_media.h) mapped as drive D:.
#pragma once

#include <functional>
#include <vector>

#include "extract/extract_dlg.h"
#include "framework/headless/headless.h"
#include "fuzz_media.h"

namespace cardlark::fuzz {

struct ExtractOutcome {
  INT_PTR result = 0;
  std::vector<MessageBoxRecord> boxes;
  DWORD unreadableSectors = 0;
  bool failed = false;  // an error box ended the run
};

// Runs the Extracting dialog on every job of `scan`, all rows selected, one
// pair of files per job or (allInOne) one pair for all. `setSource` sets the
// source inputs (m_strSource, m_cbSource, m_dwDataStart, m_bRawDrive); the
// throw-away folder is emptied first. Prompts are answered "Cancel".
ExtractOutcome ExtractEveryJob(const ScanResult& scan, bool allInOne,
                               const std::function<void(CExtractDlg&)>& setSource);

// What a run that ended without an error must have left in the folder: every
// stroke file FILE.n has its time file Text\FILEn.HMS, with 4 bytes per record
// in the one and 2 in the other, each closed by one 0x1A. Aborts otherwise
// (a finding), as it does for a file anywhere else in the folder.
void CheckDisketteLayoutPairs();

}  // namespace cardlark::fuzz
