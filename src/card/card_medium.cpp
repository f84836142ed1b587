// The card reader's raw medium access: opening the card through the physical
// drive behind its volume, the device queries, sector reads (a failed sector
// reads as zeros in its own place) and the export's read-ahead window.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "card/readquarnobackupsdcard.h"
#include "platform/errors.h"
#include "platform/sectors.h"

using namespace cardlark::card;
using cardlark::ReadLe32;

void CReadQuarnoBackupSDCard::BuildCrcTable() { FillCrc32Table(m_crcTable); }

DWORD CReadQuarnoBackupSDCard::CalcCrc32(const void* data, DWORD len) const {
  return Crc32WithTable(m_crcTable, data, len);
}

// Opens \\.\X: for the source drive, then \\.\PHYSICALDRIVEn behind it when the
// volume names its disk, because the sector numbers on the card count from the
// disk's sector 0. Leaves m_hDevice invalid when nothing opened.
void CReadQuarnoBackupSDCard::OpenDevice() {
  if (m_hDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hDevice);
  m_hDevice = INVALID_HANDLE_VALUE;
  // Only the first record's room of either block is ever used: it alone is
  // cleared, so that the rest of the block is never touched (no page of it
  // is mapped in).
  // A new run: names given by the last one may be given again.
  m_usedExportNames.clear();
  m_pRecordBuf.reset(new BYTE[kRecordBufferSize]);
  std::memset(m_pRecordBuf.get(), 0, kSectorSize);
  m_dwRecordBufSector = kNoSector;
  m_dwAheadCount = 0;
  m_pExportRecord = nullptr;
  m_pLocateBuf.reset();
  m_dwFirstJob = 0;
  m_outputFailure = OutputFailure{};
  m_nUnreadableSectors = 0;
  m_bMediumGone = false;
  m_strMediumGoneReason.clear();
  m_unreadableSectors.clear();

  std::snprintf(m_szDevicePath, sizeof m_szDevicePath, "\\\\.\\D:");
  m_szDevicePath[4] = static_cast<char>('A' + m_nSourceDrive);
  m_hDevice = CreateFileA(m_szDevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);

  const int nDisk = GetPhysicalDriveNumber(m_hDevice);
  if (nDisk != -1) {
    CloseHandle(m_hDevice);
    std::snprintf(m_szDevicePath, sizeof m_szDevicePath, "\\\\.\\PHYSICALDRIVE%d", nDisk);
    m_hDevice = CreateFileA(m_szDevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
  }
  if (m_hDevice == INVALID_HANDLE_VALUE) return;

  m_pLocateBuf.reset(new BYTE[kRecordBufferSize]);
  std::memset(m_pLocateBuf.get(), 0, kSectorSize);
  m_cbPacketFill = 0;
  m_cbPacketPos = 0;
  // No output file is open after opening; one left by an export stopped midway
  // is closed with what it holds rather than lost.
  ReleaseOutputFiles();
}

void CReadQuarnoBackupSDCard::CloseDevice() {
  if (m_hDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hDevice);
  m_hDevice = INVALID_HANDLE_VALUE;
  m_pLocateBuf.reset();
  m_pRecordBuf.reset();
  m_dwRecordBufSector = kNoSector;
  m_dwAheadCount = 0;
  m_pExportRecord = nullptr;
  // The buffers are gone: nothing may be walked or exported until located again.
  m_nLastError = kCardNoBackupArea;
}

int CReadQuarnoBackupSDCard::GetPhysicalDriveNumber(HANDLE hVolume) {
  // VOLUME_DISK_EXTENTS with room for one extent: count, 4 bytes of alignment,
  // then the first extent's disk number at offset 8.
  BYTE extents[32] = {};
  DWORD cbReturned = 0;
  DeviceIoControl(hVolume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents,
                  sizeof extents, &cbReturned, nullptr);
  if (cbReturned == 0) return -1;
  return static_cast<int>(ReadLe32(extents + 8));
}

BOOL CReadQuarnoBackupSDCard::GetDriveGeometry(HANDLE hDevice, DISK_GEOMETRY* pGeometry) {
  DWORD cbReturned = 0;
  return DeviceIoControl(hDevice, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, pGeometry,
                         sizeof(DISK_GEOMETRY), &cbReturned, nullptr);
}

// One read for the whole range; when it comes back short, each sector from the
// first one it did not deliver again on its own, so that every readable sector
// keeps its data and every other one reads as zeros in its own place. The
// sectors delivered are kept rather than read again: a medium pulled out
// midway would not give them a second time.
//
// A medium that is gone is told apart from a bad sector: the system says so
// (ERROR_NOT_READY: no medium, no such device), or not one sector of a read of
// kGoneWindowSectors or more could be read. From then on every read gives zeros and
// kCardMediumGone without touching the device, so that nothing read after
// the loss is taken for data. The whole sectors delivered before the loss
// keep their bytes (*pDelivered counts them); the rest read as zeros.
CardResult CReadQuarnoBackupSDCard::ReadSectors(HANDLE hDevice, DWORD first, BYTE* buf, DWORD cb,
                                                DWORD* pDelivered) {
  if (pDelivered) *pDelivered = 0;
  m_bLastReadFailed = false;
  if (m_bMediumGone) {
    std::memset(buf, 0, cb);
    return kCardMediumGone;
  }
  cardlark::SeekToSector(hDevice, first);
  DWORD cbRead = 0;
  const BOOL bWhole = ReadFile(hDevice, buf, cb, &cbRead, nullptr);
  if (cbRead == cb) {
    if (pDelivered) *pDelivered = cb / kSectorSize;
    return kCardSuccess;
  }
  if (!bWhole && GetLastError() == ERROR_NOT_READY) {
    const DWORD cbKept = std::min(cbRead, cb) / kSectorSize * kSectorSize;
    std::memset(buf + cbKept, 0, cb - cbKept);
    if (pDelivered) *pDelivered = cbKept / kSectorSize;
    return NoteMediumGone();
  }

  const DWORD nSectors = (cb + kSectorSize - 1) / kSectorSize;
  const DWORD firstRetried = std::min(cbRead, cb) / kSectorSize;
  bool bAnyRead = firstRetried != 0;
  std::vector<DWORD> failed;
  for (DWORD i = firstRetried; i < nSectors; ++i) {
    BYTE* out = buf + static_cast<std::size_t>(i) * kSectorSize;
    const DWORD cbSector = std::min(kSectorSize, cb - i * kSectorSize);
    cardlark::SeekToSector(hDevice, static_cast<std::uint64_t>(first) + i);
    cbRead = 0;
    const BOOL bRead = ReadFile(hDevice, out, cbSector, &cbRead, nullptr);
    if (!bRead && GetLastError() == ERROR_NOT_READY) {
      std::memset(out, 0, cb - i * kSectorSize);
      if (pDelivered) *pDelivered = i;
      return NoteMediumGone();
    }
    if (cbRead < cbSector) {
      std::memset(out, 0, cbSector);
      // Past the end of the device is no sector; one that fails is unreadable.
      if (!bRead) failed.push_back(first + i);
    } else {
      bAnyRead = true;
    }
  }
  if (!bAnyRead && nSectors >= kGoneWindowSectors && failed.size() == nSectors)
    return NoteMediumGone();
  if (pDelivered) *pDelivered = nSectors;
  m_bLastReadFailed = !failed.empty();
  for (const DWORD sector : failed) {
    if (m_unreadableSectors.insert(sector).second) ++m_nUnreadableSectors;
  }
  return kCardSuccess;
}

CardResult CReadQuarnoBackupSDCard::NoteMediumGone() {
  if (!m_bMediumGone) {
    m_bMediumGone = true;
    m_strMediumGoneReason = cardlark::LastFailureReason();
  }
  return kCardMediumGone;
}

CardResult CReadQuarnoBackupSDCard::ReadDiskSectors(DWORD sector, DWORD count, BYTE* buf) {
  return ReadSectors(m_hDevice, sector, buf, (count & 0x00FFFFFFu) * kSectorSize);
}

CardResult CReadQuarnoBackupSDCard::ReadAreaSectors(DWORD index, DWORD count, BYTE* buf) {
  return ReadDiskSectors(m_dwAreaStart + index, count, buf);
}

CardResult CReadQuarnoBackupSDCard::ReadIntoRecordBuf(DWORD sector) {
  const CardResult r = ReadDiskSectors(sector, 1, m_pRecordBuf.get());
  m_dwRecordBufSector = r == kCardSuccess ? sector : kNoSector;
  m_pExportRecord = nullptr;
  return r;
}

CardResult CReadQuarnoBackupSDCard::ReadAheadExportRecord(DWORD sector) {
  const DWORD dwAreaEnd = m_dwAreaStart + m_dwRecordCount;
  const bool bHeld =
      m_dwAheadCount != 0 && sector >= m_dwAheadFirst && sector - m_dwAheadFirst < m_dwAheadCount;
  if (!bHeld) {
    if (sector < m_dwAreaStart || sector >= dwAreaEnd) return ReadIntoRecordBuf(sector);
    TakeWorkArea();
    m_dwAheadFirst = sector;
    const DWORD count = std::min(kAheadSectors - sector % kAheadSectors, dwAreaEnd - sector);
    DWORD delivered = 0;
    const CardResult r =
        ReadSectors(m_hDevice, sector, m_pAheadBuf, count * kSectorSize, &delivered);
    // Of a medium lost midway the window holds what came before the loss:
    // those records are passed on, the next read reports the loss.
    m_dwAheadCount = r == kCardSuccess ? count : delivered;
    if (m_dwAheadCount == 0) {
      m_pExportRecord = nullptr;
      return r;
    }
  }
  m_pExportRecord = m_pAheadBuf + static_cast<std::size_t>(sector - m_dwAheadFirst) * kSectorSize;
  return kCardSuccess;
}
