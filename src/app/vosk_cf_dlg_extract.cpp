// The main window's extraction commands, "OK" and "&All-in-One": they hand
// the job list, the selection and the options to the Extracting dialog.
#include "app/vosk_cf_dlg.h"
#include "extract/extract_dlg.h"
#include "platform/destination.h"

void CVoskCFDlg::OnReadSelected() { ExtractSelected(false); }

void CVoskCFDlg::OnAllInOne() {
  // The button is greyed on a card; a command that comes all the same finds
  // no diskette layout to write a card's jobs in.
  if (m_bCardSource) return;
  ExtractSelected(true);
}

void CVoskCFDlg::OnOK() {
  CWnd* focus = GetFocus();
  if (focus != nullptr && focus->GetSafeHwnd() == m_lstJobs.GetSafeHwnd()) OnReadSelected();
}

void CVoskCFDlg::OnDblclkJobs(NMHDR*, LRESULT* pResult) {
  *pResult = 0;
  // A double click on the empty area below the rows selects nothing: no
  // "select file(s)" box for a click that missed.
  if (m_lstJobs.SendMessage(LVM_GETSELECTEDCOUNT, 0, 0) == 0) return;
  OnReadSelected();
}

void CVoskCFDlg::ExtractSelected(bool allInOne) {
  CExtractDlg dlg(this);
  if (m_lstJobs.SendMessage(LVM_GETITEMCOUNT, 0, 0) == 0) {
    AfxMessageBox("Please select a drive that contains\nthe Backup Media.", MB_ICONINFORMATION);
    return;
  }
  if (m_lstJobs.SendMessage(LVM_GETSELECTEDCOUNT, 0, 0) == 0) {
    AfxMessageBox("Please select file(s) to be processed.", MB_ICONINFORMATION);
    return;
  }
  const CString source = cardlark::SelectedDriveText(m_cmbSource);
  dlg.m_strDestDrive = cardlark::SelectedDriveText(m_cmbDest);
  if (!allInOne) {
    dlg.m_card.m_nSourceDrive = cardlark::DriveIndex(source);
    dlg.m_card.m_nDestDrive = cardlark::DriveIndex(dlg.m_strDestDrive);
  }
  // Compared even while the destination list is greyed for an output folder.
  if (source == dlg.m_strDestDrive) {
    AfxMessageBox("Source and Destination Drives\nmust be different.", MB_ICONINFORMATION);
    return;
  }
  // The folder the output goes below must not lie on the source either (its
  // drive letter, image file or disk): the new files could land on sectors
  // still to be read.
  const CString output = m_bToFolder ? m_strFolder : dlg.m_strDestDrive;
  std::string outputPath;
  if (!source.IsEmpty() && cardlark::FolderIsOnSource(source[0], output.str(), &outputPath)) {
    CString text;
    text.Format("Source and Destination Drives\nmust be different.\n%s", outputPath.c_str());
    AfxMessageBox(text, MB_ICONINFORMATION);
    return;
  }
  if (!MakeOfferedFolderIfAsked()) return;
  dlg.m_pListCtrl = &m_lstJobs;
  dlg.m_strSource = m_strSource;
  dlg.m_cbSource = m_cbSource;
  dlg.m_pJobList = m_pJobList;
  dlg.m_bRawDrive = m_bRawDrive;
  dlg.m_bToFolder = m_bToFolder;
  dlg.m_dwDataStart = m_header.dataStart();
  dlg.m_bAllInOne = allInOne;
  dlg.m_strFolder = m_strFolder;
  dlg.m_bOverwrite = m_bOverwrite;
  // All-in-One always writes the diskette layout.
  if (!allInOne) dlg.m_bCardSource = m_bCardSource;
  // The selection as the run starts: the summary names what of it was not written.
  std::vector<int> selected;
  std::vector<CString> selectedNames;
  for (int item = m_lstJobs.GetNextItem(-1, LVNI_SELECTED); item >= 0;
       item = m_lstJobs.GetNextItem(item, LVNI_SELECTED)) {
    selected.push_back(item);
    const BackupJob* job = m_pJobList;
    for (int i = 0; job != nullptr && i < item; ++i) job = job->pNext;
    selectedNames.push_back(job != nullptr ? CString(job->szName) : m_lstJobs.GetItemText(item, 0));
  }
  dlg.DoModal();
  // Once, after the run however it ended: the jobs it wrote may hold zeros.
  m_nExtractUnreadableSectors = dlg.UnreadableSectors();
  ReportUnreadableSectors(m_nExtractUnreadableSectors);
  m_renamedJobs.clear();
  for (const auto& renamed : dlg.RenamedJobs())
    m_renamedJobs.push_back({renamed.item, renamed.job, renamed.nameUsed});
  {
    int i = 0;
    for (const BackupJob* job = m_pJobList; job != nullptr; job = job->pNext, ++i) {
      for (const auto& written : dlg.WrittenJobs()) {
        if (written.item == i) m_writtenRecords.insert(job);
      }
    }
  }
  ReportRun(selected, selectedNames, dlg);
  // The rows come back in list order, none selected.
  if (ScannedSourceKind() == SourceKind::Card) {
    ShowCardRows();
  } else {
    ShowJobRows();
  }
}

bool CVoskCFDlg::MakeOfferedFolderIfAsked() {
  // Only the folder the program chose itself is made without the Options
  // dialog, and only with the operator's Yes.
  if (!m_bToFolder || m_strOfferedFolder.IsEmpty() || m_strFolder != m_strOfferedFolder)
    return true;
  WIN32_FIND_DATAA found{};
  HANDLE hFind = FindFirstFileA(m_strFolder, &found);
  if (hFind != INVALID_HANDLE_VALUE) {
    FindClose(hFind);
    return true;
  }
  CString question;
  // The folder ends its line, so that it is shown as the machine's own path.
  question.Format(
      "The jobs go to your folder for recovered jobs, which does not exist yet:\n%s\n\n"
      "Do you want it created?",
      m_strFolder.GetString());
  if (AfxMessageBox(question, MB_ICONQUESTION | MB_YESNO) != IDYES) return false;
  if (CreateDirectoryA(m_strFolder, nullptr)) return true;
  CString error;
  error.Format("Unable to create the folder for recovered jobs:\n%s", m_strFolder.GetString());
  AfxMessageBox(error, MB_ICONERROR);
  return false;
}

namespace {

// The folder the summary names: the one all written jobs share, else the
// folder (or drive) they all went below.
CString SummaryFolder(const std::vector<CExtractDlg::WrittenJob>& written, const CString& base) {
  CString folder = written.empty() ? base : written.front().folder;
  for (const auto& job : written) {
    if (job.folder != folder) folder = base;
  }
  // A drive on its own is shown as its root.
  if (folder.GetLength() == 2 && folder[1] == ':') folder += "\\";
  return folder;
}

}  // namespace

void CVoskCFDlg::ReportRun(const std::vector<int>& selected,
                           const std::vector<CString>& selectedNames, const CExtractDlg& dlg) {
  const auto& written = dlg.WrittenJobs();
  const CString folder = SummaryFolder(written, m_bToFolder ? m_strFolder : dlg.m_strDestDrive);
  CString text;
  // The folder ends its line, so that it is shown as the machine's own path.
  text.Format("%d %s written to %s", static_cast<int>(written.size()),
              written.size() == 1 ? "job" : "jobs", folder.GetString());
  CString notWritten;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    bool done = false;
    for (const auto& job : written) done = done || job.item == selected[i];
    if (!done) notWritten += "\n" + selectedNames[i];
  }
  if (!notWritten.IsEmpty()) text += "\n\nThese jobs were not written:" + notWritten;
  // Files of a job's name were there already (an earlier run, or a job of
  // the same second): they were kept, and the job went under a new name.
  if (!m_renamedJobs.empty()) {
    text += "\n\nThese jobs were written under new names, as files of their own names exist:";
    for (const RenamedJob& renamed : m_renamedJobs) {
      CString line;
      line.Format("\n%s as %s", renamed.job.GetString(), renamed.nameUsed.GetString());
      text += line;
    }
  }
  // Nothing to open when nothing was written.
  const UINT buttons = written.empty() ? MB_OK : MB_OPENFOLDEROK;
  if (AfxMessageBox(text, MB_ICONINFORMATION | buttons) != IDOPENFOLDER) return;
  if (!ShellOpenFolder(folder)) {
    CString failed;
    failed.Format("Unable to open the folder:\n%s", folder.GetString());
    AfxMessageBox(failed, MB_ICONEXCLAMATION);
  }
}

CString CVoskCFDlg::RowName(const BackupJob* job) const {
  CString name(job->szName);
  if (m_writtenRecords.count(job) != 0) name += " (written)";
  return name;
}
