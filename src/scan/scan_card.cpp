#include <algorithm>
#include <cstring>

#include "res/resource.h"
#include "scan/readstenobak.h"

// ---- Backup card ------------------------------------------------------------------------

void CReadStenoBak::OpenCard() {
  ShowStatus("Searching for Backup Files on SD Card.");
  m_card.BuildCrcTable();
  m_card.OpenDevice();
  m_nState = 2001;
  PauseScan(250);
}

void CReadStenoBak::LocateCardBackup() {
  if (m_card.LocateBackup() != 0) {
    m_nState = 2003;
    ContinueScan();
    return;
  }
  m_card.m_dwCursor = m_card.m_dwWritePos;
  m_card.m_dwJobLength = 0;
  m_nJobNumber = 0;
  m_dwPrevCursor = 0xFFFFFFFFu;
  m_nCursorRises = 0;
  m_nCardSteps = 0;
  SetProgressRange(1000);
  SetProgressPos(0);
  m_nState = 2002;
  ContinueScan();
}

void CReadStenoBak::TakeCardJob() {
  const DWORD c = m_card.m_dwCursor;
  if (c > m_dwPrevCursor) m_nCursorRises += 1;
  m_dwPrevCursor = c;
  if (m_nCursorRises >= 2 || m_nCardSteps > m_card.m_dwRecordCount) {
    m_nState = 2003;
    ContinueScan();
    return;
  }
  m_nCardSteps += 1;
  std::memset(m_szCardJobName, 0, sizeof m_szCardJobName);
  m_cbCardJob = m_card.m_dwJobLength * 512;
  int r = m_card.ScanJobBackward(m_szCardJobName);
  if (m_szCardJobName[0] == '\0') {
    // The cursor did not stand on a job's start: the first call found the
    // length of the job before it, which the second call names.
    m_cbCardJob = m_card.m_dwJobLength * 512;
    r = m_card.ScanJobBackward(m_szCardJobName);
  }
  if (r != 0 && r != -4) {
    m_nState = 2003;
    ContinueScan();
    return;
  }
  BackupJob* job = AppendJob();
  // A card job name has at most 15 characters; the field keeps 19 and the end.
  std::snprintf(job->szName, sizeof job->szName, "%.19s", m_szCardJobName);
  // The time word the name comes from; the printed list dates the job by it.
  if (m_szCardJobName[0] != '\0') job->tTime = m_card.m_tJobTime;
  m_nJobNumber += 1;
  job->bMissingMarker = 0;
  job->bTimeFile = 1;
  job->dwStartSector = c;
  job->cbSize = m_cbCardJob;
  if (m_card.m_dwRecordCount != 0) {
    SetProgressPos(1000 -
                   (m_card.m_dwCursor - m_card.m_dwAreaStart) * 1000 / m_card.m_dwRecordCount);
  }
  if (r == -4) m_nState = 2003;
  ContinueScan();
}

void CReadStenoBak::CloseCard() {
  m_card.CloseDevice();
  FinishScan();
}
