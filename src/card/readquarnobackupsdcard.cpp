#include "card/readquarnobackupsdcard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define CARDLARK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CARDLARK_ASAN 1
#endif
#endif
#ifndef CARDLARK_ASAN
#define CARDLARK_ASAN 0
#endif
#if CARDLARK_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "platform/bootsector.h"
#include "platform/errors.h"
#include "platform/partitiontable.h"
#include "platform/sectors.h"

using namespace cardlark::card;
using cardlark::ReadLe16;
using cardlark::ReadLe32;

namespace {

// Every 131,072nd record (64 MiB of area) is sampled for its generation byte.
constexpr DWORD kGenerationSampleStep = 131072;
// Sector count used when the device cannot report its geometry: 125 x 255 x 63.
constexpr DWORD kDefaultDeviceSectors = 2008125;
constexpr int kNameBufferSize = 256;

// The device's size in sectors from its geometry: cylinders (their low 32
// bits) x tracks per cylinder x sectors per track, capped at 2^64 - 1.
std::uint64_t DeviceSectorsOf(const DISK_GEOMETRY& g) {
  std::uint64_t sectors = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(static_cast<DWORD>(g.Cylinders.QuadPart)),
                             static_cast<std::uint64_t>(g.TracksPerCylinder), &sectors) ||
      __builtin_mul_overflow(sectors, static_cast<std::uint64_t>(g.SectorsPerTrack), &sectors)) {
    return UINT64_MAX;
  }
  return sectors;
}

// The start record of the job that record `sector` (at or after areaStart)
// belongs to: `link` records before it, counted backwards around the end of
// an area of `count` records. False when the link reaches outside the area
// (link >= count), which no undamaged record carries.
bool JobStartSector(DWORD areaStart, DWORD count, DWORD sector, DWORD link, DWORD* pStart) {
  if (link >= count) return false;
  *pStart = link <= sector - areaStart ? sector - link : sector + (count - link);
  return true;
}

}  // namespace

CReadQuarnoBackupSDCard::CReadQuarnoBackupSDCard()
    : m_crcTable{},
      m_dwHeaderVersion(0),
      m_dwAreaStart(0),
      m_dwRecordCount(0),
      m_dwWritePos(0),
      m_dwFirstJob(0),
      m_dwJobLength(0),
      m_dwCursor(0),
      m_dwExportPos(0),
      m_byGeneration(0),
      m_sector0{},
      m_szDevicePath{},
      m_hDevice(INVALID_HANDLE_VALUE),
      m_packetBuf(nullptr),
      m_cbPacketFill(0),
      m_cbPacketPos(0),
      m_hStenoFile(INVALID_HANDLE_VALUE),
      m_hWavFile(INVALID_HANDLE_VALUE),
      m_hAprFile(INVALID_HANDLE_VALUE),
      m_nStrokes(0),
      m_cbAudio(0),
      m_tJobTime(0),
      m_nSourceDrive(0),
      m_nDestDrive(0),
      m_bToFolder(0),
      // Nothing is located until LocateBackup succeeds, so the walk and the
      // export refuse to run on an object that was never located.
      m_nLastError(kCardNoBackupArea),
      m_bWrapped(0),
      m_dwPrevCursor(0xFFFFFFFFu),
      m_nCursorRises(0),
      m_nWalkSteps(0),
      m_dwExportRecords(0),
      m_dwRecordBufSector(kNoSector),
      m_pAheadBuf(nullptr),
      m_dwAheadFirst(0),
      m_dwAheadCount(0),
      m_pExportRecord(nullptr),
      m_nUnreadableSectors(0) {
  // A table of zeros would accept any header whose stored checksum is 0.
  FillCrc32Table(m_crcTable);
}

CReadQuarnoBackupSDCard::~CReadQuarnoBackupSDCard() {
  ReleaseOutputFiles();
  CloseDevice();
}

void CReadQuarnoBackupSDCard::ReleaseOutputFiles() {
  const std::pair<HANDLE*, OutputBuffer*> outputs[] = {
      {&m_hAprFile, &m_aprOut}, {&m_hWavFile, &m_wavOut}, {&m_hStenoFile, &m_stenoOut}};
  for (const auto& [h, out] : outputs) {
    if (*h != INVALID_HANDLE_VALUE) {
      FlushOutput(*h, *out);
      CloseOutput(*h);
    }
    out->cbHeld = 0;
  }
}

// ---- Raw medium access ----------------------------------------------------------------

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
  m_pRecordBuf.reset(new BYTE[kRecordBufferSize]);
  std::memset(m_pRecordBuf.get(), 0, kSectorSize);
  m_dwRecordBufSector = kNoSector;
  m_dwAheadCount = 0;
  m_pExportRecord = nullptr;
  m_pLocateBuf.reset();
  m_dwFirstJob = 0;
  m_outputFailure = OutputFailure{};
  m_nUnreadableSectors = 0;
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
  m_nLastError = 2;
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
int CReadQuarnoBackupSDCard::ReadSectors(HANDLE hDevice, DWORD first, BYTE* buf, DWORD cb) {
  cardlark::SeekToSector(hDevice, first);
  DWORD cbRead = 0;
  ReadFile(hDevice, buf, cb, &cbRead, nullptr);
  if (cbRead == cb) return 0;

  const DWORD nSectors = (cb + kSectorSize - 1) / kSectorSize;
  for (DWORD i = std::min(cbRead, cb) / kSectorSize; i < nSectors; ++i) {
    BYTE* out = buf + static_cast<std::size_t>(i) * kSectorSize;
    const DWORD cbSector = std::min(kSectorSize, cb - i * kSectorSize);
    cardlark::SeekToSector(hDevice, static_cast<std::uint64_t>(first) + i);
    cbRead = 0;
    const BOOL bRead = ReadFile(hDevice, out, cbSector, &cbRead, nullptr);
    if (cbRead < cbSector) {
      std::memset(out, 0, cbSector);
      // Past the end of the device is no sector; one that fails is unreadable.
      if (!bRead && m_unreadableSectors.insert(first + i).second) ++m_nUnreadableSectors;
    }
  }
  return 0;
}

int CReadQuarnoBackupSDCard::ReadDiskSectors(DWORD sector, DWORD count, BYTE* buf) {
  return ReadSectors(m_hDevice, sector, buf, (count & 0x00FFFFFFu) * kSectorSize);
}

int CReadQuarnoBackupSDCard::ReadAreaSectors(DWORD index, DWORD count, BYTE* buf) {
  return ReadDiskSectors(m_dwAreaStart + index, count, buf);
}

// ---- Locating the record area -----------------------------------------------------------

int CReadQuarnoBackupSDCard::LocateBackup() {
  m_nLastError = LocateBackupSteps();
  return m_nLastError;
}

int CReadQuarnoBackupSDCard::LocateBackupSteps() {
  m_byGeneration = 0;
  if (!m_pLocateBuf || !m_pRecordBuf) return kCardNoBackupArea;  // the device did not open
  ReadDiskSectors(0, 1, m_sector0);

  DWORD dwFirst = 0;
  DWORD dwCount = 0;
  if (!GetPartitionExtent(&dwFirst, &dwCount)) return kCardNoBackupArea;
  if (dwFirst == 0 || dwCount == 0) return kCardNoBackupArea;  // no partition entry is used

  // The card's partition reaches the end of the device, or stops short of it
  // by at most a tenth of the device; reckoned in 64 bits, so that neither the
  // geometry's product nor the partition's end wraps round to a size that fits.
  DISK_GEOMETRY geometry{};
  std::uint64_t deviceSectors = kDefaultDeviceSectors;
  if (GetDriveGeometry(m_hDevice, &geometry)) {
    deviceSectors = DeviceSectorsOf(geometry);
  }
  if (!cardlark::SectorRangeWithin(dwFirst, dwCount, deviceSectors)) return kCardNoBackupArea;
  const std::uint64_t end = static_cast<std::uint64_t>(dwFirst) + dwCount;
  if (deviceSectors - end > deviceSectors / 10) return kCardNoBackupArea;

  if (!ParseCardHeader(m_sector0)) return kCardNoBackupArea;
  if (m_dwHeaderVersion != kSupportedHeaderVersion) return kCardNoBackupArea;
  // A header naming an empty area names no area at all.
  if (m_dwRecordCount == 0) return kCardNoBackupArea;

  BYTE byHighest = 0;
  if (CheckGenerations(m_dwRecordCount, &byHighest) != 0) return kCardNoBackupArea;
  return FindWritePosition(m_byGeneration);
}

bool CReadQuarnoBackupSDCard::GetPartitionExtent(DWORD* pFirstSector, DWORD* pSectorCount) {
  // The card's header never opens with a jump: that is a volume boot sector.
  if (cardlark::StartsWithJump(m_sector0)) return false;
  const std::optional<cardlark::PartitionTable> table = cardlark::DecodePartitionTable(m_sector0);
  if (!table) return false;
  // Any used entry measures the card, a proper one first; none: 0 and 0.
  const std::optional<cardlark::ChosenPartition> chosen =
      cardlark::ChooseVolumePartition(*table, 0);
  if (pFirstSector) *pFirstSector = chosen ? chosen->firstSector : 0;
  if (pSectorCount) *pSectorCount = chosen ? chosen->sectorCount : 0;
  return true;
}

bool CReadQuarnoBackupSDCard::ParseCardHeader(const BYTE* sector) {
  // The checksum covers the whole sector with its own four bytes taken as zero.
  BYTE copy[kSectorSize];
  std::memcpy(copy, sector, kSectorSize);
  std::memset(copy + kHeaderCrcOffset, 0, 4);
  if (CalcCrc32(copy, kSectorSize) != ReadLe32(sector + kHeaderCrcOffset)) return false;
  m_dwHeaderVersion = ReadLe32(sector + kHeaderVersionOffset);
  m_byGeneration = sector[kHeaderGenerationOffset];
  m_dwAreaStart = ReadLe32(sector + kHeaderAreaStartOffset);
  m_dwRecordCount = ReadLe32(sector + kHeaderRecordCountOffset);
  return true;
}

bool CReadQuarnoBackupSDCard::CheckRecord(DWORD index, const BYTE* rec, BYTE* pGen) {
  const bool bOwnSector =
      (RecordWord0(rec) & kRecordSectorMask) == ((m_dwAreaStart + index) & kRecordSectorMask);
  bool bMatch = bOwnSector;
  if (pGen) {
    const BYTE byGen = rec[kRecordGenerationOffset];
    if (bMatch) bMatch = byGen == *pGen;
    *pGen = bOwnSector ? byGen : 0;
  }
  return bMatch;
}

int CReadQuarnoBackupSDCard::ReadRecord(DWORD index, BYTE* buf, BYTE* pGen) {
  ReadAreaSectors(index, 1, buf);
  return CheckRecord(index, buf, pGen) ? kCardSuccess : kCardRecordMismatch;
}

int CReadQuarnoBackupSDCard::CheckGenerations(DWORD count, BYTE* pHighest) {
  BYTE byHighest = 0;
  int nResult = 0;
  auto sample = [&](DWORD index) {
    BYTE byGen = m_byGeneration;
    if (ReadRecord(index, m_pLocateBuf.get(), &byGen) != kCardSuccess) nResult = kCardNoBackupArea;
    byHighest = std::max(byHighest, byGen);
  };
  for (DWORD index = 0;; index += kGenerationSampleStep) {
    sample(index);
    if (count - index <= kGenerationSampleStep) break;  // the next sample would be past the end
  }
  sample(count - 1);
  if (pHighest) *pHighest = byHighest;
  return nResult;
}

int CReadQuarnoBackupSDCard::FindWritePosition(BYTE generation) {
  const DWORD N = m_dwRecordCount;
  BYTE* buf = m_pLocateBuf.get();
  auto readMatches = [&](DWORD index) {
    BYTE byGen = generation;
    return ReadRecord(index, buf, &byGen) == kCardSuccess;
  };

  m_bWrapped = 0;
  if (!readMatches(0)) return kCardNoBackupArea;
  if (!RecordIsValid(buf)) {
    SetJournalPosition(0, 0, nullptr);  // empty area
    return 0;
  }
  const bool p0 = RecordPhase(buf);
  if (!readMatches(N - 1)) return kCardNoBackupArea;
  const bool pL = RecordPhase(buf);

  DWORD dwWrite = 0;
  DWORD dwNewest = 0;
  if (!RecordIsValid(buf)) {
    // Not yet filled once: the last written record is the last one of phase p0
    // before the first unwritten one.
    DWORD lo = 0;
    DWORD hi = N - 1;
    while (lo + 1 != hi) {
      const DWORD mid = lo + (hi - lo) / 2;
      if (!readMatches(mid) || !RecordIsValid(buf)) {
        hi = mid;
      } else if (RecordPhase(buf) != p0) {
        return kCardNoBackupArea;
      } else {
        lo = mid;
      }
    }
    dwWrite = hi;
    dwNewest = lo;
  } else if (pL == p0) {
    // Filled exactly once. The walk starts at record 0 and has to step from it
    // to the last record to reach the newer jobs, as in a wrapped area.
    dwWrite = 0;
    dwNewest = N - 1;
    m_bWrapped = 1;
  } else {
    // Wrapped: find k, the first record of the previous pass (phase pL).
    DWORD lo = 0;
    DWORD hi = N - 1;
    DWORD mid = hi / 2;
    DWORD k = 0;
    for (;;) {
      if (!readMatches(mid)) return kCardNoBackupArea;
      if (RecordPhase(buf) == pL) {
        if (mid == lo + 1) {
          k = mid;
          break;
        }
        hi = mid;
      } else {
        if (mid + 1 == hi) {
          k = hi;
          break;
        }
        lo = mid;
      }
      mid = lo + (hi - lo) / 2;
    }
    m_bWrapped = 1;
    dwWrite = k;
    dwNewest = k - 1;
  }
  // A failure here leaves the cursor unset but the area located; the walk
  // starts from the write position.
  SetJournalPosition(dwWrite, dwNewest, buf);
  return 0;
}

int CReadQuarnoBackupSDCard::SetJournalPosition(DWORD writeIndex, DWORD newestIndex, BYTE* buf) {
  const DWORD N = m_dwRecordCount;
  if (!buf) {
    m_dwWritePos = m_dwAreaStart;
    m_dwCursor = m_dwAreaStart;
    return 0;
  }
  if (!(writeIndex == newestIndex + 1 || (writeIndex == 0 && newestIndex == N - 1)))
    return kCardPositionsFailChecks;
  m_dwWritePos = m_dwAreaStart + writeIndex;

  BYTE byGen = m_byGeneration;
  if (ReadRecord(newestIndex, buf, &byGen) != kCardSuccess || !RecordIsValid(buf)) {
    return kCardPositionsFailChecks;
  }
  // A back-link that reaches outside the area makes the newest record a
  // damaged one, like one without its valid bit: the cursor is left alone.
  DWORD dwStart = 0;
  if (!JobStartSector(m_dwAreaStart, N, m_dwAreaStart + newestIndex, RecordBackLink(buf), &dwStart))
    return kCardPositionsFailChecks;
  m_dwCursor = dwStart;
  return 0;
}

// ---- Output files -----------------------------------------------------------------------

namespace {
constexpr const char kCreateFailed[] = "Unable to create File: %s\n%s";
constexpr const char kWriteFailed[] = "Unable to write File: %s\n%s";
constexpr const char kCloseFailed[] = "Unable to close File: %s\n%s";
}  // namespace

void CReadQuarnoBackupSDCard::NoteOutputFailure(const char* format, const CString& path) {
  NoteOutputFailure(format, path, cardlark::LastFailureReason());
}

void CReadQuarnoBackupSDCard::NoteOutputFailure(const char* format, const CString& path,
                                                const std::string& reason) {
  if (m_outputFailure.failed) return;
  m_outputFailure.failed = true;
  m_outputFailure.format = format;
  m_outputFailure.path = path;
  m_outputFailure.reason = reason;
}

const CString& CReadQuarnoBackupSDCard::OutputPathOf(HANDLE h) const {
  if (h == m_hWavFile) return m_strWavPath;
  if (h == m_hAprFile) return m_strAprPath;
  return m_strStenoPath;
}

void CReadQuarnoBackupSDCard::WriteOutput(HANDLE h, const BYTE* data, DWORD cb) {
  DWORD cbWritten = 0;
  if (!WriteFile(h, data, cb, &cbWritten, nullptr) || cbWritten != cb) {
    NoteOutputFailure(kWriteFailed, OutputPathOf(h));
  }
}

void CReadQuarnoBackupSDCard::CloseOutput(HANDLE& h) {
  const CString path = OutputPathOf(h);
  if (!CloseHandle(h)) NoteOutputFailure(kCloseFailed, path);
  h = INVALID_HANDLE_VALUE;
}

static_assert(CReadQuarnoBackupSDCard::kPacketOffset + kPacketBufferSize <=
              CReadQuarnoBackupSDCard::kWorkAreaSize);

void CReadQuarnoBackupSDCard::FreeWorkArea::operator()(BYTE* p) const {
#if CARDLARK_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, kWorkAreaSize);
#endif
  release(p);
}

void CReadQuarnoBackupSDCard::TakeWorkArea() {
  if (m_pWorkArea) return;
  cardlark::IoBuffer area = cardlark::AllocateIoBuffer(kWorkAreaSize);
  const FreeWorkArea free{area.get_deleter()};
  m_pWorkArea = std::unique_ptr<BYTE, FreeWorkArea>(area.release(), free);
  BYTE* base = m_pWorkArea.get();
#if CARDLARK_ASAN
  // Each buffer ends where a gap begins: running over one is caught.
  for (const DWORD end : {kAheadOffset + kAheadSectors * kSectorSize, kWavOffset + kWavBufferSize,
                          kStenoOffset + kStenoBufferSize, kAprOffset + kAprBufferSize}) {
    ASAN_POISON_MEMORY_REGION(base + end, kAreaGap);
  }
  ASAN_POISON_MEMORY_REGION(base + kPacketOffset + kPacketBufferSize,
                            kWorkAreaSize - kPacketOffset - kPacketBufferSize);
#endif
  m_pAheadBuf = base + kAheadOffset;
  m_packetBuf = base + kPacketOffset;
  for (OutputBuffer* out : {&m_stenoOut, &m_wavOut, &m_aprOut})
    out->pData = base + out->cbAreaOffset;
}

void CReadQuarnoBackupSDCard::AppendOutput(HANDLE h, OutputBuffer& out, const BYTE* data,
                                           DWORD cb) {
  TakeWorkArea();
  while (cb != 0) {
    // The buffer is full when the file's next multiple of cbSize is reached.
    const DWORD cbRoom = out.cbSize - static_cast<DWORD>(out.filePos % out.cbSize);
    if (out.cbHeld >= cbRoom) {
      FlushOutput(h, out);
      continue;
    }
    const DWORD n = std::min(cb, cbRoom - out.cbHeld);
    std::memcpy(out.pData + out.cbHeld, data, n);
    out.cbHeld += n;
    data += n;
    cb -= n;
  }
}

void CReadQuarnoBackupSDCard::FlushOutput(HANDLE h, OutputBuffer& out) {
  if (out.cbHeld == 0) return;
  WriteOutput(h, out.pData, out.cbHeld);
  out.filePos += out.cbHeld;
  out.cbHeld = 0;
}

void CReadQuarnoBackupSDCard::WriteStenoHeader() {
  BYTE header[kStenoHeaderSize];
  BuildStenoHeader(header, m_nStrokes);
  if (m_hStenoFile == INVALID_HANDLE_VALUE) return;
  FlushOutput(m_hStenoFile, m_stenoOut);
  SetFilePointer(m_hStenoFile, 0, nullptr, FILE_BEGIN);
  WriteOutput(m_hStenoFile, header, kStenoHeaderSize);
  m_stenoOut.filePos = kStenoHeaderSize;
}

void CReadQuarnoBackupSDCard::WriteWavHeader(DWORD cbAudio) {
  BYTE header[kWavHeaderSize];
  BuildWavHeader(header, cbAudio);
  if (m_hWavFile == INVALID_HANDLE_VALUE) return;
  FlushOutput(m_hWavFile, m_wavOut);
  SetFilePointer(m_hWavFile, 0, nullptr, FILE_BEGIN);
  WriteOutput(m_hWavFile, header, kWavHeaderSize);
  m_wavOut.filePos = kWavHeaderSize;
}

bool CReadQuarnoBackupSDCard::FormatOutputName(const char* ext, char* out) const {
  const CardDateTime t = BreakDownCardTime(m_tJobTime);
  const char drive[2] = {static_cast<char>('A' + m_nDestDrive), 0};
  const char* root = m_bToFolder ? m_strFolder.GetString() : drive;
  const char* sep = m_bToFolder ? "" : ":";
  int n = 0;
  if (ext) {
    n = std::snprintf(out, kNameBufferSize, "%s%s\\%4.4d%2.2d\\%4.4d%2.2d%2.2d-%2.2d%2.2d%2.2d%s",
                      root, sep, t.year, t.month, t.year, t.month, t.day, t.hour, t.minute,
                      t.second, ext);
  } else {
    n = std::snprintf(out, kNameBufferSize, "%s%s\\%4.4d%2.2d", root, sep, t.year, t.month);
  }
  return n >= 0 && n < kNameBufferSize;
}

HANDLE CReadQuarnoBackupSDCard::CreateOutputFile(const char* ext, bool bNoteFailure) {
  char szName[kNameBufferSize];
  const bool bFits = FormatOutputName(ext, szName);
  CString& path = std::strcmp(ext, ".wav") == 0     ? m_strWavPath
                  : std::strcmp(ext, ".qmapr") == 0 ? m_strAprPath
                                                    : m_strStenoPath;
  path = szName;
  if (!bFits) {
    if (bNoteFailure) NoteOutputFailure(kCreateFailed, path, std::strerror(ENAMETOOLONG));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = CreateFileA(szName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (h == INVALID_HANDLE_VALUE && bNoteFailure) NoteOutputFailure(kCreateFailed, path);
  return h;
}

void CReadQuarnoBackupSDCard::CloseOutputFiles() {
  if (m_hAprFile != INVALID_HANDLE_VALUE) {
    FlushOutput(m_hAprFile, m_aprOut);
    CloseOutput(m_hAprFile);
  }
  if (m_hWavFile != INVALID_HANDLE_VALUE) {
    WriteWavHeader(m_cbAudio);
    CloseOutput(m_hWavFile);
  }
  if (m_hStenoFile != INVALID_HANDLE_VALUE) {
    WriteStenoHeader();
    CloseOutput(m_hStenoFile);
  }
}

// ---- Job walk and export ---------------------------------------------------------------

void CReadQuarnoBackupSDCard::ReadIntoRecordBuf(DWORD sector) {
  ReadDiskSectors(sector, 1, m_pRecordBuf.get());
  m_dwRecordBufSector = sector;
  m_pExportRecord = nullptr;
}

void CReadQuarnoBackupSDCard::ReadAheadExportRecord(DWORD sector) {
  const DWORD dwAreaEnd = m_dwAreaStart + m_dwRecordCount;
  const bool bHeld =
      m_dwAheadCount != 0 && sector >= m_dwAheadFirst && sector - m_dwAheadFirst < m_dwAheadCount;
  if (!bHeld) {
    if (sector < m_dwAreaStart || sector >= dwAreaEnd) {
      ReadIntoRecordBuf(sector);
      return;
    }
    TakeWorkArea();
    m_dwAheadFirst = sector;
    m_dwAheadCount = std::min(kAheadSectors - sector % kAheadSectors, dwAreaEnd - sector);
    ReadDiskSectors(sector, m_dwAheadCount, m_pAheadBuf);
  }
  m_pExportRecord = m_pAheadBuf + static_cast<std::size_t>(sector - m_dwAheadFirst) * kSectorSize;
}

int CReadQuarnoBackupSDCard::StepBackward(bool bScan) {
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
  if (!bScan) return 0;

  if (!bByWrap && b == 0) m_dwJobLength = 1;
  ReadIntoRecordBuf(s);
  if (RecordPhase(rec) == bPhaseP) return 0;
  // A start record of the other pass lies after p only when the job runs across
  // the end of the area; before p it was overwritten by a later pass.
  return s >= p ? kCardSuccess : kCardOldestJobReached;
}

int CReadQuarnoBackupSDCard::ScanJobBackward(char* szName) {
  if (m_nLastError != 0) return m_nLastError;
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
  int nResult = StepBackward(true);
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

int CReadQuarnoBackupSDCard::TakeNextWalkJob(CardWalkJob* pJob) {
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
  int nResult = ScanJobBackward(pJob->szName);
  if (pJob->szName[0] == '\0') {
    pJob->cbSize = m_dwJobLength * kSectorSize;
    nResult = ScanJobBackward(pJob->szName);
  }
  if (pJob->szName[0] != '\0') pJob->tJobTime = m_tJobTime;
  return nResult;
}

int CReadQuarnoBackupSDCard::BeginJobExport() {
  if (m_nLastError != 0) return m_nLastError;
  if (!m_pRecordBuf) return kCardNothingBeforeCursor;
  BYTE* rec = m_pRecordBuf.get();
  m_dwExportPos = m_dwCursor;
  m_dwExportRecords = 0;
  ReadIntoRecordBuf(m_dwExportPos);
  if (!RecordIsJobStart(rec)) return 0;

  if (m_dwCursor == m_dwFirstJob) {
    CloseOutputFiles();
    return kCardBackAtFirstJob;
  }
  if (m_dwFirstJob == 0) m_dwFirstJob = m_dwCursor;
  m_tJobTime = ReadLe32(rec + kRecordTimeOffset);

  CloseOutputFiles();
  m_hStenoFile = CreateOutputFile(".qmstn", false);
  if (m_hStenoFile == INVALID_HANDLE_VALUE) {
    // Only a missing month folder is worth a second try.
    const std::string firstReason = cardlark::LastFailureReason();
    char szFolder[kNameBufferSize];
    if (!FormatOutputName(nullptr, szFolder) || !CreateDirectoryA(szFolder, nullptr)) {
      // A folder that is there already says nothing of why the file failed.
      NoteOutputFailure(
          kCreateFailed, m_strStenoPath,
          GetLastError() == ERROR_ALREADY_EXISTS ? firstReason : cardlark::LastFailureReason());
      return kCardStenoFileNotCreated;
    }
    m_hStenoFile = CreateOutputFile(".qmstn", true);
  }
  m_nStrokes = 0;
  WriteStenoHeader();
  return 0;
}

int CReadQuarnoBackupSDCard::ExportNextRecord() {
  if (!m_pRecordBuf) return kCardJobDataEnded;
  const BYTE* rec = m_pExportRecord != nullptr ? m_pExportRecord : m_pRecordBuf.get();
  if (DemuxPayload(rec + kRecordPayloadOffset, kRecordPayloadSize) != kCardSuccess)
    return kCardJobDataEnded;
  // A stream that has not ended after one whole turn around the area (and the
  // one record its last packet may wait for) never will: the records from here
  // on are its own beginning again.
  if (++m_dwExportRecords > m_dwRecordCount) {
    m_cbPacketFill = 0;
    m_cbPacketPos = 0;
    return kCardJobDataEnded;
  }
  ++m_dwExportPos;
  if (m_dwExportPos == m_dwAreaStart + m_dwRecordCount) m_dwExportPos = m_dwAreaStart;
  ReadAheadExportRecord(m_dwExportPos);
  return 0;
}

int CReadQuarnoBackupSDCard::EndJobExport() {
  const int nResult = StepBackward(false);
  CloseOutputFiles();
  return nResult;
}

int CReadQuarnoBackupSDCard::DemuxPayload(const BYTE* data, DWORD count) {
  TakeWorkArea();
  BYTE* buf = m_packetBuf;
  // The bytes still waiting lie from m_cbPacketPos to m_cbPacketFill. They are
  // moved to the start of the buffer only when the payload would not fit after
  // them, which saves moving a large packet's bytes once per record.
  if (count > kPacketBufferSize - m_cbPacketFill) {
    const DWORD cbKept = m_cbPacketFill - m_cbPacketPos;
    std::memmove(buf, buf + m_cbPacketPos, cbKept);
    m_cbPacketFill = cbKept;
    m_cbPacketPos = 0;
  }
  if (count > kPacketBufferSize - m_cbPacketFill) {
    // Cannot happen with one record's payload; refuse rather than overrun.
    m_cbPacketFill = 0;
    m_cbPacketPos = 0;
    return kCardStreamEnded;
  }
  std::memcpy(buf + m_cbPacketFill, data, count);
  m_cbPacketFill += count;

  for (;;) {
    const DWORD pos = m_cbPacketPos;
    const BYTE type = buf[pos];
    const bool bKnownType = type == kPacketStrokes || type == kPacketAudio || type == kPacketApr;
    if (bKnownType) {
      // Wait for the whole packet and the three bytes after it.
      const bool bHeaderHeld = m_cbPacketFill - pos >= kPacketHeaderSize;
      const DWORD len = bHeaderHeld ? ReadLe16(buf + pos + 1) : 0;
      if (!bHeaderHeld || (len >= kPacketHeaderSize && pos + len + 3 > m_cbPacketFill)) {
        m_cbPacketPos = pos;
        return 0;
      }
      if (len >= kPacketHeaderSize) {
        BYTE* pData = buf + pos + kPacketHeaderSize;
        const DWORD cbData = len - kPacketHeaderSize;
        if (type == kPacketStrokes) {
          const DWORD nEntries = cbData / kStrokeEntrySize;
          if (m_hStenoFile != INVALID_HANDLE_VALUE) {
            // The writer stores each entry's first word byte-reversed.
            for (DWORD i = 0; i < nEntries; ++i) {
              std::uint32_t word;
              std::memcpy(&word, pData + i * 8, 4);
              word = __builtin_bswap32(word);
              std::memcpy(pData + i * 8, &word, 4);
            }
            AppendOutput(m_hStenoFile, m_stenoOut, pData, cbData);
          }
          m_nStrokes += nEntries;
        } else if (type == kPacketAudio) {
          if (m_hWavFile == INVALID_HANDLE_VALUE) {
            m_hWavFile = CreateOutputFile(".wav", true);
            m_cbAudio = 0;
            WriteWavHeader(0);
          }
          if (m_hWavFile != INVALID_HANDLE_VALUE) AppendOutput(m_hWavFile, m_wavOut, pData, cbData);
          m_cbAudio += cbData;
        } else {
          if (m_hAprFile == INVALID_HANDLE_VALUE) {
            m_hAprFile = CreateOutputFile(".qmapr", true);
            m_aprOut.filePos = 0;
          }
          if (m_hAprFile != INVALID_HANDLE_VALUE) AppendOutput(m_hAprFile, m_aprOut, pData, cbData);
        }
        m_cbPacketPos = pos + len;
        continue;
      }
      // A length below 3 cannot describe a packet: the stream ends here.
    }
    m_cbPacketFill = 0;
    m_cbPacketPos = 0;
    return kCardStreamEnded;
  }
}
