// The stroke record readers of the diskette-layout paths: the backup file,
// read circularly over its data area, and the raw volume, read sector by
// sector along a job's first run and its continuation. Each copy unit takes at
// most one 512-byte block (64 records) from the read buffer.
#include <algorithm>
#include <cstring>

#include "extract/extract_dlg.h"
#include "extract/extract_failure.h"
#include "platform/bytes.h"
#include "platform/sectors.h"
#include "scan/backupheader.h"
#include "scan/record_search.h"
#include "scan/volume_sectors.h"

using cardlark::kSectorBytes;
using cardlark::kStrokeRecordBytes;
using cardlark::ReadLe32;

namespace {

constexpr const char kVolumeGone[] = "Unable to read Drive: %s\n%s";

}  // namespace

// ---- Backup file ------------------------------------------------------------------------

// State 5.
void CExtractDlg::OpenBackupFile() {
  if (!m_fileSource.Open(m_strSource, CFile::modeRead | CFile::typeBinary)) {
    CString text;
    text.Format("Unable to open file: %s", m_strSource.GetString());
    FailRun(text);
    return;
  }
  StartRunWithBuffers(m_bAllInOne ? 200 : 100);
}

// The source is open: "Files Read" starts, the read buffer and both write
// buffers are allocated (empty), and the first job's state follows.
void CExtractDlg::StartRunWithBuffers(int nextState) {
  StartFilesRead();
  m_pReadBuf = std::make_unique<BYTE[]>(kReadBufBytes);
  m_pStrokeBuf = std::make_unique<BYTE[]>(kWriteBufBytes);
  m_pTimeBuf = std::make_unique<BYTE[]>(kWriteBufBytes);
  m_cbStrokeBuf = 0;
  m_cbTimeBuf = 0;
  m_nState = nextState;
  ContinueRun();
}

// States 100 and 201, after the item has been taken: false when the item has
// no job record (the state then moves to the job's end).
bool CExtractDlg::BeginFileJob(int index, bool allInOne) {
  if (!BeginJobCommon(index, allInOne)) return false;
  m_dwReadPos = m_pJob->dwSpanStart;
  m_cbRead = 0;
  m_cbJobTaken = 0;
  if (m_cbLoaded != 0 && m_dwReadPos >= m_dwLoadPos && m_dwReadPos - m_dwLoadPos < m_cbLoaded) {
    // The job starts inside the last load (the jobs lie one after another):
    // its bytes are taken from there, and the next load follows that one's end.
    const auto skip = static_cast<DWORD>(m_dwReadPos - m_dwLoadPos);
    m_pLoad = m_pReadBuf.get() + skip;
    m_cbRead = m_cbLoaded - skip;
    m_cbOffset = 0;
    cardlark::SeekOrFail(m_fileSource, m_dwLoadPos + m_cbLoaded);
  } else {
    cardlark::SeekOrFail(m_fileSource, m_dwReadPos);
  }
  StartJobBar();
  return true;
}

// States 101 and 202. A job's data ends only at a record whose stroke word is
// 0 or the job marker, wherever that lies; its recorded size serves the bar.
void CExtractDlg::CopyFileBlock(int endState) {
  if (m_cbRead == 0) {
    const UINT got = cardlark::ReadOrFail(m_fileSource, m_pReadBuf.get(), kReadBufBytes);
    if (got == 0) {
      CloseBackupFile();
      CString text;
      text.Format("Ran Over the End of the File: %s", m_strSource.GetString());
      FailRun(text);
      return;
    }
    // A short load leaves no bytes of an earlier one behind its end.
    if (got < kReadBufBytes) std::memset(m_pReadBuf.get() + got, 0, kReadBufBytes - got);
    m_dwLoadPos = m_dwReadPos;
    m_cbLoaded = got;
    m_pLoad = m_pReadBuf.get();
    m_cbRead = got;
    m_cbOffset = 0;
  }
  // The data area is circular, so a job that never meets its end would be
  // read round and round: one whole turn is all a job can hold.
  const ULONGLONG dataStartBytes = cardlark::SectorToByte(m_dwDataStart);
  const ULONGLONG areaBytes =
      dataStartBytes < m_cbSource ? m_cbSource - dataStartBytes : m_cbSource;
  while (m_cbOffset < m_cbRead) {
    const BYTE* record = m_pLoad + m_cbOffset;
    const DWORD stroke = ReadLe32(record);
    if (cardlark::StrokeEndsJob(stroke) || (areaBytes != 0 && m_cbJobTaken >= areaBytes)) {
      m_nState = endState;
      break;
    }
    AppendStroke(stroke);
    AppendTime(ReadLe32(record + 4));
    m_cbOffset += kStrokeRecordBytes;
    m_cbJobTaken += kStrokeRecordBytes;
    if (m_cbOffset % kSectorBytes == 0) break;
  }
  if (m_cbOffset >= m_cbRead) {
    m_dwReadPos += m_cbRead;
    m_cbRead = 0;
    m_cbOffset = 0;
  }
  const ULONGLONG spanStart = m_pJob->dwSpanStart;
  // The bar's range is the job's 32-bit size: the position is as far as that.
  const ULONGLONG done = m_dwReadPos >= spanStart
                             ? m_dwReadPos - spanStart + m_cbOffset
                             // The reading has passed the end of the file and
                             // gone on at the data area.
                             : (m_cbSource - spanStart) + m_dwReadPos + m_cbOffset;
  SetJobBarPos(static_cast<DWORD>(std::min<ULONGLONG>(done, 0xFFFFFFFFu)));
  if (m_dwReadPos >= m_cbSource) {
    m_dwReadPos = dataStartBytes;
    cardlark::SeekOrFail(m_fileSource, m_dwReadPos);
  }
  ContinueRun();
}

void CExtractDlg::CloseBackupFile() {
  if (m_fileSource.IsOpen()) cardlark::CloseOrFail(m_fileSource);
}

// ---- Raw volume -------------------------------------------------------------------------

// State 1000.
void CExtractDlg::OpenRawVolume() {
  m_hDrive = CreateFileA(m_strSource, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_NO_BUFFERING, nullptr);
  if (m_hDrive != INVALID_HANDLE_VALUE) {
    // A volume that yields nothing from its start is as good as absent.
    auto probe = std::make_unique<BYTE[]>(1024);
    DWORD got = 0;
    // An unreadable sector at its start is a damaged medium, not a missing
    // one: its jobs are still read, the bad sectors as zeros.
    const bool present = ReadFile(m_hDrive, probe.get(), 1024, &got, nullptr)
                             ? got > 0
                             : GetLastError() == ERROR_IO_DEVICE;
    if (!present) {
      CloseHandle(m_hDrive);
      m_hDrive = INVALID_HANDLE_VALUE;
    }
  }
  if (m_hDrive == INVALID_HANDLE_VALUE) {
    CString text;
    text.Format("Unable to open Drive: %s", m_strSource.GetString());
    FailRun(text);
    return;
  }
  StartFilesRead();
  m_pReadBuf = std::make_unique<BYTE[]>(kReadBufBytes);
  m_pStrokeBuf = std::make_unique<BYTE[]>(kWriteBufBytes);
  m_pTimeBuf = std::make_unique<BYTE[]>(kWriteBufBytes);
  m_cbStrokeBuf = 0;
  m_cbTimeBuf = 0;
  m_nState = m_bAllInOne ? 1200 : 1100;
  ContinueRun();
}

// Fills the read buffer from `sector` on, as far as lastSector (the run's
// last sector: nothing past it is taken) and at most a buffer load, zeros
// where nothing was read. A job is read, not a buffer load per job: many
// small jobs read the volume about once. An unreadable sector reads as zeros,
// counted, and the reading goes on past it; the zeros end the job they fall
// in. A medium that has gone away ends the run with the files done so far,
// rather than give each job left empty files.
void CExtractDlg::ReadVolumeAt(DWORD sector, DWORD lastSector) {
  const ULONGLONG runSectors =
      lastSector >= sector ? static_cast<ULONGLONG>(lastSector) - sector + 1 : 1;
  const auto len =
      static_cast<DWORD>(std::min<ULONGLONG>(runSectors * kSectorBytes, ULONGLONG{kReadBufBytes}));
  std::memset(m_pReadBuf.get(), 0, len);
  const cardlark::VolumeRead read =
      cardlark::ReadVolumeSectors(m_hDrive, sector, m_pReadBuf.get(), len);
  // Every job whose reading covers a bad sector meets it: it counts once.
  m_unreadableSectors.insert(read.unreadable.begin(), read.unreadable.end());
  // Of a medium that went away part way only the whole sectors stand: the
  // reading of the rest finds it gone, so a job cut there is never taken for
  // one that ended.
  m_cbRead = read.gone ? read.bytes - read.bytes % kSectorBytes : read.bytes;
  if (read.gone && m_cbRead == 0) cardlark::RaiseExtractFailure(kVolumeGone, m_strSource);
}

void CExtractDlg::AdvanceVolumeRun(DWORD lastSector) {
  m_dwSector += m_cbRead / kSectorBytes;
  ReadVolumeAt(m_dwSector, lastSector);
  m_cbOffset = 0;
}

// States 1100 and 1201, after the item has been taken.
bool CExtractDlg::BeginVolumeJob(int index, bool allInOne) {
  if (!BeginJobCommon(index, allInOne)) return false;
  m_dwSector = m_pJob->dwStartSector;
  ReadVolumeAt(m_dwSector, m_pJob->dwEndSector);
  // The job marker and the job time open the job-start sector.
  m_cbOffset = 8;
  m_dwFirstTime = ReadLe32(m_pReadBuf.get() + 12);
  m_cbDone = 0;
  StartJobBar();
  return true;
}

// Every record is compared with the job's first record, not with the one
// before it: a time whose high half falls below the first one's ends the job.
void CExtractDlg::TakeVolumeRecords(int endState) {
  for (;;) {
    const BYTE* record = m_pReadBuf.get() + m_cbOffset;
    const DWORD stroke = ReadLe32(record);
    const DWORD time = ReadLe32(record + 4);
    if (cardlark::StrokeEndsJob(stroke) || (time & 0xFFFF0000u) < (m_dwFirstTime & 0xFFFF0000u)) {
      m_nState = endState;
      break;
    }
    AppendStroke(stroke);
    AppendTime(time);
    m_cbOffset += kStrokeRecordBytes;
    m_cbDone += kStrokeRecordBytes;
    if (m_cbOffset % kSectorBytes == 0) break;
  }
  SetJobBarPos(m_cbDone);
  ContinueRun();
}

// One block of a run of sectors that ends with lastSector (inclusive): when
// the run is done, or the volume yields nothing more, runDoneState follows.
void CExtractDlg::CopyVolumeRun(DWORD lastSector, int runDoneState, int endState) {
  if (static_cast<ULONGLONG>(m_dwSector) + m_cbOffset / kSectorBytes > lastSector) {
    m_nState = runDoneState;
    ContinueRun();
    return;
  }
  if (m_cbOffset >= m_cbRead) {
    AdvanceVolumeRun(lastSector);
    if (m_cbRead == 0) {
      m_nState = runDoneState;
      ContinueRun();
      return;
    }
  }
  TakeVolumeRecords(endState);
}

// States 1101 and 1202: the sectors from the job-start sector to dwEndSector.
void CExtractDlg::CopyFirstRun(int continuationState, int endState) {
  CopyVolumeRun(m_pJob->dwEndSector, continuationState, endState);
}

// States 1102 and 1203: the continuation is read from its first byte.
void CExtractDlg::MoveToContinuation(int copyState, int endState) {
  if (m_pJob->dwSpanStart == 0xFFFFFFFFu) {
    m_nState = endState;
    ContinueRun();
    return;
  }
  m_nState = copyState;
  m_dwSector = static_cast<DWORD>(m_pJob->dwSpanStart);  // a sector number on a volume
  ReadVolumeAt(m_dwSector, static_cast<DWORD>(m_pJob->dwSpanEnd));
  if (m_cbRead == 0) m_nState = endState;
  m_cbOffset = 0;
  ContinueRun();
}

// States 1103 and 1204: the sectors from dwSpanStart to dwSpanEnd.
void CExtractDlg::CopyContinuation(int endState) {
  CopyVolumeRun(static_cast<DWORD>(m_pJob->dwSpanEnd), endState, endState);
}

void CExtractDlg::CloseRawVolume() {
  if (m_hDrive != INVALID_HANDLE_VALUE) CloseHandle(m_hDrive);
  m_hDrive = INVALID_HANDLE_VALUE;
}
