#include <algorithm>
#include <cstring>

#include "platform/bootsector.h"
#include "platform/sectors.h"
#include "res/resource.h"
#include "scan/readstenobak.h"
#include "scan/volume_sectors.h"

using cardlark::kJobMarker;
using cardlark::kSectorBytes;
using cardlark::SectorWord;

namespace {

constexpr DWORD kNoSector = 0xFFFFFFFFu;

}  // namespace

// ---- Raw volume -----------------------------------------------------------------------

void CReadStenoBak::ReadVolumeWindow(DWORD s, bool clear) {
  m_dwSector = s;
  BYTE* window = m_pWindow.get();
  DWORD kept = 0;
  if (m_cbHeld != 0 && s >= m_dwHeldSector && s - m_dwHeldSector < m_cbHeld / 512) {
    const DWORD skip = (s - m_dwHeldSector) * 512;
    kept = m_cbHeld - skip;
    std::memmove(window, window + skip, kept);
  }
  if (clear) std::memset(window + kept, 0, kWindowBytes - kept);
  // Sector numbers are 32-bit: the window never reaches past sector 2^32 - 1.
  const ULONGLONG first = static_cast<ULONGLONG>(s) + kept / 512;
  const ULONGLONG room = (0x100000000ull - first) * 512;
  const DWORD len = static_cast<DWORD>(std::min<ULONGLONG>(kWindowBytes - kept, room));
  const DWORD got = len != 0 ? ReadVolumeSectors(first, window + kept, len) : 0;
  // A volume is whole sectors: a piece of one at its end is no sector, and a
  // window that holds none is the end of the volume.
  m_cbWindow = kept + got - got % 512;
  m_dwHeldSector = s;
  m_cbHeld = m_cbWindow;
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
    std::memset(m_pWindow.get(), 0, kWindowBytes);
    return;
  }
  ReadVolumeWindow(static_cast<DWORD>(next), true);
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

bool CReadStenoBak::MoveToNextUnit() {
  if (m_dwOffset < m_cbWindow) return true;
  AdvanceVolumeWindow();
  m_pRecord = m_pWindow.get();
  return m_cbWindow != 0;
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

bool CReadStenoBak::ContinuesJob() const {
  const DWORD stroke = SectorWord(m_pRecord, 0);
  const DWORD time = SectorWord(m_pRecord, 4);
  return stroke != 0 && stroke != kJobMarker &&
         (time & 0xFFFF0000u) >= (m_dwLastTime & 0xFFFF0000u);
}

void CReadStenoBak::TakeStrokeUnit() {
  m_dwLastTime = SectorWord(m_pRecord, 4);
  m_pLastJob->cbSize += 8;
  m_pRecord += 8;
  m_dwOffset += 8;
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
  m_pWindow = std::make_unique<BYTE[]>(kWindowBytes);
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
  ReadVolumeWindow(m_dwSector, false);
  if (m_cbWindow < 512) {
    // Nothing (or less than a sector) left: the end of the volume.
    m_nState = 1020;
    ContinueScan();
    return;
  }
  for (DWORD off = 0; off + 512 <= m_cbWindow; off += 512) {
    const BYTE* sector = m_pWindow.get() + off;
    m_header = BackupHeader::FromBytes(sector);
    if (m_header.HasVoskMagic() && IsUsableArea(m_dwSector)) {
      m_nState = 1002;
      ContinueScan();
      return;
    }
    if (IsJobStartSector(sector)) {
      m_nState = 1100;
      ContinueScan();
      return;
    }
    if (m_dwSector == 0xFFFFFFFFu) {
      m_nState = 1020;
      ContinueScan();
      return;
    }
    m_dwSector += 1;
  }
  ContinueScan();
}

void CReadStenoBak::EnterArea() {
  m_dwHeaderSector = m_dwSector;
  ReadVolumeWindow(m_dwHeaderSector + m_header.dataStart(), true);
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
    const BYTE* sector = m_pWindow.get() + m_dwOffset;
    if (IsJobStartSector(sector)) {
      BackupJob* job = AppendJob();
      TakeVoskJob(sector, job);
      job->dwStartSector = m_dwSector + m_dwOffset / 512;
      job->dwSpanStart = kNoSector;
      job->dwSpanEnd = kNoSector;
      job->cbSize = 0;
      m_pRecord = m_pWindow.get() + m_dwOffset + 8;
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
  for (;;) {
    if (!ContinuesJob()) {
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
    TakeStrokeUnit();
    if (static_cast<ULONGLONG>(m_dwSector) + m_dwOffset / 512 > AreaEndSector()) {
      // The job reached the end of its area, whose last sector it has read in
      // full; it goes on at the data area's start.
      job->dwEndSector = AreaEndSector();
      m_dwSector = m_dwHeaderSector + m_header.dataStart();
      m_nState = 1005;
      ContinueScan();
      return;
    }
    if (!MoveToNextUnit()) {
      job->dwEndSector = m_dwSector - 1;
      m_dwSector = m_dwHeaderSector + m_header.dataStart();
      m_nState = 1005;
      ContinueScan();
      return;
    }
    SetProgressPos(m_dwSector);
  }
}

void CReadStenoBak::WrapToDataStart() {
  ReadVolumeWindow(m_dwSector, true);
  if (m_cbWindow == 0) {
    m_nState = 1001;
    ContinueScan();
    return;
  }
  m_dwOffset = 0;
  m_pRecord = m_pWindow.get();
  m_nState = 1006;
  ContinueScan();
}

void CReadStenoBak::FollowContinuation() {
  BackupJob* job = m_pLastJob;
  for (;;) {
    if (!ContinuesJob()) {
      job->dwSpanEnd = m_dwSector + m_dwOffset / 512;
      FinishArea();
      return;
    }
    if (job->dwSpanStart == kNoSector) job->dwSpanStart = m_dwSector + m_dwOffset / 512;
    TakeStrokeUnit();
    if (!MoveToNextUnit()) {
      job->dwSpanEnd = m_dwSector - 1;
      m_nState = 1001;
      ContinueScan();
      return;
    }
    SetProgressPos(m_dwSector);
  }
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
  // The window is read again from the job's sector, so that the window starts
  // where the job does.
  ReadVolumeWindow(start, true);
  if (m_cbWindow < 512) {
    m_nState = 1020;
    ContinueScan();
    return;
  }
  BackupJob* job = AppendJob();
  TakeVoskJob(m_pWindow.get(), job);
  job->dwStartSector = start;
  job->dwSpanStart = kNoSector;
  job->dwSpanEnd = kNoSector;
  job->cbSize = 0;
  m_dwOffset = 8;
  m_pRecord = m_pWindow.get() + 8;
  m_dwLastTime = SectorWord(m_pWindow.get(), 12);
  m_nState = 1101;
  ContinueScan();
}

void CReadStenoBak::FollowStrayJob() {
  BackupJob* job = m_pLastJob;
  for (;;) {
    if (!ContinuesJob()) {
      job->dwEndSector = m_dwSector + m_dwOffset / 512;
      m_dwSector += RoundUpToSector(m_dwOffset) / 512;
      m_nState = 1001;
      ContinueScan();
      return;
    }
    TakeStrokeUnit();
    if (!MoveToNextUnit()) {
      job->dwEndSector = m_dwSector - 1;
      m_nState = 1020;
      ContinueScan();
      return;
    }
    SetProgressPos(m_dwSector);
  }
}
