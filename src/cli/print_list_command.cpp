// The print-list command: the main window's scan of a source, then its
// Print List command with the file named on the command line as the Save As
// answer.
#include <cctype>
#include <filesystem>
#include <ostream>

#include "app/vosk_cf_dlg.h"
#include "cli/cli.h"
#include "res/resource.h"

namespace cardlark::cli {

std::string SaveAsAnswer(const std::string& file) {
  const bool drivePath =
      file.size() >= 2 && std::isalpha(static_cast<unsigned char>(file[0])) && file[1] == ':';
  if (file.empty() || drivePath || file[0] == '/') return file;
  // The program names files by absolute paths: a relative name is taken from
  // the working directory, as a shell user means it.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  return ec ? file : absolute.lexically_normal().string();
}

int RunPrintList(const Invocation& inv, HeadlessBackend& ui, std::ostream& err) {
  const std::string answer = SaveAsAnswer(inv.file);
  CVoskCFDlg dlg;
  bool damaged = false;
  const int status = RunScannedMainWindow(inv, ui, err, dlg, [&] {
    ui.Do(
        IDD_VOSKCF_DIALOG, [&](HWND) { damaged = AnyDamagedJob(dlg.m_pJobList); },
        "look for damaged jobs");
    ui.AnswerFile(answer);
    ui.Click(IDD_VOSKCF_DIALOG, IDC_PRINT_LIST);
  });
  if (status == kExitUsage) return status;
  if (status != kExitOk) return ReportDamage(status, dlg.m_nUnreadableSectors, damaged, err);
  // The command's own three messages carry no icon: only "Print Completed",
  // shown last, says the file was written.
  const auto& boxes = ui.MessageBoxes();
  const bool completed =
      !boxes.empty() && boxes.back().caption == "Done" && boxes.back().text == "Print Completed";
  return ReportDamage(completed ? kExitOk : kExitShown, dlg.m_nUnreadableSectors, damaged, err);
}

}  // namespace cardlark::cli
