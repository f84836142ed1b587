// The Extracting dialog's step protocol, its selection and progress display,
// and the end of a run.
#include "extract/extract_dlg.h"

#include "extract/extract_failure.h"
#include "extract/job_progress.h"
#include "framework/backend.h"
#include "res/resource.h"

// clang-format off
BEGIN_MESSAGE_MAP(CExtractDlg, CDialog)
  ON_WM_TIMER()
  ON_WM_DESTROY()
  ON_MESSAGE(WM_EXTRACTSTEP, OnExtractStep)
END_MESSAGE_MAP()
// clang-format on

CExtractDlg::CExtractDlg(CWnd* pParent) : CDialog(IDD_EXTRACTING, pParent) {}

// A repeat of the release in OnDestroy finds the handle already invalid and the buffers already
// empty, so both may run.
CExtractDlg::~CExtractDlg() { ReleaseRunResources(); }

void CExtractDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_TEXT_FILES, m_textFiles);
  DDX_Control(pDX, IDC_TEXT_STATUS, m_textStatus);
  DDX_Control(pDX, IDC_PROGRESS_FILES, m_progressFiles);
  DDX_Control(pDX, IDC_PROGRESS, m_progressJob);
}

BOOL CExtractDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_nState = 0;
  m_bJobBarPending = false;
  m_tFileTime = 0;
  m_unreadableSectors.clear();
  m_renamedJobs.clear();
  m_writtenJobs.clear();
  m_combinedItems.clear();
  m_pStrokeBuf.reset();
  m_pTimeBuf.reset();
  m_pReadBuf.reset();
  m_cbLoaded = 0;
  // JobAt recognises its list only by the head pointer, so a cursor kept from an earlier run could
  // point into a list since rebuilt at the same address.
  m_pJobCursor = nullptr;
  m_pOutputScope = std::make_unique<cardlark::OutputFolderScope>(OutputRoot().str());
  // Only "Cancel" shows until the work begins.
  m_progressFiles.ShowWindow(SW_HIDE);
  m_textFiles.ShowWindow(SW_HIDE);
  m_progressJob.ShowWindow(SW_HIDE);
  m_textStatus.ShowWindow(SW_HIDE);
  // Posted rather than called, so the first step runs from the message loop, after this method has
  // returned.
  PostMessage(WM_EXTRACTSTEP, 0, 0);
  return TRUE;
}

void CExtractDlg::OnTimer(UINT_PTR nIDEvent) {
  // A Windows timer repeats until killed; without this, a further step would be posted every
  // second.
  KillTimer(EXTRACT_TIMER);
  PostMessage(WM_EXTRACTSTEP, 0, 0);
  CDialog::OnTimer(nIDEvent);
}

void CExtractDlg::OnDestroy() {
  // "Cancel" ends the run between two steps: the source and the buffers go,
  // and the files of the job in progress keep what reached them: whole
  // buffer loads of a diskette-layout pair; a card job's files with headers
  // that count what they hold.
  m_card.FinishStoppedExport();
  // Comes after FinishStoppedExport because it may close the card device.
  ReleaseRunResources();
  m_pOutputScope.reset();
  CDialog::OnDestroy();
}

// One step: a unit of the current state, repeated while the state stays a
// copying one and the work slice has room, then the next step is posted.
// States, files and bars come out as with one unit per step; Cancel is taken
// between two steps.
LRESULT CExtractDlg::OnExtractStep(WPARAM, LPARAM) {
  cardlark::WorkSlice slice;
  const int state = m_nState;
  m_bInStep = true;
  for (;;) {
    // Cleared before each unit: a unit that ends with a timer or a close leaves it false, and the
    // loop stops without posting a step.
    m_bNextStepWanted = false;
    try {
      RunStep();
    } catch (const cardlark::ExtractFailure& failure) {
      m_bNextStepWanted = false;
      m_bInStep = false;
      FailRun(failure.text);
      return 0;
    }
    if (!m_bNextStepWanted) break;
    // A change of state ends the slice, so a unit that moves from 101 to 102 leaves 102 to the
    // next message. TakeAnother comes last and is asked only when the other conditions allow
    // another unit.
    if (m_nState != state || !CopiesInSlices(state) || !::IsWindow(m_hWnd) ||
        !slice.TakeAnother()) {
      m_bInStep = false;
      ShowPendingJobBar();
      PostMessage(WM_EXTRACTSTEP, 0, 0);
      return 0;
    }
  }
  m_bInStep = false;
  ShowPendingJobBar();
  return 0;
}

// SetJobBarPos asks this too: in the states listed here, bar moves are held back until the slice
// ends. A new copying state missing from the list would do one unit per message and redraw for
// each.
bool CExtractDlg::CopiesInSlices(int state) {
  switch (state) {
    case 101:   // a job's blocks
    case 202:   // the same, all in one
    case 1101:  // a raw volume job's first run
    case 1103:  // its continuation
    case 1202:
    case 1204:
    case 2003:  // a card job's records
      return true;
    default:
      return false;
  }
}

// Runs one unit of m_nState. The next state must be set before ContinueRun or PauseRun, as the
// following step knows only m_nState. The 100 and 1100 series open and finish a pair per job; the
// 200 and 1200 series open one pair, loop over the jobs and finish it once.
void CExtractDlg::RunStep() {
  switch (m_nState) {
    case 0:
      if (GetSourceKind() == SourceKind::Card) {
        m_nState = 2000;
        ContinueRun();
      } else {
        CheckMedia();
      }
      break;
    case 1:
      MeasureDisk();
      break;
    case 2:
      CheckSpace();
      break;
    case 3:
      CheckTextFolder();
      break;
    case 4:
      FindSetNumber();
      break;
    case 5:
      OpenBackupFile();
      break;
    case 100: {
      const int index = TakeNextSelected();
      m_nCurrentItem = index;
      // The open has already reported its failure, so this case asks for no further step.
      if (!OpenJobOutput(index)) return;
      // On false the state has already been moved to the job's end, so the step continues either
      // way.
      if (BeginFileJob(index, false)) m_nState = 101;
      ContinueRun();
      break;
    }
    case 101:
      CopyFileBlock(102);
      break;
    case 102:
      FinishOutputPair();
      // Reached only if FinishOutputPair did not throw, so a job whose files failed to close is
      // not listed as written.
      m_writtenJobs.push_back({m_nCurrentItem, DestinationBase()});
      StepFilesRead();
      // TakeNextSelected moved m_nNextSel on when this job began, so 0 means that the job just
      // finished was the last.
      if (m_nNextSel != 0) {
        m_nState = 100;
        ContinueRun();
      } else {
        CloseBackupFile();
        m_nState = 900;
        PauseRun();
      }
      break;
    case 200:
      if (!OpenCombinedOutput()) return;
      m_nState = 201;
      ContinueRun();
      break;
    case 201:
      m_nCurrentItem = TakeNextSelected();
      m_combinedItems.push_back(m_nCurrentItem);
      if (BeginFileJob(m_nCurrentItem, true)) m_nState = 202;
      ContinueRun();
      break;
    case 202:
      CopyFileBlock(203);
      break;
    case 203:
      StepFilesRead();
      // The shared pair stays open between jobs; only 204 finishes it.
      m_nState = m_nNextSel != 0 ? 201 : 204;
      ContinueRun();
      break;
    case 204:
      CloseBackupFile();
      FinishOutputPair();
      // The jobs count as written only once the shared pair is closed. An error in the third job
      // therefore leaves none of them listed, though two were copied.
      for (const int item : m_combinedItems) m_writtenJobs.push_back({item, DestinationBase()});
      m_nState = 900;
      PauseRun();
      break;
    case 900:
      m_pReadBuf.reset();
      m_cbLoaded = 0;
      m_pStrokeBuf.reset();
      m_pTimeBuf.reset();
      CloseRun();
      break;
    case 1000:
      OpenRawVolume();
      break;
    case 1100: {
      const int index = TakeNextSelected();
      m_nCurrentItem = index;
      if (!OpenJobOutput(index)) return;
      if (BeginVolumeJob(index, false)) m_nState = 1101;
      ContinueRun();
      break;
    }
    case 1101:
      // The two arguments are the states to enter for a continuation and for the job's end.
      // Passing them in lets states 1202 to 1204 use the same copying methods with their own
      // successors.
      CopyFirstRun(1102, 1110);
      break;
    case 1102:
      MoveToContinuation(1103, 1110);
      break;
    case 1103:
      CopyContinuation(1110);
      break;
    case 1110:
      FinishOutputPair();
      m_writtenJobs.push_back({m_nCurrentItem, DestinationBase()});
      StepFilesRead();
      if (m_nNextSel != 0) {
        m_nState = 1100;
        ContinueRun();
      } else {
        CloseRawVolume();
        m_nState = 900;
        PauseRun();
      }
      break;
    case 1200:
      if (!OpenCombinedOutput()) return;
      m_nState = 1201;
      ContinueRun();
      break;
    case 1201:
      m_nCurrentItem = TakeNextSelected();
      m_combinedItems.push_back(m_nCurrentItem);
      if (BeginVolumeJob(m_nCurrentItem, true)) m_nState = 1202;
      ContinueRun();
      break;
    case 1202:
      CopyFirstRun(1203, 1205);
      break;
    case 1203:
      MoveToContinuation(1204, 1205);
      break;
    case 1204:
      CopyContinuation(1205);
      break;
    case 1205:
      StepFilesRead();
      m_nState = m_nNextSel != 0 ? 1201 : 1206;
      ContinueRun();
      break;
    case 1206:
      CloseRawVolume();
      FinishOutputPair();
      for (const int item : m_combinedItems) m_writtenJobs.push_back({item, DestinationBase()});
      m_nState = 900;
      PauseRun();
      break;
    case 2000:
      StartCard();
      break;
    case 2001:
      LocateCard();
      break;
    case 2002:
      BeginCardJob();
      break;
    case 2003:
      CopyCardRecord();
      break;
    case 2004:
      EndCardJob();
      break;
    case 2010:
      EndCard();
      break;
    default:
      // An unknown state closes the dialog instead of leaving it open with no step to come.
      CloseRun();
      break;
  }
}

// ---- How a step ends -----------------------------------------------------------------

void CExtractDlg::ContinueRun() {
  // Within a step only the flag is set, because OnExtractStep posts the message itself. Posting
  // here as well would start a second chain of steps beside the first.
  if (m_bInStep) {
    m_bNextStepWanted = true;
  } else {
    PostMessage(WM_EXTRACTSTEP, 0, 0);
  }
}

// Leaves m_bNextStepWanted alone, so the next step comes from OnTimer and not from OnExtractStep.
void CExtractDlg::PauseRun() { SetTimer(EXTRACT_TIMER, 1000, nullptr); }

// Posted, so the running step returns before the dialog handles the close.
void CExtractDlg::CloseRun() { PostMessage(WM_CLOSE, 0, 0); }

void CExtractDlg::FailRun(const CString& text) {
  // The bar shows where the run stopped before the message does.
  ShowPendingJobBar();
  // Done before the box, which waits for the user, so that no source or output file is held open
  // meanwhile.
  ReleaseRunResources();
  AfxMessageBox(text, MB_ICONERROR);
  CloseRun();
}

void CExtractDlg::PromptRetry(const CString& text, int retryState) {
  ShowPendingJobBar();
  if (AfxMessageBox(text, MB_ICONQUESTION | MB_OKCANCEL) == IDOK) {
    m_nState = retryState;
    ContinueRun();
  } else {
    CloseRun();
  }
}

// May run several times for one run: from FailRun, OnDestroy and the destructor. Each part is
// therefore tested first or left in its empty state.
void CExtractDlg::ReleaseRunResources() {
  if (m_fileSource.IsOpen()) m_fileSource.Abort();
  if (m_hDrive != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hDrive);
    m_hDrive = INVALID_HANDLE_VALUE;
  }
  m_pReadBuf.reset();
  m_cbLoaded = 0;
  m_pStrokeBuf.reset();
  m_pTimeBuf.reset();
  // The counts are offsets into the buffers just freed, so they must go back to 0 with them.
  m_cbStrokeBuf = 0;
  m_cbTimeBuf = 0;
  // Closed with what they hold: whole buffer loads, no closing byte.
  m_fileStrokes.Abort();
  m_fileTimes.Abort();
  if (m_card.m_hDevice != INVALID_HANDLE_VALUE || m_card.m_pRecordBuf) m_card.CloseDevice();
}

// ---- Selection and progress -------------------------------------------------------------

void CExtractDlg::StartFilesRead() {
  m_nNextSel = m_pListCtrl->GetNextItem(-1, LVNI_SELECTED) + 1;
  m_progressFiles.SetRange(0, static_cast<short>(m_pListCtrl->GetSelectedCount()));
  m_progressFiles.SetPos(0);
  m_progressFiles.SetStep(1);
  StartRunProgress();
  m_textFiles.ShowWindow(SW_SHOW);
  m_progressFiles.ShowWindow(SW_SHOW);
}

int CExtractDlg::TakeNextSelected() {
  // Call only while m_nNextSel is not 0: at 0 this gives -1, and the search would start again at
  // the first selected row. With rows 2 and 5 selected, m_nNextSel runs 3, 6, 0 and the calls
  // return 2 and 5.
  const int index = m_nNextSel - 1;
  m_nNextSel = m_pListCtrl->GetNextItem(index, LVNI_SELECTED) + 1;
  return index;
}

// Row n of the list control must be record n of the job list. With the cursor at 40, asking for 43
// takes three links; asking for a row before the cursor walks from the head again.
BackupJob* CExtractDlg::JobAt(int index) const {
  if (index < 0) return nullptr;
  BackupJob* job = m_pJobList;
  int at = 0;
  if (m_pJobCursor != nullptr && m_pJobCursorList == m_pJobList && m_nJobCursorIndex <= index) {
    job = m_pJobCursor;
    at = m_nJobCursorIndex;
  }
  for (; at < index && job != nullptr; ++at) job = job->pNext;
  // A row past the list's end returns null and leaves the cursor on its last good record.
  if (job != nullptr) {
    m_pJobCursorList = m_pJobList;
    m_pJobCursor = job;
    m_nJobCursorIndex = index;
  }
  return job;
}

bool CExtractDlg::BeginJobCommon(int index, bool keepFirstTime) {
  m_pJob = JobAt(index);
  if (m_pJob == nullptr) {
    // A selected row without its record: nothing to read for it.
    const bool rawVolume = GetSourceKind() == SourceKind::RawVolume;
    // The job's end state depends on the layout: 1110 or 102 closes the job's own pair, while 1205
    // or 203 leaves the shared pair open for the next job.
    m_nState = rawVolume ? (m_bAllInOne ? 1205 : 1110) : (m_bAllInOne ? 203 : 102);
    return false;
  }
  StartJobProgress();
  // Zero means no time taken yet. For jobs timed 100 and 200, keepFirstTime leaves 100; without it
  // the second job sets 200.
  if (!keepFirstTime || m_tFileTime == 0) m_tFileTime = m_pJob->tTime;
  return true;
}

// Needs m_pJob, so it may follow only a BeginJobCommon that returned true.
void CExtractDlg::StartJobBar() {
  m_progressJob.SetRange32(0, static_cast<int>(m_pJob->cbSize));
  m_progressJob.SetPos(0);
  m_progressJob.ShowWindow(SW_SHOW);
  ShowJobStatus();
  m_textStatus.ShowWindow(SW_SHOW);
}

void CExtractDlg::SetJobBarPos(DWORD pos) {
  // Kept current even while the bar is held back, because StartJobProgress adds it to the run's
  // total.
  m_cbJobPos = pos;
  if (m_bInStep && CopiesInSlices(m_nState)) {
    m_bJobBarPending = true;
    return;
  }
  // A unit that has already moved to a state outside the copying ones gets here, and its direct
  // update replaces the pending one.
  m_bJobBarPending = false;
  m_progressJob.SetPos(static_cast<int>(pos));
  ShowJobStatus();
}

void CExtractDlg::ShowPendingJobBar() {
  if (!m_bJobBarPending) return;
  m_bJobBarPending = false;
  if (!::IsWindow(m_hWnd)) return;
  m_progressJob.SetPos(static_cast<int>(m_cbJobPos));
  ShowJobStatus();
}

void CExtractDlg::StartRunProgress() {
  m_nJobCount = static_cast<int>(m_pListCtrl->GetSelectedCount());
  m_nJobNumber = 0;
  m_cbRunBefore = 0;
  m_cbJobPos = 0;
  m_tRunStart = m_clock();
  m_strStatusShown.Empty();
  m_statusFigures.reset();
  m_strStatusName.clear();
}

void CExtractDlg::StartJobProgress() {
  ++m_nJobNumber;
  // Adds the position the previous job reached, not its listed size. After jobs that stopped at
  // 300 and 500, the third starts with 800 behind it.
  m_cbRunBefore += m_cbJobPos;
  m_cbJobPos = 0;
}

void CExtractDlg::ShowJobStatus() {
  if (m_pJob == nullptr) return;
  cardlark::JobProgress p;
  p.job = m_nJobNumber;
  p.jobCount = m_nJobCount;
  p.jobDone = m_cbJobPos;
  p.jobSize = m_pJob->cbSize;
  p.runDone = m_cbRunBefore + m_cbJobPos;
  const std::uint64_t now = m_clock();
  // The difference is unsigned, so a clock not past the start must give 0 rather than wrap to a
  // huge time.
  p.runMicroseconds = now > m_tRunStart ? now - m_tRunStart : 0;
  // The bar moves far more often than the text changes (once per card record
  // or block): the line is made only when one of its figures has changed.
  const cardlark::JobStatusFigures figures = cardlark::StatusFigures(p);
  // The figures are empty after StartRunProgress and so match nothing, which makes the first call
  // of a run build its line.
  if (m_statusFigures == figures && m_strStatusName == m_pJob->szName) return;
  m_statusFigures = figures;
  m_strStatusName = m_pJob->szName;
  const CString text(cardlark::JobStatusText(figures, m_strStatusName).c_str());
  if (text == m_strStatusShown) return;
  m_strStatusShown = text;
  m_textStatus.SetWindowText(text);
}

// Also called for a row without a record, so the bar still reaches the number of selected rows.
void CExtractDlg::StepFilesRead() { m_progressFiles.StepIt(); }
