#include <algorithm>
#include <cstdio>

#include "platform/sourceaccess.h"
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
  const CardResult located = m_card.LocateBackup();
  if (located == kCardMediumGone) NoteCardMediumGone();
  if (located != kCardSuccess) {
    m_nState = 2003;
    ContinueScan();
    return;
  }
  m_card.BeginJobWalk();
  m_nJobNumber = 0;
  SetProgressRange(1000);
  SetProgressPos(0);
  m_nState = 2002;
  ContinueScan();
}

void CReadStenoBak::TakeCardJob() {
  const int r = m_card.TakeNextWalkJob(&m_cardJob);
  if (r != kCardSuccess && r != kCardOldestJobReached) {
    if (r == kCardMediumGone) NoteCardMediumGone();
    m_nState = 2003;
    ContinueScan();
    return;
  }
  BackupJob* job = AppendJob();
  // A card job name has at most 15 characters; the field keeps 19 and the end.
  std::snprintf(job->szName, sizeof job->szName, "%.19s", m_cardJob.szName);
  // The time word the name comes from; the printed list dates the job by it.
  job->tTime = m_cardJob.tJobTime;
  m_nJobNumber += 1;
  job->bMissingMarker = 0;
  job->bTimeFile = 1;
  // The named job's own start record: the extraction checks it is still there.
  job->dwStartSector = m_cardJob.dwJobStart;
  job->bDamaged = m_cardJob.bDamaged;
  job->cbSize = m_cardJob.cbSize;
  if (m_card.m_dwRecordCount != 0) {
    // In 64 bits: a card area of more than 4,294,967 records would overflow
    // the product and set the bar anywhere.
    const ULONGLONG walked = m_card.m_dwCursor - m_card.m_dwAreaStart;
    SetProgressPos(static_cast<DWORD>(
        1000 - std::min<ULONGLONG>(walked * 1000 / m_card.m_dwRecordCount, 1000)));
  }
  if (r == kCardOldestJobReached) m_nState = 2003;
  ContinueScan();
}

// The card went while it was read: the jobs found so far stay listed, and
// the main window says the source could not be read, and why.
void CReadStenoBak::NoteCardMediumGone() {
  cardlark::NoteSourceFailure(m_card.m_szDevicePath, m_card.MediumGoneReason());
}

void CReadStenoBak::CloseCard() {
  m_card.CloseDevice();
  FinishScan();
}
