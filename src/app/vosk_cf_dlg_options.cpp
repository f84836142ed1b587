// The main window's Options command and its Print List command.
#include "app/options_dlg.h"
#include "app/print_list.h"
#include "app/vosk_cf_dlg.h"
#include "res/resource.h"

void CVoskCFDlg::OnOption() {
  COptions dlg(this, m_bAdvanced);
  dlg.m_bMissingMarker = m_bMissingMarker;
  dlg.m_bRawDrive = m_bRawDrive;
  dlg.m_bToFolder = m_bToFolder;
  dlg.m_bPrintList = m_bPrintList;
  // With the option off, the destination drive's root is offered.
  dlg.m_strFolder = m_bToFolder ? m_strFolder : cardlark::SelectedDriveText(m_cmbDest) + "\\";
  if (dlg.DoModal() != IDOK) return;

  m_bMissingMarker = dlg.m_bMissingMarker;
  m_bRawDrive = dlg.m_bRawDrive;
  m_bToFolder = dlg.m_bToFolder;
  m_bPrintList = dlg.m_bPrintList;
  // Turned off, the option keeps the folder; it is offered again next time.
  if (m_bToFolder) m_strFolder = dlg.m_strFolder;
  ShowOptionState();
}

void CVoskCFDlg::ShowOptionState() {
  m_btnPrintList.ShowWindow(m_bPrintList ? SW_SHOW : SW_HIDE);
  // Each suffix goes on the base caption, never on the other suffix.
  CString caption = m_strBaseTitle;
  if (m_bMissingMarker) caption = m_strBaseTitle + " - Missing Maker";
  if (m_bRawDrive) caption = m_strBaseTitle + " - Steno Recovery";
  if (m_bToFolder) {
    m_cmbDest.EnableWindow(FALSE);
    m_stcOutputFolder.SetWindowText(m_strFolder);
    m_stcOutputFolder.ShowWindow(SW_SHOW);
  } else {
    m_cmbDest.EnableWindow(TRUE);
    m_stcOutputFolder.ShowWindow(SW_HIDE);
  }
  SetWindowText(caption);
}

void CVoskCFDlg::ShowAllInOneState() {
  m_btnAllInOne.ShowWindow(m_bAdvanced ? SW_SHOW : SW_HIDE);
  m_btnAllInOne.EnableWindow(m_bCardSource ? FALSE : TRUE);
}

void CVoskCFDlg::OnPrintList() {
  TIME_ZONE_INFORMATION tzi{};
  GetTimeZoneInformation(&tzi);  // only Bias counts, whatever it says of daylight saving

  CFileDialog fileDlg(FALSE, "txt", "", OFN_OVERWRITEPROMPT, "Text (*.txt)|*.txt||", this);
  if (fileDlg.DoModal() != IDOK) {
    MessageBox("Process Aborted by User", "Abort", MB_OK);
    return;
  }
  CFile file;
  if (!file.Open(fileDlg.GetPathName(), CFile::modeCreate | CFile::modeReadWrite)) {
    MessageBox("Unable to create file", "File Error", MB_OK);
    return;
  }
  // A failed write raises the framework's file error, which names the file
  // and the reason and ends the command here.
  int n = 0;
  for (const BackupJob* job = m_pJobList; job != nullptr; job = job->pNext, ++n) {
    const std::string line =
        cardlark::FormatPrintListLine(n, *job, tzi.Bias, ScannedSourceKind() == SourceKind::Card);
    file.Write(line.data(), static_cast<UINT>(line.size()));
  }
  // Closed before the report, so that a failure to close is not preceded by
  // "Print Completed".
  file.Close();
  MessageBox("Print Completed", "Done", MB_OK);
}
