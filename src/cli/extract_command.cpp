// The extract command: the main window's scan of a source, the rows of
// --jobs selected, the destination chosen, and "OK" (or command 4) pressed,
// as an operator does it.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>

#include "app/vosk_cf_dlg.h"
#include "cli/cli.h"
#include "cli/json.h"
#include "platform/host.h"
#include "platform/hostfiles.h"
#include "res/resource.h"

namespace cardlark::cli {
namespace {

bool IsDriveText(const std::string& text) {
  return text.size() == 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// Which files an extraction writes for which job: the destination is listed
// whenever "Files Read" steps (a job is done) and once at the end; files new
// or changed since the last listing belong to the job that was running. Only
// the two levels the extraction writes to are listed (month folders, "Text").
class OutputWatch {
 public:
  OutputWatch(std::string root, std::size_t jobs, bool allInOne)
      : root_(std::move(root)), perJob_(jobs), allInOne_(allInOne) {
    listed_ = HostFilesBelow(root_, 2);
  }

  // Called on every window change while the Extracting dialog may run.
  void Follow() {
    const HWND dialog = ActiveModalWindow();
    const WindowData* data = dialog ? FindWindowData(dialog) : nullptr;
    if (data == nullptr || data->id != static_cast<int>(IDD_EXTRACTING)) return;
    const WindowData* bar = FindChild(dialog, IDC_PROGRESS_FILES);
    if (bar == nullptr || bar->pos <= done_) return;
    Attribute(static_cast<std::size_t>(done_));
    done_ = bar->pos;
  }

  // After the dialog has closed: what was written since belongs to the job in
  // progress (a cancelled one), or to the last job (finished at the end).
  void Finish() {
    if (perJob_.empty()) return;
    const std::size_t job =
        std::min(static_cast<std::size_t>(std::max(done_, 0)), perJob_.size() - 1);
    Attribute(job);
    if (!allInOne_) return;
    // One pair of files holds every job: each job run so far lists it.
    std::vector<std::string> all;
    for (const auto& files : perJob_) all.insert(all.end(), files.begin(), files.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    const std::size_t run = all.empty() ? 0 : std::max(job + 1, static_cast<std::size_t>(done_));
    for (std::size_t i = 0; i < perJob_.size(); ++i)
      perJob_[i] = i < run ? all : std::vector<std::string>{};
  }

  const std::vector<std::string>& FilesOf(std::size_t job) const { return perJob_[job]; }

 private:
  void Attribute(std::size_t job) {
    if (job >= perJob_.size()) return;
    auto now = HostFilesBelow(root_, 2);
    for (const auto& [path, stamp] : now) {
      const auto before = listed_.find(path);
      if (before != listed_.end() && before->second == stamp) continue;
      if (!owned_.insert(path).second) continue;  // a job's file finished later stays its own
      perJob_[job].push_back(path);
    }
    listed_ = std::move(now);
  }

  std::string root_;
  std::map<std::string, HostFileStamp> listed_;
  std::vector<std::vector<std::string>> perJob_;
  std::set<std::string> owned_;
  bool allInOne_;
  int done_ = 0;
};

std::string StripTrailingBackslash(std::string path) {
  // "Y:\" is the drive's root: the folder option holds it as "Y:".
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

}  // namespace

bool ResolveExtractDestination(const std::string& dest, ExtractDestination& out,
                               std::string* error) {
  if (IsDriveText(dest)) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dest[0])));
    const DriveInfo* drive = DriveTable::Instance().Find(letter);
    if (drive == nullptr) {
      *error = "no drive " + dest + " (see the drives command)";
      return false;
    }
    out.driveEntry = std::string(1, letter) + ":";
    out.toFolder = false;
    out.hostRoot = drive->rootDir;
    return true;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dest, ec)) {
    *error = "cannot use " + dest + " as the destination: it is no directory";
    const std::string hint = DriveLetterHint(dest);
    if (!hint.empty()) *error += "\ncardlark-cli: " + hint;
    return false;
  }
  const std::filesystem::path absolute =
      std::filesystem::weakly_canonical(std::filesystem::absolute(dest, ec), ec);
  if (ec) {
    *error = "cannot use " + dest + " as the destination: " + ec.message();
    return false;
  }
  // The folder as the Options dialog's browser answers it: in drive form, its
  // parent taking a free letter when no drive holds it.
  const std::string folder = DriveTable::Instance().DrivePathOf(absolute.string(), true);
  if (folder.empty()) {
    *error = "no free drive letter for the destination " + dest;
    return false;
  }
  out.toFolder = true;
  out.folder = StripTrailingBackslash(folder);
  out.driveEntry = std::string(1, folder[0]) + ":";
  out.hostRoot = absolute.string();
  return true;
}

int RunExtract(const Invocation& inv, HeadlessBackend& ui, std::ostream& out, std::ostream& err) {
  ExtractDestination dest;
  CVoskCFDlg dlg;
  std::string refused;             // a usage error found once the rows are known
  std::vector<int> selected;       // 0-based rows, ascending
  std::vector<std::string> names;  // their job names as the list shows them
  std::string sourceText;
  std::string scannedPath;  // the path the window's scan formed
  std::unique_ptr<OutputWatch> watch;
  const auto previousObserver = ui.ChangeObserver();

  const int scanned = RunScannedMainWindow(
      inv, ui, err, dlg,
      [&] {
        ui.Do(
            IDD_VOSKCF_DIALOG,
            [&](HWND) {
              if (inv.allInOne && dlg.m_bCardSource) {
                refused =
                    "--all-in-one writes the diskette layout; a backup card's jobs are written "
                    "one by one";
                dlg.EndDialog(IDCANCEL);
                return;
              }
              const int rows = dlg.m_lstJobs.GetItemCount();
              std::vector<int> wanted = inv.jobs;
              if (wanted.empty()) {
                for (int r = 1; r <= rows; ++r) wanted.push_back(r);
              }
              for (const int r : wanted) {
                if (r > rows) {
                  refused = "--jobs: there is no row " + std::to_string(r) + " (the source lists " +
                            std::to_string(rows) + " job" + (rows == 1 ? "" : "s") + ")";
                  dlg.EndDialog(IDCANCEL);
                  return;
                }
              }
              // The destination list's entry: DEST's drive; for a folder on the
              // source drive, any other entry (the window compares the two lists'
              // texts even while the folder option greys the destination list).
              const CString source = SelectedDriveText(dlg.m_cmbSource);
              sourceText = source.str();
              scannedPath = dlg.m_strSource.str();
              int entry = dlg.m_cmbDest.FindStringExact(-1, dest.driveEntry.c_str());
              if (dest.toFolder && (entry < 0 || dest.driveEntry == sourceText)) {
                const int count = static_cast<int>(dlg.m_cmbDest.SendMessage(CB_GETCOUNT, 0, 0));
                for (int i = 0; i < count; ++i) {
                  if (i != dlg.m_cmbDest.FindStringExact(-1, sourceText.c_str())) {
                    entry = i;
                    break;
                  }
                }
              }
              if (entry < 0 && !dest.toFolder) {
                refused = dest.driveEntry + " is not a drive the program lists as a destination";
                dlg.EndDialog(IDCANCEL);
                return;
              }
              if (entry >= 0)
                dlg.m_cmbDest.SendMessage(CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
              if (dest.toFolder) {
                // As the Options dialog leaves them after OK with "Output Folder" on.
                dlg.m_bToFolder = true;
                dlg.m_strFolder = dest.folder.c_str();
                dlg.ShowOptionState();
              }
              dlg.m_bOverwrite = inv.overwrite;
              // The operator's selection: exactly the rows asked for.
              dlg.m_lstJobs.SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
              std::vector<int> rowsAsked;
              for (const int r : wanted) rowsAsked.push_back(r - 1);
              std::sort(rowsAsked.begin(), rowsAsked.end());
              rowsAsked.erase(std::unique(rowsAsked.begin(), rowsAsked.end()), rowsAsked.end());
              for (const int r : rowsAsked)
                dlg.m_lstJobs.SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
              selected = rowsAsked;
              for (const int r : rowsAsked) names.push_back(dlg.m_lstJobs.GetItemText(r, 0).str());
              if (inv.json) {
                watch = std::make_unique<OutputWatch>(dest.hostRoot, selected.size(), inv.allInOne);
              }
            },
            "select the rows and the destination");
        if (inv.allInOne) {
          // The window shows All-in-One in advanced mode only: the command
          // reaches it as a WM_COMMAND with id 4.
          ui.Do(
              IDD_VOSKCF_DIALOG,
              [&](HWND window) {
                const HWND button = dlg.GetDlgItem(IDC_ALL_IN_ONE)
                                        ? dlg.GetDlgItem(IDC_ALL_IN_ONE)->m_hWnd
                                        : nullptr;
                SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_ALL_IN_ONE, BN_CLICKED),
                             reinterpret_cast<LPARAM>(button));
              },
              "send command 4 (All-in-One)");
        } else {
          ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
        }
      },
      [&](char) {
        std::string error;
        if (!ResolveExtractDestination(inv.dest, dest, &error)) return error;
        // Follows "Files Read" to tell which job wrote which file.
        if (inv.json) {
          ui.SetChangeObserver([&watch, previousObserver](HWND hwnd) {
            if (previousObserver) previousObserver(hwnd);
            if (watch) watch->Follow();
          });
        }
        return std::string();
      });
  ui.SetChangeObserver(previousObserver);
  if (!refused.empty()) {
    err << "cardlark-cli: " << refused << "\n" << UsageText();
    return kExitUsage;
  }
  if (scanned == kExitUsage) return scanned;
  // The window's own checks (no jobs, no selection, the same drive twice) end
  // the command with a notice before any extraction: nothing was written,
  // which a script must not take for success.
  const auto& opened = ui.OpenedDialogs();
  const bool extracted = std::find(opened.begin(), opened.end(), IDD_EXTRACTING) != opened.end();
  const int status = scanned == kExitOk && !extracted ? kExitShown : scanned;
  if (watch) watch->Finish();
  // One count for the run: the scan's reads and the extraction's together
  // (the jobs it wrote may hold zeros where the medium failed).
  const DWORD unreadable = dlg.m_nUnreadableSectors + dlg.m_nExtractUnreadableSectors;
  // Row r stands for the r-th record of the list; the scan marks a job it
  // found incomplete, the extraction one it found cut by an unreadable record.
  auto jobOfRow = [&dlg](int row) {
    const BackupJob* job = dlg.m_pJobList;
    for (int i = 0; job != nullptr && i < row; ++i) job = job->pNext;
    return job;
  };
  bool anyDamaged = false;
  for (const int row : selected) {
    const BackupJob* job = jobOfRow(row);
    if (job != nullptr && job->bDamaged) anyDamaged = true;
  }
  const int finished = ReportDamage(status, unreadable, anyDamaged, err);

  if (inv.json) {
    nlohmann::ordered_json doc;
    doc["source"] = ShowHostPaths(scannedPath);
    doc["dest"] = inv.dest;
    if (dest.toFolder) doc["folder"] = ShowHostPaths(dest.folder);
    doc["allInOne"] = inv.allInOne;
    doc["jobs"] = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < selected.size(); ++i) {
      nlohmann::ordered_json job;
      job["row"] = selected[i] + 1;
      job["name"] = names[i];
      if (const BackupJob* entry = jobOfRow(selected[i]); entry != nullptr && entry->bDamaged)
        job["damaged"] = true;
      // A card job whose name was taken went under the next free name.
      for (const auto& renamed : dlg.m_renamedJobs) {
        if (renamed.row == selected[i]) job["renamedTo"] = renamed.nameUsed.str();
      }
      job["files"] = nlohmann::ordered_json::array();
      if (watch) {
        for (const std::string& path : watch->FilesOf(i)) {
          std::error_code ec;
          const auto size = std::filesystem::file_size(path, ec);
          // Named as the run's summary names its folder: in the machine's
          // own form (backslashes on Windows, not a folder and '/' names).
          job["files"].push_back({{"path", host::ShownPath(path)}, {"size", ec ? 0 : size}});
        }
      }
      doc["jobs"].push_back(std::move(job));
    }
    if (unreadable > 0) doc["unreadableSectors"] = unreadable;
    doc["messages"] = nlohmann::ordered_json::array();
    for (const MessageBoxRecord& box : ui.MessageBoxes()) {
      doc["messages"].push_back({{"text", ShowHostPaths(box.text)}, {"caption", box.caption}});
    }
    out << DumpJson(doc) << "\n";
  }
  return finished;
}

}  // namespace cardlark::cli
