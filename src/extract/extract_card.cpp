// The backup-card path (states 2000 to 2010): the embedded card reader
// exports each selected job, one card record per step, into month folders of
// the destination.
#include "extract/extract_dlg.h"
#include "platform/errors.h"
#include "platform/sourceaccess.h"

// State 2000.
void CExtractDlg::StartCard() {
  m_textStatus.SetWindowText("Extracting Backup Files from SD Card.");
  m_textStatus.ShowWindow(SW_SHOW);
  m_card.BuildCrcTable();
  cardlark::ClearSourceFailure();
  m_card.OpenDevice();
  if (m_card.m_hDevice == INVALID_HANDLE_VALUE) {
    // Nothing can be exported from a card that does not open: say so rather
    // than end as if the run had succeeded.
    const std::optional<cardlark::SourceFailure> noted = cardlark::LastSourceFailure();
    const std::string reason = noted ? noted->reason : cardlark::LastFailureReason();
    CString text;
    text.Format("Unable to open Drive: %s\n%s", m_card.m_szDevicePath, reason.c_str());
    FailRun(text);
    return;
  }
  m_card.m_bToFolder = m_bToFolder;
  m_card.m_strFolder = m_strFolder;
  m_card.m_bOverwrite = m_bOverwrite;
  m_progressFiles.SetPos(0);
  m_progressFiles.SetStep(1);
  m_textFiles.ShowWindow(SW_SHOW);
  m_progressFiles.ShowWindow(SW_SHOW);
  m_textStatus.ShowWindow(SW_SHOW);
  m_progressJob.ShowWindow(SW_SHOW);
  m_nState = 2001;
  PauseRun();
}

// State 2001.
void CExtractDlg::LocateCard() {
  if (m_card.LocateBackup() != kCardSuccess) {
    CString text;
    text.Format("Unable to locate the Backup on Drive: %s", m_card.m_szDevicePath);
    FailRun(text);
    return;
  }
  m_nNextSel = m_pListCtrl->GetNextItem(-1, LVNI_SELECTED) + 1;
  m_progressFiles.SetRange(0, static_cast<short>(m_pListCtrl->GetSelectedCount()));
  StartRunProgress();
  m_nState = 2002;
  ContinueRun();
}

// State 2002.
void CExtractDlg::BeginCardJob() {
  const int item = TakeNextSelected();
  m_pJob = JobAt(item);
  if (m_pJob == nullptr) {
    m_nState = 2004;
    ContinueRun();
    return;
  }
  StartJobProgress();
  m_cbDone = 0;
  m_progressJob.SetRange32(0, static_cast<int>(m_pJob->cbSize));
  SetJobBarPos(0);
  m_card.m_dwCursor = m_pJob->dwStartSector;
  static_cast<void>(m_card.BeginJobExport());
  if (m_card.m_hStenoFile == INVALID_HANDLE_VALUE) {
    // The cursor did not stand on a job's start record: this moves the export
    // to the start record of the job before it.
    static_cast<void>(m_card.EndJobExport());
    static_cast<void>(m_card.BeginJobExport());
  }
  m_progressJob.SetPos(0);
  if (!CheckCardOutput()) return;
  if (m_card.m_hStenoFile != INVALID_HANDLE_VALUE && m_card.ExportRenamed())
    m_renamedJobs.push_back({item, CString(m_pJob->szName), m_card.m_strExportName});
  m_nState = 2003;
  ContinueRun();
}

// State 2003: one card record per step.
void CExtractDlg::CopyCardRecord() {
  if (m_card.ExportNextRecord() != kCardSuccess) {
    m_nState = 2004;
  } else {
    m_cbDone += 512;
    SetJobBarPos(m_cbDone);
  }
  if (!CheckCardOutput()) return;
  ContinueRun();
}

// State 2004.
void CExtractDlg::EndCardJob() {
  if (m_pJob != nullptr) static_cast<void>(m_card.EndJobExport());
  if (!CheckCardOutput()) return;
  m_nState = m_nNextSel == 0 ? 2010 : 2002;
  m_progressFiles.StepIt();
  ContinueRun();
}

// State 2010.
void CExtractDlg::EndCard() {
  m_card.CloseDevice();
  PostMessage(WM_COMMAND, IDOK, 0);
}

bool CExtractDlg::CheckCardOutput() {
  const auto& failure = m_card.m_outputFailure;
  if (!failure.failed) return true;
  CString text;
  text.Format(failure.format, failure.path.GetString(), failure.reason.c_str());
  FailRun(text);
  return false;
}
