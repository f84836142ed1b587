#include <algorithm>
#include <cstring>

#include "platform/bootsector.h"
#include "platform/sectors.h"
#include "res/resource.h"
#include "scan/readstenobak.h"
#include "scan/record_search.h"
#include "scan/volume_sectors.h"

using cardlark::kSectorBytes;
using cardlark::SectorWord;

namespace {

constexpr DWORD kNoSector = 0xFFFFFFFFu;
// No area bounds the job: a sector beyond every 32-bit sector.
constexpr ULONGLONG kNoAreaEnd = 1ull << 40;

}  // namespace

// ---- Raw volume -----------------------------------------------------------------------

void CReadStenoBak::ReadVolumeWindow(DWORD s) {
  m_dwSector = s;
  BYTE* held = m_pWindow.get();
  // Sector numbers are 32-bit: the window never reaches past sector 2^32 - 1.
  const DWORD want =
      static_cast<DWORD>(std::min<ULONGLONG>(kWindowBytes, (0x100000000ull - s) * 512));
  DWORD skip = 0;
  if (m_cbHeld != 0 && s >= m_dwHeldSector && s - m_dwHeldSector <= m_cbHeld / 512) {
    skip = (s - m_dwHeldSector) * 512;
  } else {
    m_dwHeldSector = s;
    m_cbHeld = 0;
  }
  const DWORD kept = m_cbHeld - skip;
  if (kept < want && kept >= kShortWindowBytes) {
    // Enough held bytes are the window as they are, and nothing is read:
    // topping them up to a whole window read only what the job before had
    // used (a read of some 40 KiB after each small stray job, twelve times
    // the reads of a whole-window scan). Where they end the next window is
    // read whole, and past the buffer's end it starts at the buffer's start;
    // moving the held bytes there instead cost a copy of most of a window
    // each time a search resumed after a small stray job.
    m_pView = held + skip;
    m_cbWindow = kept;
    return;
  }
  if (kept < want) {
    // Only what the window lacks is read, where the held bytes end; the few
    // held bytes move to the buffer's start only when the window would run
    // past its end.
    if (skip + want > kHeldBytes) {
      std::memmove(held, held + skip, kept);
      m_dwHeldSector = s;
      m_cbHeld = kept;
      skip = 0;
    }
    const ULONGLONG first = static_cast<ULONGLONG>(m_dwHeldSector) + m_cbHeld / 512;
    const DWORD got = ReadVolumeSectors(first, held + m_cbHeld, want - kept);
    // A volume is whole sectors: a piece of one at its end is no sector, and a
    // window that holds none is the end of the volume.
    m_cbHeld += got - got % 512;
  }
  m_pView = held + skip;
  m_cbWindow = std::min(want, m_cbHeld - skip);
}

DWORD CReadStenoBak::ReadVolumeSectors(ULONGLONG first, BYTE* buf, DWORD len) {
  const cardlark::VolumeRead read = cardlark::ReadVolumeSectors(m_hDrive, first, buf, len);
  // Sectors of a read that gave nothing are no zeros of the volume: the
  // search ends there.
  if (read.bytes != 0) m_nUnreadableSectors += static_cast<DWORD>(read.unreadable.size());
  return read.bytes;
}

void CReadStenoBak::AdvanceVolumeWindow() {
  const ULONGLONG next = static_cast<ULONGLONG>(m_dwSector) + m_cbWindow / 512;
  m_dwOffset = 0;
  if (next > 0xFFFFFFFFull) {
    // The last 32-bit sector has been read: that is the end of the volume.
    m_dwSector = 0xFFFFFFFFu;
    m_cbWindow = 0;
    m_cbHeld = 0;
    return;
  }
  ReadVolumeWindow(static_cast<DWORD>(next));
}

DWORD CReadStenoBak::AreaEndSector() const { return m_dwHeaderSector + m_header.areaSectors(); }

bool CReadStenoBak::IsUsableArea(DWORD header) const {
  // Computed in 64 bits: a start or end that wraps below the header would send
  // the search back over sectors it has passed, once for every such header.
  const ULONGLONG dataStart = static_cast<ULONGLONG>(header) + m_header.dataStart();
  const ULONGLONG end = static_cast<ULONGLONG>(header) + m_header.areaSectors();
  return dataStart > header && dataStart < m_nVolumeSectors && end > header &&
         end < m_nVolumeSectors;
}

void CReadStenoBak::FinishArea() {
  // The volume search goes on after the area; it never goes back.
  const ULONGLONG next = static_cast<ULONGLONG>(m_dwHeaderSector) + m_header.areaSectors() + 2;
  if (next > 0xFFFFFFFFull) {
    m_nState = 1020;
  } else {
    m_dwSector = static_cast<DWORD>(next);
    m_nState = 1001;
  }
  ContinueScan();
}

CReadStenoBak::RecordsEnd CReadStenoBak::FollowVolumeRecords(ULONGLONG areaEnd) {
  BackupJob* job = m_pLastJob;
  for (;;) {
    BYTE* view = m_pView;
    const DWORD begin = m_dwOffset;
    const DWORD end = m_cbWindow;
    // A unit whose next position lies in a sector past areaEnd reaches the
    // area's end: the limit is found once per window, not per unit.
    const ULONGLONG areaLimit = areaEnd >= m_dwSector ? (areaEnd + 1 - m_dwSector) * 512 : 0;
    DWORD last = m_dwLastTime;
    DWORD off = begin;
    RecordsEnd outcome = RecordsEnd::kWindowUsed;
    // The units that end before the limit need no test of it.
    const ULONGLONG unchecked = areaLimit >= 8 ? areaLimit - 8 : 0;
    const DWORD stop = static_cast<DWORD>(std::min<ULONGLONG>(end, unchecked));
    if (off < stop) off = static_cast<DWORD>(cardlark::FindVolumeJobEnd(view, off, stop, last));
    if (off < stop) {
      outcome = RecordsEnd::kJobEnded;
    } else if (off < end) {
      // Taking the unit at the limit reaches the area's end.
      const DWORD stroke = SectorWord(view, off);
      const DWORD time = SectorWord(view, off + 4);
      if (cardlark::RecordEndsVolumeJob(stroke, time, last)) {
        outcome = RecordsEnd::kJobEnded;
      } else {
        last = time;
        off += 8;
        outcome = RecordsEnd::kAreaEnd;
      }
    }
    const DWORD units = (off - begin) / 8;
    m_dwLastTime = last;
    job->cbSize += off - begin;
    m_dwOffset = off;
    m_pRecord = view + off;
    // Each unit taken sets the bar to the window's sector, after the window
    // has moved on when the unit used it up; one that reaches the area's end
    // or the volume's end sets nothing.
    const DWORD reported = outcome == RecordsEnd::kJobEnded ? units : units - 1;
    if (units != 0 && reported != 0) SetProgressPos(m_dwSector);
    if (outcome != RecordsEnd::kWindowUsed) return outcome;
    AdvanceVolumeWindow();
    m_pRecord = m_pView;
    if (m_cbWindow == 0) return RecordsEnd::kVolumeEnd;
    SetProgressPos(m_dwSector);
  }
}

void CReadStenoBak::OpenVolume() {
  ShowStatus("Searching for Sector with \"Vosk\" Marker");
  m_hDrive = CreateFileA(m_strSource, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_NO_BUFFERING, nullptr);
  if (m_hDrive == INVALID_HANDLE_VALUE) {
    CString text;
    text.Format("Unable to open Drive: %s", m_strSource.GetString());
    FailScan(text);
    return;
  }
  m_pZeroSector = std::make_unique<BYTE[]>(kSectorBytes);
  // Not cleared: only bytes read from the volume are ever examined, and
  // clearing would touch every page of the buffer before the first read.
  m_pWindow = cardlark::AllocateIoBuffer(kHeldBytes);
  m_pView = m_pWindow.get();
  m_dwSector = 0;
  // The volume's size bounds the areas its headers may describe.
  LONG high = 0;
  const DWORD low = SetFilePointer(m_hDrive, 0, &high, FILE_END);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
    m_nVolumeSectors = 0x100000000ull;
  } else {
    const ULONGLONG bytes = (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
    m_nVolumeSectors = std::min<ULONGLONG>(bytes / 512, 0x100000000ull);
  }
  SetFilePointer(m_hDrive, 0, nullptr, FILE_BEGIN);
  DWORD got = 0;
  m_cbHeld = 0;
  if (!ReadFile(m_hDrive, m_pWindow.get(), 512, &got, nullptr) &&
      GetLastError() != ERROR_NOT_READY) {
    // An unreadable boot sector is a sector of zeros: the volume has the
    // default size, and the search goes on.
    std::memset(m_pWindow.get(), 0, 512);
    got = 512;
    m_nUnreadableSectors += 1;
  }
  if (got == 0) {
    m_nState = 1020;
    ContinueScan();
    return;
  }
  m_dwHeldSector = 0;
  m_cbHeld = got - got % 512;
  const cardlark::BootSector boot = cardlark::DecodeBootSector(m_pWindow.get());
  DWORD volumeSectors = 33554432 / 512;
  if (boot.jump && boot.bytesPerSector == 512) volumeSectors = boot.TotalSectors();
  // The range counts sectors, so a volume of 4 GiB or more keeps its size.
  m_cbSource = cardlark::SectorsToFileOffset(volumeSectors);
  std::memset(m_pZeroSector.get(), 0, kSectorBytes);
  SetProgressRange(volumeSectors);
  SetProgressPos(0);
  m_nJobNumber = 1;
  m_nState = 1001;
  ContinueScan();
}

void CReadStenoBak::SearchVolume() {
  ReadVolumeWindow(m_dwSector);
  if (m_cbWindow < 512) {
    // Nothing (or less than a sector) left: the end of the volume.
    m_nState = 1020;
    ContinueScan();
    return;
  }
  // m_header takes the first bytes of each sector examined; only the last
  // one's stays, so they are copied only for a "Vosk" sector and where the
  // search stops.
  const DWORD sectors = m_cbWindow / 512;
  for (DWORD i = 0; i < sectors; ++i) {
    const BYTE* sector = m_pView + i * 512;
    if (std::memcmp(sector, "Vosk", 4) == 0) {
      m_header = BackupHeader::FromBytes(sector);
      if (IsUsableArea(m_dwSector)) {
        m_nState = 1002;
        ContinueScan();
        return;
      }
    }
    if (IsJobStartSector(sector)) {
      m_header = BackupHeader::FromBytes(sector);
      m_nState = 1100;
      ContinueScan();
      return;
    }
    if (m_dwSector == 0xFFFFFFFFu) {
      m_header = BackupHeader::FromBytes(sector);
      m_nState = 1020;
      ContinueScan();
      return;
    }
    m_dwSector += 1;
  }
  m_header = BackupHeader::FromBytes(m_pView + (sectors - 1) * 512);
  ContinueScan();
}

void CReadStenoBak::EnterArea() {
  m_dwHeaderSector = m_dwSector;
  ReadVolumeWindow(m_dwHeaderSector + m_header.dataStart());
  if (m_cbWindow == 0) {
    m_nState = 1020;
    ContinueScan();
    return;
  }
  m_dwOffset = 0;
  CString text;
  text.Format("Searching for Files on Drive %s", m_strSource.GetString());
  ShowStatus(text);
  m_nState = 1003;
  ContinueScan();
}

void CReadStenoBak::SearchAreaJob() {
  for (;;) {
    const BYTE* sector = m_pView + m_dwOffset;
    if (IsJobStartSector(sector)) {
      BackupJob* job = AppendJob();
      TakeVoskJob(sector, job);
      job->dwStartSector = m_dwSector + m_dwOffset / 512;
      job->dwSpanStart = kNoSector;
      job->dwSpanEnd = kNoSector;
      job->cbSize = 0;
      m_pRecord = m_pView + m_dwOffset + 8;
      m_dwOffset += 8;
      m_dwLastTime = SectorWord(sector, 12);
      m_nState = 1004;
      ContinueScan();
      return;
    }
    const ULONGLONG next = static_cast<ULONGLONG>(m_dwSector) + (m_dwOffset + 512) / 512;
    if (next > AreaEndSector()) {
      FinishArea();
      return;
    }
    m_dwOffset += 512;
    if (m_dwOffset >= m_cbWindow) {
      AdvanceVolumeWindow();
      if (m_cbWindow == 0) {
        FinishArea();
        return;
      }
    }
    SetProgressPos(m_dwSector);
  }
}

void CReadStenoBak::FollowAreaJob() {
  BackupJob* job = m_pLastJob;
  const RecordsEnd outcome = FollowVolumeRecords(AreaEndSector());
  if (outcome == RecordsEnd::kJobEnded) {
    job->dwEndSector = m_dwSector + m_dwOffset / 512;
    m_dwOffset = RoundUpToSector(m_dwOffset);
    if (m_dwOffset >= m_cbWindow) {
      AdvanceVolumeWindow();
      if (m_cbWindow == 0) {
        m_nState = 1020;
        ContinueScan();
        return;
      }
    }
    m_nState = 1003;
    ContinueScan();
    return;
  }
  // The job reached the end of its area, whose last sector it has read in
  // full, or the end of the volume: it goes on at the data area's start.
  job->dwEndSector = outcome == RecordsEnd::kAreaEnd ? AreaEndSector() : m_dwSector - 1;
  m_dwSector = m_dwHeaderSector + m_header.dataStart();
  m_nState = 1005;
  ContinueScan();
}

void CReadStenoBak::WrapToDataStart() {
  ReadVolumeWindow(m_dwSector);
  if (m_cbWindow == 0) {
    m_nState = 1001;
    ContinueScan();
    return;
  }
  m_dwOffset = 0;
  m_pRecord = m_pView;
  m_nState = 1006;
  ContinueScan();
}

void CReadStenoBak::FollowContinuation() {
  BackupJob* job = m_pLastJob;
  const DWORD at = m_dwSector + m_dwOffset / 512;
  const DWORD before = job->cbSize;
  const RecordsEnd outcome = FollowVolumeRecords(kNoAreaEnd);
  if (job->cbSize != before && job->dwSpanStart == kNoSector) job->dwSpanStart = at;
  if (outcome == RecordsEnd::kJobEnded) {
    job->dwSpanEnd = m_dwSector + m_dwOffset / 512;
    FinishArea();
    return;
  }
  job->dwSpanEnd = m_dwSector - 1;
  m_nState = 1001;
  ContinueScan();
}

void CReadStenoBak::CloseVolume() {
  if (m_hDrive != INVALID_HANDLE_VALUE) CloseHandle(m_hDrive);
  m_hDrive = INVALID_HANDLE_VALUE;
  m_pZeroSector.reset();
  m_pWindow.reset();
  FinishScan();
}

void CReadStenoBak::TakeStrayJob() {
  const DWORD start = m_dwSector;
  // The window starts where the job does; the sectors it already holds are
  // not read again.
  ReadVolumeWindow(start);
  if (m_cbWindow < 512) {
    m_nState = 1020;
    ContinueScan();
    return;
  }
  BackupJob* job = AppendJob();
  TakeVoskJob(m_pView, job);
  job->dwStartSector = start;
  job->dwSpanStart = kNoSector;
  job->dwSpanEnd = kNoSector;
  job->cbSize = 0;
  m_dwOffset = 8;
  m_pRecord = m_pView + 8;
  m_dwLastTime = SectorWord(m_pView, 12);
  m_nState = 1101;
  ContinueScan();
}

void CReadStenoBak::FollowStrayJob() {
  BackupJob* job = m_pLastJob;
  if (FollowVolumeRecords(kNoAreaEnd) == RecordsEnd::kJobEnded) {
    job->dwEndSector = m_dwSector + m_dwOffset / 512;
    m_dwSector += RoundUpToSector(m_dwOffset) / 512;
    m_nState = 1001;
    ContinueScan();
    return;
  }
  job->dwEndSector = m_dwSector - 1;
  m_nState = 1020;
  ContinueScan();
}
