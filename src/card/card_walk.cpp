// The backward job walk of the scan: from the write position, each step names
// the job whose start record is at the cursor and steps to the start of the
// job before it.
#include <cstdio>
#include <cstring>

#include "card/readquarnobackupsdcard.h"

using namespace cardlark::card;
using cardlark::ReadLe32;

CardResult CReadQuarnoBackupSDCard::StepBackward(bool bScan) {
  if (!m_pRecordBuf) return kCardNothingBeforeCursor;
  BYTE* rec = m_pRecordBuf.get();
  const DWORD dwOld = m_dwCursor;
  DWORD p = 0;
  bool bByWrap = false;
  if (dwOld > m_dwAreaStart) {
    p = dwOld - 1;
  } else if (m_bWrapped) {
    m_bWrapped = 0;
    p = m_dwAreaStart + m_dwRecordCount - 1;
    bByWrap = true;
  } else {
    return kCardNothingBeforeCursor;
  }
  m_dwCursor = p;

  ReadIntoRecordBuf(p);
  if (!RecordIsValid(rec) || (RecordWord0(rec) & kRecordSectorMask) != p) return kCardBrokenChain;
  const bool bPhaseP = RecordPhase(rec);
  const DWORD b = RecordBackLink(rec);
  DWORD s = 0;
  if (!JobStartSector(m_dwAreaStart, m_dwRecordCount, p, b, &s) || s == dwOld) {
    // A back-link that leaves the area, or leads back to the record the step
    // began from (a link of the record count - 1), names no job before the
    // cursor: a walk that took it would step in place for ever. Nothing
    // reachable lies before the cursor, which stays where it was.
    m_dwCursor = dwOld;
    return kCardNothingBeforeCursor;
  }
  m_dwCursor = s;
  m_dwJobLength = b;
  if (!bScan) return kCardSuccess;

  if (!bByWrap && b == 0) m_dwJobLength = 1;
  ReadIntoRecordBuf(s);
  if (RecordPhase(rec) == bPhaseP) return kCardSuccess;
  // A start record of the other pass lies after p only when the job runs across
  // the end of the area; before p it was overwritten by a later pass.
  return s >= p ? kCardSuccess : kCardOldestJobReached;
}

CardResult CReadQuarnoBackupSDCard::ScanJobBackward(char* szName) {
  if (m_nLastError != kCardSuccess) return m_nLastError;
  if (!m_pRecordBuf) return kCardNothingBeforeCursor;
  BYTE* rec = m_pRecordBuf.get();
  // The previous call's last read was usually this very record.
  if (m_dwRecordBufSector != m_dwCursor) ReadIntoRecordBuf(m_dwCursor);
  if (RecordIsJobStart(rec)) {
    if (m_dwCursor == m_dwFirstJob) return kCardBackAtFirstJob;
    if (m_dwFirstJob == 0) m_dwFirstJob = m_dwCursor;
    m_tJobTime = ReadLe32(rec + kRecordTimeOffset);
    const CardDateTime t = BreakDownCardTime(m_tJobTime);
    std::snprintf(szName, 16, "%4.4d%2.2d%2.2d-%2.2d%2.2d%2.2d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
  }
  CardResult nResult = StepBackward(true);
  if (nResult == kCardNothingBeforeCursor && szName[0] != '\0') nResult = kCardOldestJobReached;
  return nResult;
}

void CReadQuarnoBackupSDCard::BeginJobWalk() {
  m_dwCursor = m_dwWritePos;
  m_dwJobLength = 0;
  m_dwPrevCursor = 0xFFFFFFFFu;
  m_nCursorRises = 0;
  m_nWalkSteps = 0;
}

CardResult CReadQuarnoBackupSDCard::TakeNextWalkJob(CardWalkJob* pJob) {
  const DWORD c = m_dwCursor;
  if (c > m_dwPrevCursor) m_nCursorRises += 1;
  m_dwPrevCursor = c;
  if (m_nCursorRises >= 2 || m_nWalkSteps > m_dwRecordCount) return kCardWalkWentRound;
  m_nWalkSteps += 1;
  std::memset(pJob->szName, 0, sizeof pJob->szName);
  pJob->dwStartRecord = c;
  pJob->tJobTime = 0;
  // The size is the length the walk found before the call that names the job.
  pJob->cbSize = m_dwJobLength * kSectorSize;
  CardResult nResult = ScanJobBackward(pJob->szName);
  if (pJob->szName[0] == '\0') {
    pJob->cbSize = m_dwJobLength * kSectorSize;
    nResult = ScanJobBackward(pJob->szName);
  }
  if (pJob->szName[0] != '\0') pJob->tJobTime = m_tJobTime;
  return nResult;
}
