#include "scan/readstenobak.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/backend.h"
#include "res/resource.h"

using cardlark::kJobMarker;
using cardlark::kSectorBytes;
using cardlark::SectorWord;

BEGIN_MESSAGE_MAP(CReadStenoBak, CDialog)
ON_WM_TIMER()
ON_WM_DESTROY()
ON_MESSAGE(WM_SCANSTEP, OnScanStep)
END_MESSAGE_MAP()

CReadStenoBak::CReadStenoBak(CWnd* pParent) : CDialog(IDD_READING, pParent) {}

CReadStenoBak::~CReadStenoBak() { ReleaseScanResources(); }

INT_PTR CReadStenoBak::DoModal() {
  const INT_PTR result = CDialog::DoModal();
  if (result != IDOK) {
    // Nobody takes the list of a scan that did not finish.
    cardlark::FreeBackupJobs(m_pJobList);
    m_pLastJob = nullptr;
  }
  return result;
}

void CReadStenoBak::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PROGRESS, m_progress);
  DDX_Control(pDX, IDC_STATUS, m_status);
}

BOOL CReadStenoBak::OnInitDialog() {
  CDialog::OnInitDialog();
  GetTimeZoneInformation(&m_tzi);
  m_pJobList = nullptr;
  m_pLastJob = nullptr;
  m_pZeroSector.reset();
  m_pWindow.reset();
  m_nUnreadableSectors = 0;
  m_nState = 0;
  SetTimer(1, 50, nullptr);
  return TRUE;
}

void CReadStenoBak::OnTimer(UINT_PTR nIDEvent) {
  KillTimer(1);
  PostMessage(WM_SCANSTEP, 0, 0);
  CDialog::OnTimer(nIDEvent);
}

void CReadStenoBak::OnDestroy() {
  ReleaseScanResources();
  CDialog::OnDestroy();
}

// One step: a unit of the current state, repeated while the state stays a
// searching one and the work slice has room, then the next step is posted.
LRESULT CReadStenoBak::OnScanStep(WPARAM, LPARAM) {
  cardlark::WorkSlice slice;
  const int state = m_nState;
  m_bInStep = true;
  for (;;) {
    m_bNextStepWanted = false;
    try {
      RunStep();
    } catch (const CFileException& e) {
      // A backup file that fails while it is read: tell the operator and end
      // the scan, rather than leave the dialog waiting for a step that never
      // comes.
      m_bInStep = false;
      e.ReportError(MB_ICONERROR);
      PostMessage(WM_CLOSE, 0, 0);
      return 0;
    }
    if (!m_bNextStepWanted) break;
    if (m_nState != state || !ScansInSlices(state) || !::IsWindow(m_hWnd) || !slice.TakeAnother()) {
      m_bInStep = false;
      PostMessage(WM_SCANSTEP, 0, 0);
      return 0;
    }
  }
  m_bInStep = false;
  return 0;
}

bool CReadStenoBak::ScansInSlices(int state) {
  switch (state) {
    case 4:   // a backup file: the next job's start
    case 5:   // its records
    case 20:  // the end of the data, searched forward
    case 21:
    case 1001:  // a raw volume: the next area or stray job
    case 1003:  // an area's next job
    case 1004:  // its records
    case 1006:  // its continuation
    case 1101:  // a stray job's records
    case 2002:  // a card's next job
      return true;
    default:
      return false;
  }
}

void CReadStenoBak::RunStep() {
  switch (m_nState) {
    case 0:
      switch (GetSourceKind()) {
        case SourceKind::Card:
          m_nState = 2000;
          ContinueScan();
          break;
        case SourceKind::RawVolume:
          m_nState = 1000;
          ContinueScan();
          break;
        case SourceKind::BackupFile:
          OpenBackupFile();
          break;
      }
      break;
    case 1:
      TestForHeader();
      break;
    case 2:
      SearchEofBackward();
      break;
    case 3:
      StartJobSearch();
      break;
    case 4:
      SearchNextJob();
      break;
    case 5:
      FollowJobRecords();
      break;
    case 10:
      m_nState = 11;
      PauseScan(1000);
      break;
    case 11:
      m_file.Close();
      m_pZeroSector.reset();
      m_pWindow.reset();
      FinishScan();
      break;
    case 20:
    case 21:
      SearchEofForward();
      break;
    case 800:
      ReportMissingBeginning();
      break;
    case 1000:
      OpenVolume();
      break;
    case 1001:
      SearchVolume();
      break;
    case 1002:
      EnterArea();
      break;
    case 1003:
      SearchAreaJob();
      break;
    case 1004:
      FollowAreaJob();
      break;
    case 1005:
      WrapToDataStart();
      break;
    case 1006:
      FollowContinuation();
      break;
    case 1020:
      CloseVolume();
      break;
    case 1100:
      TakeStrayJob();
      break;
    case 1101:
      FollowStrayJob();
      break;
    case 2000:
      OpenCard();
      break;
    case 2001:
      LocateCardBackup();
      break;
    case 2002:
      TakeCardJob();
      break;
    case 2003:
      CloseCard();
      break;
    default:
      break;  // nothing to do, and no step follows
  }
}

// ---- How a step ends -----------------------------------------------------------------

void CReadStenoBak::ContinueScan() {
  if (m_bInStep) {
    m_bNextStepWanted = true;
  } else {
    PostMessage(WM_SCANSTEP, 0, 0);
  }
}

void CReadStenoBak::PauseScan(UINT ms) { SetTimer(1, ms, nullptr); }

void CReadStenoBak::FinishScan() { PostMessage(WM_COMMAND, IDOK, 0); }

void CReadStenoBak::FailScan(const CString& text) {
  AfxMessageBox(text, MB_ICONERROR);
  PostMessage(WM_CLOSE, 0, 0);
}

void CReadStenoBak::ShowStatus(const CString& text) {
  m_status.SetWindowText(text);
  m_status.ShowWindow(SW_SHOW);
}

void CReadStenoBak::SetProgressRange(ULONGLONG upper) {
  // The bar's range is a signed 32-bit number: a backup file of 2 GiB or more
  // (up to 64-bit sizes) would give it a negative upper end and the bar would
  // never move. Such a range is halved until it fits, and every position with
  // it.
  m_nProgressShift = 0;
  while ((upper >> m_nProgressShift) > 0x7FFFFFFFu) ++m_nProgressShift;
  m_progress.SendMessage(PBM_SETRANGE32, 0,
                         static_cast<LPARAM>(static_cast<int>(upper >> m_nProgressShift)));
  m_progress.ShowWindow(SW_SHOW);
}

void CReadStenoBak::SetProgressPos(ULONGLONG pos) {
  // Positions are sent per sector or record; an unchanged one changes nothing.
  if (pos == m_dwLastProgressPos) return;
  m_dwLastProgressPos = pos;
  m_progress.SendMessage(PBM_SETPOS, static_cast<WPARAM>(static_cast<int>(pos >> m_nProgressShift)),
                         0);
}

BackupJob* CReadStenoBak::AppendJob() {
  BackupJob* job = cardlark::NewBackupJob();
  cardlark::AppendBackupJob(m_pJobList, m_pLastJob, job);
  return job;
}

// The fields every backup-file and raw-volume job takes from its start sector.
void CReadStenoBak::TakeVoskJob(const BYTE* sector, BackupJob* job) {
  cardlark::FormatVoskJobName(job->szName, m_nJobNumber);
  m_nJobNumber += 1;
  job->tTime = cardlark::JobTimeFromLocalWord(SectorWord(sector, 4), m_tzi.Bias);
  job->bMissingMarker = (m_bMissingMarker && SectorWord(sector, 0) != kJobMarker) ? 1 : 0;
  job->bTimeFile = 1;
}

DWORD CReadStenoBak::RoundUpToSector(DWORD offset) {
  return (offset + kSectorBytes - 1) & ~(kSectorBytes - 1);
}

DWORD CReadStenoBak::UnreadableSectors() const {
  return m_nUnreadableSectors + m_card.m_nUnreadableSectors;
}

void CReadStenoBak::ReleaseScanResources() {
  // What a scan ended before its finishing state still holds.
  if (m_file.IsOpen()) m_file.Abort();
  if (m_hDrive != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hDrive);
    m_hDrive = INVALID_HANDLE_VALUE;
  }
  if (m_card.m_hDevice != INVALID_HANDLE_VALUE || m_card.m_pRecordBuf) m_card.CloseDevice();
  m_pZeroSector.reset();
  m_pWindow.reset();
}
