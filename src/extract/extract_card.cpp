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
  const CardResult located = m_card.LocateBackup();
  if (located == kCardMediumGone) {
    FailCardMediumGone();
    return;
  }
  if (located != kCardSuccess) {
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
  m_nCurrentItem = item;
  m_strCurrentFolder.Empty();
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
  // The job is exported only from the start record the scan listed for it,
  // and only when that record still says it starts this job.
  const CardResult r =
      m_card.BeginListedJobExport(m_pJob->dwStartSector, m_pJob->tTime, m_pJob->bDamaged);
  m_progressJob.SetPos(0);
  if (r == kCardMediumGone) {
    FailCardMediumGone();
    return;
  }
  if (!CheckCardOutput()) return;
  if (r != kCardSuccess) {
    // Another card in the reader, or one that reads differently now: nothing
    // of this job is written, and the next selected job is tried.
    CString text;
    text.Format(
        "The card in drive %c: has changed since it was read: job %s was not written. Read the "
        "card again.",
        'A' + m_card.m_nSourceDrive, m_pJob->szName);
    AfxMessageBox(text, MB_ICONEXCLAMATION);
    m_pJob = nullptr;
    m_nState = m_nNextSel == 0 ? 2010 : 2002;
    m_progressFiles.StepIt();
    ContinueRun();
    return;
  }
  if (m_card.m_hStenoFile != INVALID_HANDLE_VALUE) {
    // The month folder: the steno file's path without its name.
    const CString& path = m_card.m_strStenoPath;
    m_strCurrentFolder = path.Left(path.ReverseFind('\\'));
  }
  if (m_card.m_hStenoFile != INVALID_HANDLE_VALUE && m_card.ExportRenamed())
    m_renamedJobs.push_back({item, CString(m_pJob->szName), m_card.m_strExportName});
  m_nState = 2003;
  ContinueRun();
}

// State 2003: one card record per step.
void CExtractDlg::CopyCardRecord() {
  const CardResult r = m_card.ExportNextRecord();
  if (r == kCardMediumGone) {
    // The job keeps what was passed on before the loss, with its headers.
    static_cast<void>(m_card.FinishJobExport());
    if (!CheckCardOutput()) return;
    FailCardMediumGone();
    return;
  }
  if (r != kCardSuccess) {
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
  // A job cut by a record that could not be read is marked in the catalogue.
  if (m_pJob != nullptr && m_card.FinishJobExport() == kCardJobDamaged) m_pJob->bDamaged = true;
  if (!CheckCardOutput()) return;
  if (m_pJob != nullptr && !m_strCurrentFolder.IsEmpty())
    m_writtenJobs.push_back({m_nCurrentItem, m_strCurrentFolder});
  m_nState = m_nNextSel == 0 ? 2010 : 2002;
  m_progressFiles.StepIt();
  ContinueRun();
}

// State 2010.
void CExtractDlg::EndCard() {
  m_card.CloseDevice();
  PostMessage(WM_COMMAND, IDOK, 0);
}

void CExtractDlg::FailCardMediumGone() {
  CString text;
  text.Format("Unable to read Drive: %s\n%s", m_card.m_szDevicePath,
              m_card.MediumGoneReason().c_str());
  m_card.CloseDevice();
  FailRun(text);
}

bool CExtractDlg::CheckCardOutput() {
  const auto& failure = m_card.m_outputFailure;
  if (!failure.failed) return true;
  CString text;
  text.Format(failure.format, failure.path.GetString(), failure.reason.c_str());
  FailRun(text);
  return false;
}
