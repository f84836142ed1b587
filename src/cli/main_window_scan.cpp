// The one scan every scanning command starts with: the main window on the
// headless backend, its options set, and exactly one scan of the source.
#include <ostream>

#include "app/vosk_cf_dlg.h"
#include "cli/cli.h"
#include "res/resource.h"

namespace cardlark::cli {

int RunScannedMainWindow(const Invocation& inv, HeadlessBackend& ui, std::ostream& err,
                         CVoskCFDlg& dlg, const std::function<void()>& queueAfterScan,
                         const std::function<std::string(char sourceLetter)>& beforeOpening) {
  std::string error;
  const char letter = ResolveSourceDrive(inv.source, &error);
  if (letter == 0) {
    err << "cardlark-cli: " << error << "\n" << UsageText();
    return kExitUsage;
  }
  if (beforeOpening) {
    error = beforeOpening(letter);
    if (!error.empty()) {
      err << "cardlark-cli: " << error << "\n" << UsageText();
      return kExitUsage;
    }
  }
  const std::string entry = std::string(1, letter) + ":";
  InstallCardlarkResources();

  bool listed = false;
  // Before anything runs: the options, and no source selected, so that the
  // start-up tick finds no source to scan and the source change below is the
  // only scan, with its messages.
  ui.Do(
        IDD_VOSKCF_DIALOG,
        [&](HWND) {
          dlg.m_bRawDrive = inv.recovery;
          dlg.m_bMissingMarker = inv.missingMarker;
          dlg.m_bPrintList = inv.command == "print-list";
          dlg.ShowOptionState();
          dlg.m_cmbSource.SendMessage(CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        },
        "set the options")
      .WhenOpened();
  ui.Do(
      IDD_VOSKCF_DIALOG,
      [&](HWND) {
        listed = dlg.m_cmbSource.FindStringExact(-1, entry.c_str()) >= 0;
        // Nothing runs on a source the window does not offer.
        if (!listed) dlg.EndDialog(IDCANCEL);
      },
      "find the source");
  ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, entry);
  // The command line never restarts itself: right after the window's notice
  // it says what to do instead.
  ui.Do(
      IDD_VOSKCF_DIALOG,
      [&](HWND) {
        if (!dlg.m_bSourceNeedsAdministrator) return;
        err << "cardlark-cli: Reading " << entry
            << " directly needs administrator rights: run cardlark-cli from an administrator "
               "command prompt.\n";
      },
      "advise on administrator rights");
  queueAfterScan();
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  dlg.DoModal();

  if (!listed) {
    err << "cardlark-cli: " << entry << " is not a drive the program lists as a source\n";
    return kExitUsage;
  }
  // The window's notice of a source that could not be read went to standard
  // error like every message: that is an error.
  return dlg.m_bSourceUnreadable ? kExitShown : kExitOk;
}

}  // namespace cardlark::cli
