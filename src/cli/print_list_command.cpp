// The print-list command: the main window's scan of a source, then its
// Print List command with the file named on the command line as the Save As
// answer.
#include <cctype>
#include <filesystem>
#include <ostream>

#include "app/vosk_cf_dlg.h"
#include "cli/cli.h"
#include "platform/drivetable.h"
#include "platform/host.h"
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

namespace {

// The list file as the Save As dialog answers it: a path on one of the
// program's drives. A Windows host path is written as a drive path
// ("C:\out\jobs.txt"); when its drive is not in the table (the machine's
// drives left out with --no-auto-drives), its folder is put in drive form as
// the extract command's destination is, taking a free letter when no drive
// holds it, instead of naming a drive the program does not have. Elsewhere a
// drive path is the table's own and a host path ("/out/jobs.txt") is used as
// it is.
std::string OnAProgramDrive(const std::string& path) {
  const bool drivePath =
      path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  if (!drivePath || !host::IsAbsolutePath(path)) return path;
  DriveTable& table = DriveTable::Instance();
  if (table.Find(static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) != nullptr) {
    return path;
  }
  const std::size_t cut = path.find_last_of("\\/");
  // "C:\jobs.txt": the folder is the drive's root, "C:\".
  const std::string folder = table.DrivePathOf(path.substr(0, cut == 2 ? 3 : cut), true);
  if (folder.empty()) return path;
  return (folder.back() == '\\' ? folder : folder + '\\') + path.substr(cut + 1);
}

}  // namespace

int RunPrintList(const Invocation& inv, HeadlessBackend& ui, std::ostream& err) {
  const std::string answer = SaveAsAnswer(inv.file);
  CVoskCFDlg dlg;
  bool damaged = false;
  const int status = RunScannedMainWindow(inv, ui, err, dlg, [&] {
    ui.Do(
        IDD_VOSKCF_DIALOG, [&](HWND) { damaged = AnyDamagedJob(dlg.m_pJobList); },
        "look for damaged jobs");
    // Once the source has its letter, so that the list's folder never takes
    // the one the source would be named by.
    ui.AnswerFile(OnAProgramDrive(answer));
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
