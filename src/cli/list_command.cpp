// The list command: the main window's scan of a source, printed.
#include <cctype>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "app/vosk_cf_dlg.h"
#include "cli/cli.h"
#include "res/resource.h"

namespace cardlark::cli {
namespace {

// What the window showed after its scan, taken before it closes (closing
// releases the job list).
struct ListedScan {
  std::string source;
  std::string kind;
  std::string labels[2];
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> cells;
  std::vector<BackupJob> jobs;
  DWORD unreadableSectors = 0;  // read as zeros by the scan
};

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string JsonStrings(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonString(items[i]);
  return out + "]";
}

void PrintText(const ListedScan& scan, std::ostream& out) {
  out << scan.labels[0] << "\n" << scan.labels[1] << "\n";
  auto line = [&out](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? "\t" : "") << cells[i];
    out << "\n";
  };
  line(scan.columns);
  for (const auto& row : scan.cells) line(row);
}

void PrintJson(const ListedScan& scan, std::ostream& out) {
  out << "{\"source\": " << JsonString(scan.source) << ", \"kind\": " << JsonString(scan.kind)
      << ", \"labels\": " << JsonStrings({scan.labels[0], scan.labels[1]})
      << ", \"columns\": " << JsonStrings(scan.columns) << ", \"jobs\": [";
  for (std::size_t i = 0; i < scan.jobs.size(); ++i) {
    const BackupJob& j = scan.jobs[i];
    out << (i ? ", " : "") << "{\"row\": " << i + 1 << ", \"cells\": "
        << JsonStrings(i < scan.cells.size() ? scan.cells[i] : std::vector<std::string>{})
        << ", \"szName\": " << JsonString(j.szName) << ", \"tTime\": " << j.tTime
        << ", \"cbSize\": " << j.cbSize << ", \"bMissingMarker\": " << int{j.bMissingMarker}
        << ", \"bTimeFile\": " << int{j.bTimeFile} << ", \"dwStartSector\": " << j.dwStartSector
        << ", \"dwEndSector\": " << j.dwEndSector << ", \"dwSpanStart\": " << j.dwSpanStart
        << ", \"dwSpanEnd\": " << j.dwSpanEnd << "}";
  }
  out << "]";
  if (scan.unreadableSectors > 0) out << ", \"unreadableSectors\": " << scan.unreadableSectors;
  out << "}\n";
}

}  // namespace

char ResolveSourceDrive(const std::string& source, std::string* error) {
  if (source.size() == 2 && std::isalpha(static_cast<unsigned char>(source[0])) && source[1] == ':') {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(source[0])));
    if (DriveTable::Instance().Find(letter) == nullptr) {
      *error = "no drive " + source + " (see the drives command)";
      return 0;
    }
    return letter;
  }
  // A path gets its own drive letter for the run.
  return DriveTable::Instance().MapPathToFreeLetter(source, error);
}

int RunList(const Invocation& inv, HeadlessBackend& ui, std::ostream& out, std::ostream& err) {
  CVoskCFDlg dlg;
  ListedScan scan;
  const int status = RunScannedMainWindow(inv, ui, err, dlg, [&] {
    ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
      scan.source = dlg.m_strSource.str();
      scan.kind = dlg.m_bRawDrive ? "raw" : dlg.m_bCardSource ? "card" : "file";
      CStatic* labels[2] = {&dlg.m_stcWriterVersion, &dlg.m_stcCardVersion};
      for (int i = 0; i < 2; ++i) {
        CString text;
        if (labels[i]->IsWindowVisible()) labels[i]->GetWindowText(text);
        scan.labels[i] = text.str();
      }
      const DialogSnapshot snap = TakeSnapshot(dlg.m_hWnd);
      const ControlSnapshot* list = snap.Control(IDC_LIST_JOBS);
      for (const auto& c : list->columns) scan.columns.push_back(c.text);
      for (std::size_t r = 0; r < list->rows.size(); ++r) {
        std::vector<std::string> row;
        for (std::size_t c = 0; c < list->columns.size(); ++c) {
          row.push_back(list->Cell(static_cast<int>(r), static_cast<int>(c)));
        }
        scan.cells.push_back(std::move(row));
      }
      // Rows are shown for the list's records in order; an empty result shows none.
      if (!scan.cells.empty()) {
        for (const BackupJob* j = dlg.m_pJobList; j != nullptr; j = j->pNext) scan.jobs.push_back(*j);
      }
    }, "read the list");
  });
  if (status == kExitUsage) return status;
  scan.unreadableSectors = dlg.m_nUnreadableSectors;
  if (inv.json) {
    PrintJson(scan, out);
  } else {
    PrintText(scan, out);
  }
  return status;
}

}  // namespace cardlark::cli
