// The main window's side of a scan: which kind of source the selected drive
// is, the Reading dialog, the job list's two layouts and their rows, the
// version labels and the header clicks.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "framework/shell.h"
#include "platform/sourceaccess.h"
#include "res/resource.h"
#include "scan/readstenobak.h"

namespace {

const char kNoMedia[] = "No files were found or there is no media in drive";
const char kScanCanceled[] = "Reading of the Backup Files has been canceled.";
const char kRecoveryHint[] =
    "To search the whole volume sector by sector, turn on Recovery Mode (right-click the window, "
    "\"Advanced Options...\").";

CString VersionText(const char* format, const char* unknown, DWORD word) {
  CString text;
  if (word == 0) {
    text = unknown;
  } else {
    text.Format(format, static_cast<unsigned>((word >> 8) & 0xFF),
                static_cast<unsigned>(word & 0xFF));
  }
  return text;
}

}  // namespace

namespace cardlark {

int DriveIndex(const CString& driveText) {
  return (static_cast<unsigned char>(driveText.IsEmpty() ? '\0' : driveText[0]) & 0xDF) - 'A';
}

CString WriterVersionText(const BackupHeader& header) {
  return VersionText("Vosk Version: %X.%02X", "Vosk Version: Unknown", header.writerVersion());
}

CString CardVersionText(const BackupHeader& header) {
  return VersionText("CF Version: %X.%02X", "CF Version: Old Beta Format", header.formatVersion());
}

}  // namespace cardlark

void CVoskCFDlg::ScanSource(bool showMessages) {
  // A source change is the operator's choice, and so is the drive named by
  // --source for the first scan; the drive the list merely starts on is not,
  // and no restart is offered for it.
  const bool chosen = showMessages || std::exchange(m_bStartSourceSelected, false);
  m_bSourceUnreadable = false;
  m_bSourceNeedsAdministrator = false;
  m_nUnreadableSectors = 0;
  cardlark::ClearSourceFailure();
  ScanSelectedSource(showMessages);
  ShowAllInOneState();
  if (ReportUnreadableSource(chosen)) return;
  ReportUnreadableSectors(m_nUnreadableSectors);
}

void CVoskCFDlg::ReportUnreadableSectors(DWORD count) {
  // Zeros stand where the medium failed: a job listed across them may have
  // lost strokes or end early, and the operator should know before relying
  // on it.
  if (count == 0) return;
  const CString source = cardlark::SelectedDriveText(m_cmbSource);
  CString text;
  text.Format(
      "%lu unreadable sector(s) on drive %s were read as zeros.\n"
      "Jobs lying on them may be incomplete.",
      static_cast<unsigned long>(count), source.GetString());
  AfxMessageBox(text, MB_ICONINFORMATION);
}

bool CVoskCFDlg::ReportUnreadableSource(bool offerRestart) {
  // A source that could not be opened (no permission, a FIFO, ...) would
  // otherwise read as one with no backup on it: say which and why.
  const std::optional<cardlark::SourceFailure> failure = cardlark::LastSourceFailure();
  if (!failure) return false;
  const CString source = cardlark::SelectedDriveText(m_cmbSource);
  m_bSourceUnreadable = true;
  m_bSourceNeedsAdministrator = failure->needsAdministrator;
  if (failure->needsAdministrator && offerRestart && RestartAsAdministratorIfAsked(source))
    return true;
  CString text;
  text.Format("Unable to read drive %s (%s): %s", source.GetString(), failure->hostPath.c_str(),
              failure->reason.c_str());
  AfxMessageBox(text, MB_ICONINFORMATION);
  return false;
}

bool CVoskCFDlg::RestartAsAdministratorIfAsked(const CString& source) {
  // The window never asks what it cannot do (the command line, Linux).
  if (!ShellCanRunAsAdministrator()) return false;
  CString question;
  question.Format(
      "Reading drive %s directly needs administrator rights. Restart Cardlark as administrator?",
      source.GetString());
  if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
  const std::vector<std::string> args = cardlark::AdministratorRestartArguments(
      m_programArgs, source.str(), m_bRawDrive, m_bMissingMarker);
  if (ShellRunAsAdministrator(GetSafeHwnd(), args) != cardlark::AdministratorRestart::kStarted)
    return false;
  // The new run reads the source; this one ends as Quit ends it.
  EndDialog(IDCANCEL);
  return true;
}

void CVoskCFDlg::ReportNoMedia(bool showMessages, bool withRecoveryHint) {
  // A source that could not be read (its image, its device, its boot sector,
  // its FAT or root folder) is reported as such afterwards: it is not known
  // to hold no files.
  if (!showMessages || cardlark::LastSourceFailure()) return;
  AfxMessageBox(withRecoveryHint ? CString(kNoMedia) + "\n\n" + kRecoveryHint : CString(kNoMedia),
                MB_ICONINFORMATION);
}

void CVoskCFDlg::ScanSelectedSource(bool showMessages) {
  m_bCardSource = false;
  m_writtenRecords.clear();
  m_lstJobs.SendMessage(LVM_DELETEALLITEMS, 0, 0);
  const CString source = cardlark::SelectedDriveText(m_cmbSource);
  CString dest = cardlark::SelectedDriveText(m_cmbDest);
  if (source.IsEmpty()) return;
  // The destination the program chose moves off a new source; one the
  // operator chose stays, and OK says why it cannot be used.
  if (!m_bDestChosen && !m_bToFolder && dest == source && SelectDestinationOtherThan(source))
    dest = cardlark::SelectedDriveText(m_cmbDest);

  // Which kind of source: a raw volume (recovery), a backup card, or a backup
  // file. Decided here once; the Reading dialog is handed the kind.
  SourceKind kind = SourceKind::BackupFile;
  CString path;
  ULONGLONG cbFound = 0;
  if (m_bRawDrive) {
    kind = SourceKind::RawVolume;
    path.Format("\\\\.\\%s", source.GetString());
    HANDLE hVolume = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_NO_BUFFERING, nullptr);
    DWORD got = 0;
    bool media = false;
    if (hVolume != INVALID_HANDLE_VALUE) {
      BYTE probe[1024];
      // A medium error shows that a medium is there: the scan reads past it.
      // Only a drive that is not ready, or that gives nothing, has none.
      media = ReadFile(hVolume, probe, sizeof probe, &got, nullptr)
                  ? got != 0
                  : GetLastError() != ERROR_NOT_READY || got != 0;
      CloseHandle(hVolume);
    }
    if (!media) {
      ReportNoMedia(showMessages);
      return;
    }
    // The recovery scan's rows are job rows, whatever layout the last scan left.
    if (m_lstJobs.GetColumnCount() != 5) SetupJobColumns();
  } else {
    WIN32_FIND_DATAA found{};
    CString pattern;
    pattern.Format("%s\\???Backup.BIN", source.GetString());
    HANDLE hFind = FindFirstFileA(pattern, &found);
    if (hFind != INVALID_HANDLE_VALUE) {
      kind = SourceKind::Card;
      m_bCardSource = true;
      SetupCardColumns();
      FindClose(hFind);
    } else {
      SetupJobColumns();
      pattern.Format("%s\\steno.bak", source.GetString());
      hFind = FindFirstFileA(pattern, &found);
      if (hFind == INVALID_HANDLE_VALUE) {
        // A damaged volume may still hold jobs that only the sector by
        // sector search finds.
        ReportNoMedia(showMessages, /*withRecoveryHint=*/true);
        return;
      }
      FindClose(hFind);
    }
    path = pattern;
    // Both halves: a steno.bak of 4 GiB or more keeps its size.
    cbFound = (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  }

  FreeJobList();
  m_cbSource = kind == SourceKind::RawVolume ? 0 : cbFound;
  m_strSource = path;

  CReadStenoBak dlg(this);
  dlg.m_bMissingMarker = m_bMissingMarker;
  dlg.SetSourceKind(kind);
  dlg.m_strSource = m_strSource;
  dlg.m_cbSource = m_cbSource;
  dlg.m_card.m_nSourceDrive = cardlark::DriveIndex(source);
  dlg.m_card.m_nDestDrive = cardlark::DriveIndex(dest);
  const INT_PTR result = dlg.DoModal();
  m_nUnreadableSectors = dlg.UnreadableSectors();
  if (result != IDOK) {
    AfxMessageBox(kScanCanceled, MB_ICONINFORMATION);
    return;
  }

  m_pJobList = dlg.m_pJobList;
  dlg.m_pJobList = nullptr;  // the records are ours now
  if (dlg.m_header.HasVoskMagic()) {
    m_header = dlg.m_header;
  } else {
    m_header.Clear();
  }
  // A source that could not be read is not known to hold no files: the
  // notice that follows says so instead.
  if (m_pJobList == nullptr && showMessages && !cardlark::LastSourceFailure()) {
    CString text;
    text.Format("No Files were found in %s.\n", m_strSource.GetString());
    if (kind == SourceKind::BackupFile) text += CString("\n") + kRecoveryHint;
    AfxMessageBox(text, MB_ICONINFORMATION);
  } else if (kind == SourceKind::Card) {
    ShowCardRows();
  } else {
    CString heading;
    heading.LoadString(m_bMissingMarker ? IDS_MISSING_MARKER : IDS_JOB_DICTIONARY);
    m_lstJobs.SendMessage(LVM_DELETECOLUMN, 2, 0);
    m_lstJobs.InsertColumn(2, heading, LVCFMT_CENTER, 0);
    ShowJobRows();
  }
  ShowVersionLabels();
}

SourceKind CVoskCFDlg::ScannedSourceKind() const {
  return cardlark::SourceKindOf(m_bCardSource, m_bRawDrive);
}

void CVoskCFDlg::ShowVersionLabels() {
  if (ScannedSourceKind() == SourceKind::Card) {
    m_stcWriterVersion.SetWindowText("Orlaquin Backup Card");
    m_stcWriterVersion.ShowWindow(SW_SHOW);
    m_stcCardVersion.SetWindowText(" ");
    m_stcCardVersion.ShowWindow(SW_SHOW);
    return;
  }
  m_stcWriterVersion.SetWindowText(cardlark::WriterVersionText(m_header));
  m_stcWriterVersion.ShowWindow(SW_SHOW);
  m_stcCardVersion.SetWindowText(cardlark::CardVersionText(m_header));
  m_stcCardVersion.ShowWindow(SW_SHOW);
}

int CVoskCFDlg::SizeColumnToContentsAndHeading(int column) {
  m_lstJobs.SetColumnWidth(column, LVSCW_AUTOSIZE);
  const int contents = m_lstJobs.GetColumnWidth(column);
  m_lstJobs.SetColumnWidth(column, LVSCW_AUTOSIZE_USEHEADER);
  const int heading = m_lstJobs.GetColumnWidth(column);
  if (heading < contents) m_lstJobs.SetColumnWidth(column, contents);
  return std::max(contents, heading);
}

void CVoskCFDlg::SetupCardColumns() {
  m_lstJobs.DeleteAllItems();
  for (int col = 4; col >= 0; --col) m_lstJobs.DeleteColumn(col);
  m_lstJobs.SetExtendedStyle(m_lstJobs.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
  CString heading;
  heading.LoadString(IDS_JOB_NAME);
  m_lstJobs.InsertColumn(0, heading, LVCFMT_CENTER, 0);
  heading.LoadString(IDS_SIZE);
  m_lstJobs.InsertColumn(1, heading, LVCFMT_CENTER, 0);
  m_lstJobs.DeleteAllItems();
  m_lstJobs.SetColumnWidth(1, LVSCW_AUTOSIZE);
  m_lstJobs.SetColumnWidth(0, LVSCW_AUTOSIZE_USEHEADER);
}

void CVoskCFDlg::ShowJobRows() {
  m_lstJobs.DeleteAllItems();
  int i = 0;
  for (const BackupJob* job = m_pJobList; job != nullptr; job = job->pNext, ++i) {
    m_lstJobs.InsertItem(i, RowName(job));
    m_lstJobs.SetItemText(i, 1, cardlark::FormatJobDateText(job->tTime));
    m_lstJobs.SetItemText(i, 2, job->bMissingMarker ? "Y" : (m_bMissingMarker ? " " : "N"));
    m_lstJobs.SetItemText(i, 3, job->bTimeFile ? "Y" : "N");
    m_lstJobs.SetItemText(i, 4, cardlark::FormatStrokeCountText(job->cbSize));
  }
  SizeColumnToContentsAndHeading(0);
  m_lstJobs.SetColumnWidth(1, LVSCW_AUTOSIZE);
  for (int col = 2; col < 5; ++col) m_lstJobs.SetColumnWidth(col, LVSCW_AUTOSIZE_USEHEADER);
}

void CVoskCFDlg::ShowCardRows() {
  m_lstJobs.DeleteAllItems();
  int i = 0;
  for (const BackupJob* job = m_pJobList; job != nullptr; job = job->pNext, ++i) {
    m_lstJobs.InsertItem(i, RowName(job));
    CString size = cardlark::FormatCardSizeText(job->cbSize);
    // Records of the job could not be read: it is incomplete.
    if (job->bDamaged) size += " damaged";
    m_lstJobs.SetItemText(i, 1, size);
  }
  m_lstJobs.SetColumnWidth(0, 2 * SizeColumnToContentsAndHeading(0));
  m_lstJobs.SetColumnWidth(1, LVSCW_AUTOSIZE_USEHEADER);
}

// Rows always stay in list order (row i is the i-th record, which the
// extraction relies on): a click records the column and direction, sorts the
// records themselves by that column and rebuilds the rows, so that the rows
// selected afterwards still name the records extracted.
void CVoskCFDlg::OnColumnClickJobs(NMHDR* pNMHDR, LRESULT* pResult) {
  const auto* view = reinterpret_cast<const NMLISTVIEW*>(pNMHDR);
  const int column = view->iSubItem;
  if (column == m_nSortColumn) {
    m_bSortAscending = !m_bSortAscending;
  } else {
    m_nSortColumn = column;
    m_bSortAscending = true;
  }
  *pResult = 0;
  const bool card = ScannedSourceKind() == SourceKind::Card;
  cardlark::SortBackupJobs(m_pJobList, column, m_bSortAscending, card);
  if (card) {
    ShowCardRows();
  } else {
    ShowJobRows();
  }
}
