// The window's extraction, as an operator runs it, for bench/extract_scaling.sh:
// the real main window (Qt; QT_QPA_PLATFORM=offscreen) scans C:\steno.bak,
// every row is selected, D: is picked as the destination and "OK" clicked;
// once the Extracting dialog has gone, "Quit". Prints the seconds from the
// click until the Extracting dialog had gone, less its designed one-second
// pause after the last job, the number of rows, and the bytes the whole
// process read through read(2) and its kind (rchar of /proc/self/io).
//   window_extract SOURCE_DIR DEST_DIR [ROWS]   (ROWS: the first ROWS rows only)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "framework/qt/qt_backend.h"
#include "platform/drivetable.h"
#include "res/resource.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `then` once `ready` holds, looking every 2 ms.
void WhenReady(std::function<bool()> ready, std::function<void()> then) {
  if (ready()) {
    then();
    return;
  }
  cardlark::qt::RunAfter(2, [=] { WhenReady(ready, then); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: window_extract SOURCE_DIR DEST_DIR [ROWS]\n");
    return 2;
  }
  using namespace cardlark;
  InstallCardlarkResources();
  DriveTable::Instance().Clear();
  const std::string dirs[] = {argv[1], argv[2]};
  for (int i = 0; i < 2; ++i) {
    DriveInfo info;
    info.letter = static_cast<char>('C' + i);
    info.type = DRIVE_FIXED;
    info.rootDir = dirs[i];
    DriveTable::Instance().AddDrive(info);
  }
  HWND extracting = nullptr;
  bool clicked = false;
  Clock::time_point okAt;
  double seconds = -1;
  int rows = 0;
  char arg0[] = "window_extract";
  char* qtArgv[] = {arg0, nullptr};
  qt::RunWithQt(1, qtArgv, [&](const std::vector<std::string>&) {
    CVoskCFDlg dlg;
    qt::SetDialogShownHook([&](HWND shown) {
      const WindowData* data = FindWindowData(shown);
      if (data && static_cast<UINT>(data->id) == IDD_EXTRACTING) extracting = shown;
      if (shown != dlg.m_hWnd || clicked) return;
      clicked = true;
      HWND main = shown;
      WhenReady([&] { return dlg.m_pJobList != nullptr && dlg.m_lstJobs.GetItemCount() > 0; },
                [&, main] {
                  rows = dlg.m_lstJobs.GetItemCount();
                  if (argc == 4) rows = std::min(rows, std::atoi(argv[3]));
                  // As Shift+click selects them: one run of rows.
                  for (int i = 0; i < rows; ++i) {
                    dlg.m_lstJobs.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
                  }
                  qt::PickWidgetEntry(main, IDC_COMBO_DEST, 1);
                  okAt = Clock::now();
                  qt::ClickWidget(main, IDC_READ_SELECTED);
                  WhenReady([&] { return extracting != nullptr && !FindWindowData(extracting); },
                            [&, main] {
                              seconds =
                                  std::chrono::duration<double>(Clock::now() - okAt).count() - 1.0;
                              qt::ClickWidget(main, IDCANCEL);
                            });
                });
    });
    dlg.DoModal();
    qt::SetDialogShownHook(nullptr);
    return 0;
  });
  if (seconds < 0) {
    std::fprintf(stderr, "window_extract: the extraction did not run\n");
    return 1;
  }
  unsigned long long rchar = 0;
  std::ifstream io("/proc/self/io");
  std::string key;
  unsigned long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") rchar = value;
  }
  std::printf("%.3f %d %llu\n", seconds, rows, rchar);
  return 0;
}
