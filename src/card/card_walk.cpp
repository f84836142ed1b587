// The backward job walk of the scan: from the write position, each step names
// the job whose start record is at the cursor and steps to the start of the
// job before it.
#include <cstdio>
#include <cstring>

#include "card/readquarnobackupsdcard.h"

using namespace cardlark::card;
using cardlark::ReadLe32;

bool CReadQuarnoBackupSDCard::RecordBelongsAt(const BYTE* rec, DWORD sector) {
  return RecordIsValid(rec) && (RecordWord0(rec) & kRecordSectorMask) == sector;
}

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
  m_dwLinkedStart = kNoSector;

  if (ReadIntoRecordBuf(p) == kCardMediumGone) return kCardMediumGone;
  DWORD skipped = 0;
  if (!RecordBelongsAt(rec, p)) {
    if (!bScan) return kCardBrokenChain;
    // The last records of the job before are unreadable or zeroed: the
    // nearest sound record before them (a few at most, not across the area's
    // start) tells whose they are, and that job is listed as damaged.
    DWORD q = p;
    do {
      if (q == m_dwAreaStart || skipped == kStepOverRecords) return kCardBrokenChain;
      --q;
      ++skipped;
      if (ReadIntoRecordBuf(q) == kCardMediumGone) return kCardMediumGone;
    } while (!RecordBelongsAt(rec, q));
    p = q;
    m_dwCursor = p;
  }
  const bool bPhaseP = RecordPhase(rec);
  const DWORD b = RecordBackLink(rec);
  m_tLinkedTime = ReadLe32(rec + kRecordTimeOffset);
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
  m_dwJobLength = b + skipped;
  m_dwLinkedStart = s;
  m_bLinkedStepDamaged = skipped != 0;
  if (!bScan) return kCardSuccess;

  if (!bByWrap && m_dwJobLength == 0) m_dwJobLength = 1;
  if (ReadIntoRecordBuf(s) == kCardMediumGone) return kCardMediumGone;
  if (!RecordBelongsAt(rec, s)) {
    // An unreadable start record has no phase of its own. The job is taken
    // as of the pass of the record the link came from unless it would reach
    // back to the write position: there the job's start was overwritten.
    const DWORD n = m_dwRecordCount;
    const DWORD afterWrite = (p - m_dwWritePos + n) % n;
    return afterWrite > b && s != m_dwWritePos ? kCardSuccess : kCardOldestJobReached;
  }
  if (RecordPhase(rec) == bPhaseP) return kCardSuccess;
  // A start record of the other pass lies after p only when the job runs across
  // the end of the area; before p it was overwritten by a later pass.
  return s >= p ? kCardSuccess : kCardOldestJobReached;
}

CardResult CReadQuarnoBackupSDCard::ScanJobBackward(char* szName) {
  if (m_nLastError != kCardSuccess) return m_nLastError;
  if (!m_pRecordBuf) return kCardNothingBeforeCursor;
  BYTE* rec = m_pRecordBuf.get();
  m_bNamedJobDamaged = false;
  // The previous call's last read was usually this very record.
  if (m_dwRecordBufSector != m_dwCursor && ReadIntoRecordBuf(m_dwCursor) == kCardMediumGone)
    return kCardMediumGone;
  const bool bLinked = m_dwCursor == m_dwLinkedStart;
  // A back-link led here but the record cannot be read (or was zeroed): the
  // job is there all the same, named by the time word of the record the link
  // came from, and listed as damaged.
  const bool bLostStart = bLinked && !RecordBelongsAt(rec, m_dwCursor);
  if (RecordIsJobStart(rec) || bLostStart) {
    if (m_dwCursor == m_dwFirstJob) return kCardBackAtFirstJob;
    if (m_dwFirstJob == 0) m_dwFirstJob = m_dwCursor;
    m_tJobTime = bLostStart ? m_tLinkedTime : ReadLe32(rec + kRecordTimeOffset);
    m_bNamedJobDamaged = bLostStart || (bLinked && m_bLinkedStepDamaged);
    const CardDateTime t = BreakDownCardTime(m_tJobTime);
    std::snprintf(szName, 16, "%4.4d%2.2d%2.2d-%2.2d%2.2d%2.2d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
  }
  CardResult nResult = StepBackward(true);
  if (szName[0] != '\0' && (nResult == kCardNothingBeforeCursor || nResult == kCardBrokenChain)) {
    // The job just named stands; only the jobs before it cannot be reached.
    nResult = kCardOldestJobReached;
  }
  return nResult;
}

void CReadQuarnoBackupSDCard::BeginJobWalk() {
  m_dwCursor = m_dwWritePos;
  m_dwJobLength = 0;
  m_dwPrevCursor = 0xFFFFFFFFu;
  m_nCursorRises = 0;
  m_nWalkSteps = 0;
  m_dwLinkedStart = kNoSector;
}

CardResult CReadQuarnoBackupSDCard::TakeNextWalkJob(CardWalkJob* pJob) {
  const DWORD c = m_dwCursor;
  if (c > m_dwPrevCursor) m_nCursorRises += 1;
  m_dwPrevCursor = c;
  if (m_nCursorRises >= 2 || m_nWalkSteps > m_dwRecordCount) return kCardWalkWentRound;
  m_nWalkSteps += 1;
  std::memset(pJob->szName, 0, sizeof pJob->szName);
  pJob->dwStartRecord = c;
  pJob->dwJobStart = c;
  pJob->bDamaged = false;
  pJob->tJobTime = 0;
  // The size is the length the walk found before the call that names the job.
  pJob->cbSize = m_dwJobLength * kSectorSize;
  CardResult nResult = ScanJobBackward(pJob->szName);
  if (pJob->szName[0] == '\0' && nResult != kCardMediumGone) {
    pJob->cbSize = m_dwJobLength * kSectorSize;
    pJob->dwJobStart = m_dwCursor;
    nResult = ScanJobBackward(pJob->szName);
  }
  if (pJob->szName[0] != '\0') {
    pJob->tJobTime = m_tJobTime;
    pJob->bDamaged = m_bNamedJobDamaged;
  }
  return nResult;
}
