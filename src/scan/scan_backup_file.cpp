#include <algorithm>
#include <cstring>

#include "platform/sectors.h"
#include "res/resource.h"
#include "scan/readstenobak.h"
#include "scan/record_search.h"

#ifndef CARDLARK_SUPPORT_PHONE
#define CARDLARK_SUPPORT_PHONE "your dealer"
#endif

using cardlark::kSectorBytes;
using cardlark::SectorWord;

namespace {

// The byte offset of a sector of the file: 64-bit, since a backup file may
// be 4 GiB or more.
ULONGLONG FileOffsetOfSector(ULONGLONG sector) {
  return cardlark::SectorsToBytesCapped(sector, UINT64_MAX);
}

}  // namespace

// ---- Backup file ------------------------------------------------------------------------

DWORD CReadStenoBak::ReadFileWindow(ULONGLONG pos, DWORD len) {
  BYTE* window = m_pWindow.get();
  len = std::min(len, kWindowBytes);
  // A window that starts inside the one before it (the job search starts in
  // the window where the EOF block was found) keeps those bytes and reads
  // only the rest.
  DWORD kept = 0;
  if (m_cbFileHeld != 0 && pos > m_dwFileHeldPos && pos - m_dwFileHeldPos < m_cbFileHeld) {
    const DWORD skip = static_cast<DWORD>(pos - m_dwFileHeldPos);
    kept = std::min(m_cbFileHeld - skip, len);
    std::memmove(window, window + skip, kept);
  }
  m_cbWindow = kept;
  m_cbFileHeld = 0;  // until the read has returned
  if (kept < len) {
    m_file.Seek(static_cast<LONGLONG>(pos + kept), CFile::begin);
    m_cbWindow += m_file.Read(window + kept, len - kept);
  }
  m_dwFileHeldPos = pos;
  m_cbFileHeld = m_cbWindow;
  // What the read left unfilled reads as zeros (the end of the file ends a
  // job there); a full window needs no clearing.
  std::memset(window + m_cbWindow, 0, kWindowBytes - m_cbWindow);
  return m_cbWindow;
}

DWORD CReadStenoBak::SlotEntry(DWORD index) {
  const ULONGLONG offset = 512ull + 4ull * index;
  // Entries past the end of the file count as zero.
  if (offset + 4 > m_cbSource) return 0;
  if (offset < m_dwWindowPos || offset + 4 > m_dwWindowPos + m_cbWindow) {
    // The table is read in ascending order: the window moves on to the part of
    // it that follows, one large read for a whole window of entries.
    m_dwWindowPos = offset;
    ReadFileWindow(m_dwWindowPos);
    if (offset + 4 > m_dwWindowPos + m_cbWindow) return 0;
  }
  return SectorWord(m_pWindow.get(), static_cast<std::size_t>(offset - m_dwWindowPos));
}

ULONGLONG CReadStenoBak::CircularDistance(ULONGLONG pos) const {
  return pos >= m_dwScanStart ? pos - m_dwScanStart : m_cbSource + pos - m_dwScanStart;
}

ULONGLONG CReadStenoBak::DataAreaBytes() const {
  const ULONGLONG start = cardlark::SectorToByte(m_header.dataStart());
  return start < m_cbSource ? m_cbSource - start : m_cbSource;
}

void CReadStenoBak::OpenBackupFile() {
  CString text;
  text.Format("Searching for EOF Block in %s", m_strSource.GetString());
  ShowStatus(text);
  if (!m_file.Open(m_strSource, CFile::modeRead | CFile::typeBinary)) {
    text.Format("Unable to open file: %s", m_strSource.GetString());
    FailScan(text);
    return;
  }
  m_pZeroSector = std::make_unique<BYTE[]>(kSectorBytes);
  // Every read clears what it leaves unfilled, so the window starts uncleared.
  m_pWindow = cardlark::AllocateIoBuffer(kWindowBytes);
  m_cbFileHeld = 0;
  m_dwScanStart = 0;
  SetProgressRange(m_cbSource);
  SetProgressPos(0);
  m_nState = 1;
  ContinueScan();
}

void CReadStenoBak::TestForHeader() {
  m_dwWindowPos = m_dwScanStart;
  ReadFileWindow(m_dwWindowPos);
  m_header = BackupHeader::FromBytes(m_pWindow.get());
  if (m_header.HasVoskMagic()) {
    const DWORD slotCount = m_header.slotCount();
    // Entries past the end of the file read as 0, so no search runs past it.
    const DWORD lastEntry =
        m_cbSource > 512
            ? static_cast<DWORD>(std::min<ULONGLONG>(slotCount, (m_cbSource - 512) / 4 + 1))
            : 1;
    DWORD z = 0;
    for (DWORD i = 1; i < slotCount; ++i) {
      if (i >= lastEntry || SlotEntry(i) == 0) {
        z = i;
        break;
      }
    }
    if (z == 0) z = slotCount ? slotCount : 1;
    m_nNewestSlot = z - 1;
    if (z / 128 == slotCount / 128) {
      m_bWrapPending = (z % 128) != 0;
    } else {
      m_bWrapPending = 0;
      for (DWORD i = z + 1; i < std::min(slotCount, lastEntry); ++i) {
        if (SlotEntry(i) != 0) {
          m_bWrapPending = 1;
          break;
        }
      }
    }
    m_dwScanStart = FileOffsetOfSector(
        m_header.dataStart() + static_cast<ULONGLONG>(m_header.sectorsPerSlot()) * m_nNewestSlot);
    // The forward search runs from the newest slot at most once around the
    // data area: the bar counts the bytes it has searched.
    m_cbEofSearched = 0;
    SetProgressRange(DataAreaBytes());
    SetProgressPos(0);
    m_nState = 20;
  } else {
    // No header: the whole file is the data area.
    m_header.set_formatVersion(0);
    m_header.set_sectorsPerSlot(1);
    m_header.set_dataStart(0);
    m_header.set_areaSectors(
        static_cast<DWORD>(std::min<ULONGLONG>(m_cbSource / 512, 0xFFFFFFFFu)));
    m_header.set_slotCount(0);
    m_header.set_writerVersion(0);
    m_bWrapPending = 1;
    m_dwScanStart = m_cbSource;
    m_nState = 2;
  }
  ContinueScan();
}

void CReadStenoBak::SearchEofBackward() {
  m_dwScanStart = m_dwScanStart < kWindowBytes ? 0 : m_dwScanStart - kWindowBytes;
  const DWORD n = ReadFileWindow(m_dwScanStart);
  long found = -1;
  for (long off = static_cast<long>(n) - 512; off >= 0; off -= 512) {
    if (std::memcmp(m_pWindow.get() + off, m_pZeroSector.get(), kSectorBytes) == 0) {
      found = off;
      break;
    }
  }
  SetProgressPos(m_cbSource - m_dwScanStart);
  if (found >= 0) {
    SetProgressPos(m_cbSource);
    m_dwScanStart += static_cast<DWORD>(found);
    m_nState = 3;
    PauseScan(1000);
    return;
  }
  if (m_dwScanStart == 0) m_nState = 800;
  ContinueScan();
}

void CReadStenoBak::SearchEofForward() {
  const DWORD n = ReadFileWindow(
      m_dwScanStart, static_cast<DWORD>(std::min<ULONGLONG>(
                         m_cbSource - std::min(m_dwScanStart, m_cbSource), kWindowBytes)));
  long found = -1;
  for (DWORD off = 0; off < n; off += 512) {
    const bool zero = std::memcmp(m_pWindow.get() + off, m_pZeroSector.get(), kSectorBytes) == 0;
    SetProgressPos(m_cbEofSearched + off + 512);
    if (zero) {
      found = static_cast<long>(off);
      break;
    }
  }
  if (found >= 0) {
    SetProgressPos(m_cbSource);
    if (m_bWrapPending) {
      m_dwScanStart += static_cast<DWORD>(found);
    } else {
      m_dwScanStart = FileOffsetOfSector(m_header.dataStart()) - 512;
    }
    m_nState = 3;
    PauseScan(1000);
    return;
  }
  if (m_dwScanStart == 0) {
    m_nState = 800;
    ContinueScan();
    return;
  }
  m_dwScanStart += n;
  m_cbEofSearched += n;
  if (m_nState == 20) {
    if (m_dwScanStart >= m_cbSource) m_dwScanStart = FileOffsetOfSector(m_header.dataStart());
    m_nState = 21;
  } else if (m_dwScanStart >= m_cbSource || n == 0) {
    // The end of the file (or a read that returns nothing before it): the job
    // search starts at the data area's start.
    const ULONGLONG slotBytes = static_cast<ULONGLONG>(m_header.sectorsPerSlot()) * 512;
    const ULONGLONG dataStart = FileOffsetOfSector(m_header.dataStart());
    m_nNewestSlot = slotBytes && dataStart < m_cbSource
                        ? static_cast<DWORD>(std::min<ULONGLONG>(
                              (m_cbSource - dataStart) / slotBytes, 0xFFFFFFFFu))
                        : 0;
    m_nState = 3;
  }
  ContinueScan();
}

void CReadStenoBak::StartJobSearch() {
  m_dwScanStart += 512;
  if (m_dwScanStart >= m_cbSource) m_dwScanStart = FileOffsetOfSector(m_header.dataStart());
  m_dwWindowPos = m_dwScanStart;
  m_nJobNumber = 1;
  ReadFileWindow(m_dwWindowPos);
  m_dwOffset = 0;
  m_cbSearched = 0;
  SetProgressPos(0);
  SetProgressRange(m_cbSource);
  CString text;
  text.Format("Searching for Files in %s", m_strSource.GetString());
  ShowStatus(text);
  m_nState = 4;
  ContinueScan();
}

void CReadStenoBak::AdvanceFileWindowWrapping() {
  m_dwWindowPos += m_cbWindow;
  if (m_dwWindowPos >= m_cbSource) {
    m_dwWindowPos = FileOffsetOfSector(m_header.dataStart());
    m_bWrapPending = 0;
  }
  ReadFileWindow(m_dwWindowPos);
  m_dwOffset = 0;
}

void CReadStenoBak::SearchNextJob() {
  const ULONGLONG slotBytes = static_cast<ULONGLONG>(m_header.sectorsPerSlot()) * 512;
  for (;;) {
    if (m_cbSearched >= DataAreaBytes()) {
      // Once around the data area without meeting its end: the data ends here.
      SetProgressPos(m_cbSource);
      m_nState = 10;
      ContinueScan();
      return;
    }
    const BYTE* sector = m_pWindow.get() + m_dwOffset;
    if (IsJobStartSector(sector)) {
      BackupJob* job = AppendJob();
      TakeVoskJob(sector, job);
      job->dwSpanStart = m_dwWindowPos + m_dwOffset + 8;
      m_dwOffset += 8;
      m_cbSearched += 8;
      m_pRecord = m_pWindow.get() + m_dwOffset;
      m_nState = 5;
      ContinueScan();
      return;
    }
    if (!m_bWrapPending && cardlark::IsZeroSector(sector)) {
      // With no slot size every zero sector lies in the newest slot or later.
      const ULONGLONG slot =
          slotBytes
              ? (m_dwWindowPos + m_dwOffset - FileOffsetOfSector(m_header.dataStart())) / slotBytes
              : 0xFFFFFFFFu;
      if (m_header.formatVersion() == 0 || slot >= m_nNewestSlot) {
        SetProgressPos(m_cbSource);
        m_nState = 10;
        ContinueScan();
        return;
      }
    }
    m_dwOffset += 512;
    m_cbSearched += 512;
    if (m_dwOffset >= m_cbWindow) AdvanceFileWindowWrapping();
    SetProgressPos(CircularDistance(m_dwWindowPos + m_dwOffset));
  }
}

void CReadStenoBak::FollowJobRecords() {
  BackupJob* job = m_pLastJob;
  for (;;) {
    // The window's records are examined in place, the first one even when it
    // lies past a short read's end (those bytes are zeros and end the job).
    const BYTE* window = m_pWindow.get();
    const DWORD begin = m_dwOffset;
    const DWORD end = m_cbWindow;
    DWORD off = begin;
    bool ended = false;
    if (off >= end) {
      ended = cardlark::StrokeEndsJob(SectorWord(window, off));
      if (!ended) off += 8;
    } else {
      off = static_cast<DWORD>(cardlark::FindBackupJobEnd(window, off, end));
      ended = off < end;
    }
    m_cbSearched += off - begin;
    m_dwOffset = off;
    m_pRecord = m_pWindow.get() + off;
    if (ended) break;
    m_dwWindowPos += m_cbWindow;
    if (m_dwWindowPos >= m_cbSource) {
      if (!m_bWrapPending) {
        // The job ends at the end of the file.
        std::memset(m_pWindow.get(), 0, kWindowBytes);
        m_cbFileHeld = 0;
        m_dwOffset = 0;
        break;
      }
      m_dwWindowPos = FileOffsetOfSector(m_header.dataStart());
      m_bWrapPending = 0;
    }
    ReadFileWindow(m_dwWindowPos);
    m_pRecord = m_pWindow.get();
    m_dwOffset = 0;
    SetProgressPos(CircularDistance(m_dwWindowPos));
  }
  job->dwSpanEnd = m_dwWindowPos + m_dwOffset;
  ULONGLONG cbJob = 0;
  if (job->dwSpanEnd >= job->dwSpanStart) {
    cbJob = job->dwSpanEnd - job->dwSpanStart;
  } else {
    // Around the end of the file: the bytes up to the end, then those from the
    // data area's start (the header and slot table hold no strokes).
    cbJob = (m_cbSource - job->dwSpanStart) +
            (job->dwSpanEnd - FileOffsetOfSector(m_header.dataStart()));
  }
  // The size field is 32 bits: a job of 4 GiB or more shows the largest size.
  job->cbSize = static_cast<DWORD>(std::min<ULONGLONG>(cbJob, 0xFFFFFFFFu));
  const DWORD aligned = RoundUpToSector(m_dwOffset);
  m_cbSearched += aligned - m_dwOffset;
  m_dwOffset = aligned;
  if (m_dwOffset >= m_cbWindow) AdvanceFileWindowWrapping();
  m_nState = 4;
  ContinueScan();
}

void CReadStenoBak::ReportMissingBeginning() {
  m_file.Close();
  m_pZeroSector.reset();
  m_pWindow.reset();
  CString text = "Unable to locate beginning of file.\n";
  text += "Please contact Quillmark Customer Service.\n\n";
  text += "Telephone: " CARDLARK_SUPPORT_PHONE;
  FailScan(text);
}
