/*
 * Replays a finished scan through the real main window and Extracting dialog, then checks the
 * files that come out. ExtractEveryJob rebuilds the window's job list from the scan, selects every
 * row and runs the dialog inside the window's own modal loop, with output going to the throw-away
 * folder as D:. The source drive must already be mapped, as only D: is added here.
 * CheckDisketteLayoutPairs reads that same folder, so it has to run before the folder is emptied
 * again.
 */
#include "fuzz_extract.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "platform/drivetable.h"
#include "res/resource.h"

namespace cardlark::fuzz {

namespace {

namespace fs = std::filesystem;

// Adds D: without clearing the table, because the caller's source drive has to stay mapped.
void MapThrowAwayFolderAsD() {
  DriveInfo drive;
  drive.letter = 'D';
  drive.type = DRIVE_FIXED;
  drive.rootDir = ThrowAwayFolder();
  DriveTable::Instance().AddDrive(drive);
}

std::uintmax_t SizeOrAbort(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) std::abort();
  return size;
}

}  // namespace

// The steps are handed to the headless backend first and take effect while main.DoModal runs; out
// is filled from inside that loop.
ExtractOutcome ExtractEveryJob(const ScanResult& scan, bool allInOne,
                               const std::function<void(CExtractDlg&)>& setSource) {
  (void)theApp;
  EmptyThrowAwayFolder();
  MapThrowAwayFolderAsD();
  HeadlessBackend ui;
  Backend* previous = InstallBackend(&ui);
  ExtractOutcome out;
  {
    CVoskCFDlg main;
    // Run before the window's first timer: its own scan of the selected
    // drive is not what is fuzzed here.
    ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
        main.KillTimer(1);
        main.FreeJobList();
        BackupJob* tail = nullptr;
        for (const BackupJob& job : scan.jobs) {
          // The scan holds its jobs in a vector while the window wants a linked list, so each job
          // is copied into a node of its own. The copy brings pNext along, hence the reset before
          // appending.
          BackupJob* copy = NewBackupJob();
          *copy = job;
          copy->pNext = nullptr;
          AppendBackupJob(main.m_pJobList, tail, copy);
        }
        main.ShowJobRows();
        for (int row = 0; row < static_cast<int>(scan.jobs.size()); ++row) {
          main.m_lstJobs.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
        }
        CExtractDlg dlg(&main);
        dlg.m_pListCtrl = &main.m_lstJobs;
        dlg.m_pJobList = main.m_pJobList;
        dlg.m_strDestDrive = "D:";
        dlg.m_bAllInOne = allInOne ? 1 : 0;
        // Called after the fields above are set, so the caller's source inputs have the last word.
        setSource(dlg);
        out.result = dlg.DoModal();
        out.unreadableSectors = dlg.UnreadableSectors();
      }).WhenWaiting();
    // Closes the main window once the extraction is done; DoModal returns only when the window
    // ends.
    ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    main.DoModal();
  }
  InstallBackend(previous);
  out.boxes = ui.MessageBoxes();
  for (const MessageBoxRecord& box : out.boxes) {
    if (box.Icon() == MB_ICONERROR) out.failed = true;
  }
  // CARDLARK_FUZZ_VERBOSE=1 shows how each input's extraction ended (seed checks).
  static const bool verbose = std::getenv("CARDLARK_FUZZ_VERBOSE") != nullptr;
  if (verbose) {
    std::error_code ec;
    std::size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(ThrowAwayFolder(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      files += it->is_regular_file(ec) ? 1 : 0;
    }
    // A failed run has at least one box, so back() is valid here. The joined text is a temporary
    // that lives until fprintf returns.
    std::fprintf(stderr, "extract: result %d, %zu files, %zu boxes%s%s, %u unreadable sectors\n",
                 static_cast<int>(out.result), files, out.boxes.size(),
                 out.failed ? " (failed: " : "",
                 out.failed ? (out.boxes.back().text + ")").c_str() : "",
                 static_cast<unsigned>(out.unreadableSectors));
  }
  return out;
}

void CheckDisketteLayoutPairs() {
  const fs::path base = ThrowAwayFolder();
  std::error_code ec;
  std::uintmax_t strokeFiles = 0;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == "Text") continue;
    if (name.rfind("FILE.", 0) != 0) std::abort();
    ++strokeFiles;
    const std::string number = name.substr(5);
    const std::uintmax_t strokes = SizeOrAbort(entry.path());
    const std::uintmax_t times = SizeOrAbort(base / "Text" / ("FILE" + number + ".HMS"));
    // With n records the sizes are 4n + 1 and 2n + 1, so 3 records give 13 and 7, and 12 = 2 * 6.
    // Zero is tested first because the unsigned subtraction would wrap.
    if (strokes == 0 || times == 0 || strokes - 1 != 2 * (times - 1)) std::abort();
  }
  std::uintmax_t timeFiles = 0;
  for (const auto& entry : fs::directory_iterator(base / "Text", ec)) {
    (void)entry;
    ++timeFiles;
  }
  // Each stroke file has found its time file by now, so a differing count means a file in Text
  // without a partner.
  if (timeFiles != strokeFiles) std::abort();
}

}  // namespace cardlark::fuzz
