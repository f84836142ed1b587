// The list command: the main window's scan of a source, printed.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>

#include "app/vosk_cf_dlg.h"
#include "cli/cli.h"
#include "cli/json.h"
#include "res/resource.h"

namespace cardlark::cli {
namespace {

// What the window showed after its scan, taken before it closes (closing
// releases the job list).
struct ListedScan {
  std::string source;
  SourceKind kind = SourceKind::BackupFile;
  std::string labels[2];
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> cells;
  std::vector<BackupJob> jobs;
  DWORD unreadableSectors = 0;  // read as zeros by the scan
};

// The kind as the JSON output names it.
const char* SourceKindWord(SourceKind kind) {
  switch (kind) {
    case SourceKind::RawVolume:
      return "raw";
    case SourceKind::Card:
      return "card";
    case SourceKind::BackupFile:
      break;
  }
  return "file";
}

void PrintText(const ListedScan& scan, std::ostream& out) {
  // A label the window leaves blank (a card's CF label, a scan that found
  // nothing) is no line.
  for (const std::string& label : scan.labels) {
    if (label.find_first_not_of(" \t") != std::string::npos) out << label << "\n";
  }
  // Lines are gathered and written in large pieces: a stream insertion per
  // cell cost more than the scan's own work per job on long lists.
  std::string text;
  auto line = [&out, &text](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) text += '\t';
      text += cells[i];
    }
    text += '\n';
    if (text.size() >= 65536) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  };
  line(scan.columns);
  for (const auto& row : scan.cells) line(row);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void PrintJson(const ListedScan& scan, std::ostream& out) {
  nlohmann::ordered_json doc;
  doc["source"] = ShowHostPaths(scan.source);
  doc["kind"] = SourceKindWord(scan.kind);
  doc["labels"] = {scan.labels[0], scan.labels[1]};
  doc["columns"] = scan.columns;
  doc["jobs"] = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < scan.jobs.size(); ++i) {
    const BackupJob& j = scan.jobs[i];
    nlohmann::ordered_json job;
    job["row"] = i + 1;
    job["cells"] = i < scan.cells.size() ? scan.cells[i] : std::vector<std::string>{};
    job["szName"] = std::string(j.szName, strnlen(j.szName, sizeof j.szName));
    job["tTime"] = j.tTime;
    job["cbSize"] = j.cbSize;
    job["bMissingMarker"] = int{j.bMissingMarker};
    job["bTimeFile"] = int{j.bTimeFile};
    job["dwStartSector"] = j.dwStartSector;
    job["dwEndSector"] = j.dwEndSector;
    job["dwSpanStart"] = j.dwSpanStart;
    job["dwSpanEnd"] = j.dwSpanEnd;
    if (j.bDamaged) job["damaged"] = true;
    if (const auto date = JobDateIso8601(j, scan.kind == SourceKind::Card)) job["date"] = *date;
    doc["jobs"].push_back(std::move(job));
  }
  if (scan.unreadableSectors > 0) doc["unreadableSectors"] = scan.unreadableSectors;
  out << DumpJson(doc) << "\n";
}

}  // namespace

char ResolveSourceDrive(const std::string& source, std::string* error) {
  if (source.size() == 2 && std::isalpha(static_cast<unsigned char>(source[0])) &&
      source[1] == ':') {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(source[0])));
    if (DriveTable::Instance().Find(letter) == nullptr) {
      *error = "no drive " + source + " (see the drives command)";
      return 0;
    }
    return letter;
  }
  // A path gets its own drive letter for the run.
  const char letter = DriveTable::Instance().MapPathToFreeLetter(source, error);
  const std::string hint = DriveLetterHint(source);
  if (letter == 0 && !hint.empty()) *error += "\ncardlark-cli: " + hint;
  return letter;
}

std::optional<std::string> JobDateIso8601(const BackupJob& job, bool cardJob) {
  char text[80];
  if (cardJob) {
    // The name is the time: "%4.4d%2.2d%2.2d-%2.2d%2.2d%2.2d", broken down as UTC.
    const std::string name(job.szName, strnlen(job.szName, sizeof job.szName));
    if (name.size() != 15 || name[8] != '-') return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (i != 8 && !std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
    }
    std::snprintf(text, sizeof text, "%.4s-%.2s-%.2sT%.2s:%.2s:%.2sZ", name.c_str(),
                  name.c_str() + 4, name.c_str() + 6, name.c_str() + 9, name.c_str() + 11,
                  name.c_str() + 13);
    return std::string(text);
  }
  struct tm t {};
  if (job.tTime == 0 || !BreakDownTime32(job.tTime, t)) return std::nullopt;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return std::string(text);
}

int RunList(const Invocation& inv, HeadlessBackend& ui, std::ostream& out, std::ostream& err) {
  CVoskCFDlg dlg;
  ListedScan scan;
  const int status = RunScannedMainWindow(inv, ui, err, dlg, [&] {
    ui.Do(
        IDD_VOSKCF_DIALOG,
        [&](HWND) {
          scan.source = dlg.m_strSource.str();
          scan.kind = dlg.ScannedSourceKind();
          CStatic* labels[2] = {&dlg.m_stcWriterVersion, &dlg.m_stcCardVersion};
          for (int i = 0; i < 2; ++i) {
            CString text;
            if (labels[i]->IsWindowVisible()) labels[i]->GetWindowText(text);
            scan.labels[i] = text.str();
          }
          // The window closes next and nothing reads its rows again: they
          // move into the listing, one cell per column (a row without a
          // column's text lists it as empty).
          std::vector<ListRow> rows = TakeListRows(dlg.m_hWnd, IDC_LIST_JOBS);
          const DialogSnapshot snap = TakeSnapshot(dlg.m_hWnd);
          const ControlSnapshot* list = snap.Control(IDC_LIST_JOBS);
          for (const auto& c : list->columns) scan.columns.push_back(c.text);
          scan.cells.reserve(rows.size());
          for (auto& row : rows) {
            row.cells.resize(list->columns.size());
            scan.cells.push_back(std::move(row.cells));
          }
          // Rows are shown for the list's records in order; an empty result
          // shows none. One row per record: the copies are reserved at once.
          if (!scan.cells.empty()) {
            scan.jobs.reserve(scan.cells.size());
            for (const BackupJob* j = dlg.m_pJobList; j != nullptr; j = j->pNext)
              scan.jobs.push_back(*j);
          }
        },
        "read the list");
  });
  if (status == kExitUsage) return status;
  scan.unreadableSectors = dlg.m_nUnreadableSectors;
  if (inv.json) {
    PrintJson(scan, out);
  } else {
    PrintText(scan, out);
  }
  const bool damaged = std::any_of(scan.jobs.begin(), scan.jobs.end(),
                                   [](const BackupJob& j) { return j.bDamaged; });
  return ReportDamage(status, scan.unreadableSectors, damaged, err);
}

}  // namespace cardlark::cli
