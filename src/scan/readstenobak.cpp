#include "scan/readstenobak.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "res/resource.h"

#ifndef CARDLARK_SUPPORT_PHONE
#define CARDLARK_SUPPORT_PHONE "your dealer"
#endif

using cardlark::kJobMarker;
using cardlark::kSectorBytes;
using cardlark::SectorWord;

namespace {

constexpr DWORD kNoSector = 0xFFFFFFFFu;

DWORD RoundUpToSector(DWORD offset) { return (offset + kSectorBytes - 1) & ~(kSectorBytes - 1); }

}  // namespace

BEGIN_MESSAGE_MAP(CReadStenoBak, CDialog)
  ON_WM_TIMER()
  ON_WM_DESTROY()
  ON_MESSAGE(WM_SCANSTEP, OnScanStep)
END_MESSAGE_MAP()

CReadStenoBak::CReadStenoBak(CWnd* pParent) : CDialog(IDD_READING, pParent) {}

CReadStenoBak::~CReadStenoBak() { ReleaseScanResources(); }

INT_PTR CReadStenoBak::DoModal() {
  const INT_PTR result = CDialog::DoModal();
  if (result != IDOK) {
    // Nobody takes the list of a scan that did not finish.
    cardlark::FreeBackupJobs(m_pJobList);
    m_pLastJob = nullptr;
  }
  return result;
}

void CReadStenoBak::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PROGRESS, m_progress);
  DDX_Control(pDX, IDC_STATUS, m_status);
}

BOOL CReadStenoBak::OnInitDialog() {
  CDialog::OnInitDialog();
  GetTimeZoneInformation(&m_tzi);
  m_pJobList = nullptr;
  m_pLastJob = nullptr;
  m_pZeroSector.reset();
  m_pWindow.reset();
  m_nUnreadableSectors = 0;
  m_nState = 0;
  SetTimer(1, 50, nullptr);
  return TRUE;
}

void CReadStenoBak::OnTimer(UINT_PTR nIDEvent) {
  KillTimer(1);
  PostMessage(WM_SCANSTEP, 0, 0);
  CDialog::OnTimer(nIDEvent);
}

void CReadStenoBak::OnDestroy() {
  ReleaseScanResources();
  CDialog::OnDestroy();
}

LRESULT CReadStenoBak::OnScanStep(WPARAM, LPARAM) {
  try {
    RunStep();
  } catch (const CFileException& e) {
    // A backup file that fails while it is read: tell the operator and end the
    // scan, rather than leave the dialog waiting for a step that never comes.
    e.ReportError(MB_ICONERROR);
    PostMessage(WM_CLOSE, 0, 0);
  }
  return 0;
}

void CReadStenoBak::RunStep() {
  switch (m_nState) {
    case 0:
      if (m_bCardSource) {
        m_nState = 2000;
        ContinueScan();
      } else if (m_bRawDrive) {
        m_nState = 1000;
        ContinueScan();
      } else {
        OpenBackupFile();
      }
      break;
    case 1: TestForHeader(); break;
    case 2: SearchEofBackward(); break;
    case 3: StartJobSearch(); break;
    case 4: SearchNextJob(); break;
    case 5: FollowJobRecords(); break;
    case 10:
      m_nState = 11;
      PauseScan(1000);
      break;
    case 11:
      m_file.Close();
      m_pZeroSector.reset();
      m_pWindow.reset();
      FinishScan();
      break;
    case 20:
    case 21: SearchEofForward(); break;
    case 800: ReportMissingBeginning(); break;
    case 1000: OpenVolume(); break;
    case 1001: SearchVolume(); break;
    case 1002: EnterArea(); break;
    case 1003: SearchAreaJob(); break;
    case 1004: FollowAreaJob(); break;
    case 1005: WrapToDataStart(); break;
    case 1006: FollowContinuation(); break;
    case 1020: CloseVolume(); break;
    case 1100: TakeStrayJob(); break;
    case 1101: FollowStrayJob(); break;
    case 2000: OpenCard(); break;
    case 2001: LocateCardBackup(); break;
    case 2002: TakeCardJob(); break;
    case 2003: CloseCard(); break;
    default: break;  // nothing to do, and no step follows
  }
}

// ---- How a step ends -----------------------------------------------------------------

void CReadStenoBak::ContinueScan() { PostMessage(WM_SCANSTEP, 0, 0); }

void CReadStenoBak::PauseScan(UINT ms) { SetTimer(1, ms, nullptr); }

void CReadStenoBak::FinishScan() { PostMessage(WM_COMMAND, IDOK, 0); }

void CReadStenoBak::FailScan(const CString& text) {
  AfxMessageBox(text, MB_ICONERROR);
  PostMessage(WM_CLOSE, 0, 0);
}

void CReadStenoBak::ShowStatus(const CString& text) {
  m_status.SetWindowText(text);
  m_status.ShowWindow(SW_SHOW);
}

void CReadStenoBak::SetProgressRange(DWORD upper) {
  // The bar's range is a signed 32-bit number: a backup file of 2 GiB or more
  // would give it a negative upper end and the bar would never move. Such a
  // range is halved until it fits, and every position with it.
  m_nProgressShift = 0;
  while ((upper >> m_nProgressShift) > 0x7FFFFFFFu) ++m_nProgressShift;
  m_progress.SendMessage(PBM_SETRANGE32, 0,
                         static_cast<LPARAM>(static_cast<int>(upper >> m_nProgressShift)));
  m_progress.ShowWindow(SW_SHOW);
}

void CReadStenoBak::SetProgressPos(DWORD pos) {
  // Positions are sent per sector or record; an unchanged one changes nothing.
  if (pos == m_dwLastProgressPos) return;
  m_dwLastProgressPos = pos;
  m_progress.SendMessage(PBM_SETPOS, static_cast<WPARAM>(static_cast<int>(pos >> m_nProgressShift)),
                         0);
}

BackupJob* CReadStenoBak::AppendJob() {
  BackupJob* job = cardlark::NewBackupJob();
  cardlark::AppendBackupJob(m_pJobList, m_pLastJob, job);
  return job;
}

bool CReadStenoBak::IsJobStartSector(const BYTE* sector) const {
  return SectorWord(sector, 0) == kJobMarker || (m_bMissingMarker && sector[7] != 0);
}

// The fields every backup-file and raw-volume job takes from its start sector.
void CReadStenoBak::TakeVoskJob(const BYTE* sector, BackupJob* job) {
  cardlark::FormatVoskJobName(job->szName, m_nJobNumber);
  m_nJobNumber += 1;
  job->tTime = cardlark::JobTimeFromLocalWord(SectorWord(sector, 4), m_tzi.Bias);
  job->bMissingMarker = (m_bMissingMarker && SectorWord(sector, 0) != kJobMarker) ? 1 : 0;
  job->bTimeFile = 1;
}

// ---- Backup file ------------------------------------------------------------------------

DWORD CReadStenoBak::ReadFileWindow(DWORD pos, DWORD len) {
  m_file.Seek(pos, CFile::begin);
  std::memset(m_pWindow.get(), 0, kWindowBytes);
  m_cbWindow = m_file.Read(m_pWindow.get(), std::min(len, kWindowBytes));
  return m_cbWindow;
}

DWORD CReadStenoBak::SlotEntry(DWORD index) {
  const ULONGLONG offset = 512ull + 4ull * index;
  // Entries past the end of the file count as zero.
  if (offset + 4 > m_cbSource) return 0;
  if (offset < m_dwWindowPos || offset + 4 > static_cast<ULONGLONG>(m_dwWindowPos) + m_cbWindow) {
    // The table is read in ascending order: the window moves on to the part of
    // it that follows, one large read for a whole window of entries.
    m_dwWindowPos = static_cast<DWORD>(offset);
    ReadFileWindow(m_dwWindowPos);
    if (offset + 4 > static_cast<ULONGLONG>(m_dwWindowPos) + m_cbWindow) return 0;
  }
  return SectorWord(m_pWindow.get(), static_cast<std::size_t>(offset - m_dwWindowPos));
}

DWORD CReadStenoBak::CircularDistance(DWORD pos) const {
  return pos >= m_dwScanStart ? pos - m_dwScanStart : m_cbSource + pos - m_dwScanStart;
}

DWORD CReadStenoBak::DataAreaBytes() const {
  const ULONGLONG start = 512ull * m_header.dataStart();
  return start < m_cbSource ? static_cast<DWORD>(m_cbSource - start) : m_cbSource;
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
  m_pWindow = std::make_unique<BYTE[]>(kWindowBytes);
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
        m_cbSource > 512 ? std::min<DWORD>(slotCount, (m_cbSource - 512) / 4 + 1) : 1;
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
    m_dwScanStart = (m_header.dataStart() + m_header.sectorsPerSlot() * m_nNewestSlot) * 512;
    SetProgressRange(m_header.sectorsPerSlot() * 1024);
    m_nState = 20;
  } else {
    // No header: the whole file is the data area.
    m_header.set_formatVersion(0);
    m_header.set_sectorsPerSlot(1);
    m_header.set_dataStart(0);
    m_header.set_areaSectors(m_cbSource / 512);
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
  const DWORD n = ReadFileWindow(m_dwScanStart, std::min(m_cbSource - m_dwScanStart, kWindowBytes));
  long found = -1;
  for (DWORD off = 0; off < n; off += 512) {
    const bool zero = std::memcmp(m_pWindow.get() + off, m_pZeroSector.get(), kSectorBytes) == 0;
    SetProgressPos(off + 512);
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
      m_dwScanStart = m_header.dataStart() * 512 - 512;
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
  if (m_nState == 20) {
    if (m_dwScanStart >= m_cbSource) m_dwScanStart = m_header.dataStart() * 512;
    m_nState = 21;
  } else if (m_dwScanStart >= m_cbSource || n == 0) {
    // The end of the file (or a read that returns nothing before it): the job
    // search starts at the data area's start.
    const DWORD slotBytes = m_header.sectorsPerSlot() * 512;
    m_nNewestSlot = slotBytes ? (m_cbSource - m_header.dataStart() * 512) / slotBytes : 0;
    m_nState = 3;
  }
  ContinueScan();
}

void CReadStenoBak::StartJobSearch() {
  m_dwScanStart += 512;
  if (m_dwScanStart >= m_cbSource) m_dwScanStart = m_header.dataStart() * 512;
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
    m_dwWindowPos = m_header.dataStart() * 512;
    m_bWrapPending = 0;
  }
  ReadFileWindow(m_dwWindowPos);
  m_dwOffset = 0;
}

void CReadStenoBak::SearchNextJob() {
  const DWORD slotBytes = m_header.sectorsPerSlot() * 512;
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
      const DWORD slot = slotBytes ? (m_dwWindowPos - m_header.dataStart() * 512 + m_dwOffset) / slotBytes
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
    const DWORD stroke = SectorWord(m_pRecord, 0);
    if (stroke == 0 || stroke == kJobMarker) break;
    m_pRecord += 8;
    m_dwOffset += 8;
    m_cbSearched += 8;
    if (m_dwOffset >= m_cbWindow) {
      m_dwWindowPos += m_cbWindow;
      if (m_dwWindowPos >= m_cbSource) {
        if (!m_bWrapPending) {
          // The job ends at the end of the file.
          std::memset(m_pWindow.get(), 0, kWindowBytes);
          m_dwOffset = 0;
          break;
        }
        m_dwWindowPos = m_header.dataStart() * 512;
        m_bWrapPending = 0;
      }
      ReadFileWindow(m_dwWindowPos);
      m_pRecord = m_pWindow.get();
      m_dwOffset = 0;
      SetProgressPos(CircularDistance(m_dwWindowPos));
    }
  }
  job->dwSpanEnd = m_dwWindowPos + m_dwOffset;
  if (job->dwSpanEnd >= job->dwSpanStart) {
    job->cbSize = job->dwSpanEnd - job->dwSpanStart;
  } else {
    // Around the end of the file: the bytes up to the end, then those from the
    // data area's start (the header and slot table hold no strokes).
    job->cbSize = (m_cbSource - job->dwSpanStart) + (job->dwSpanEnd - m_header.dataStart() * 512);
  }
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

void CReadStenoBak::SeekVolumeSector(ULONGLONG sector) {
  LONG high = static_cast<LONG>(sector >> 23);
  SetFilePointer(m_hDrive, static_cast<LONG>(static_cast<DWORD>(sector << 9)), &high, FILE_BEGIN);
}

DWORD CReadStenoBak::ReadVolumeSectors(ULONGLONG first, BYTE* buf, DWORD len) {
  SeekVolumeSector(first);
  DWORD got = 0;
  if (ReadFile(m_hDrive, buf, len, &got, nullptr)) return got;
  // A medium that is gone gives nothing more; the bytes before it stand.
  if (GetLastError() == ERROR_NOT_READY) return got;
  // A medium error: the sectors before it keep their bytes, and from the
  // failed one on each sector is read on its own, so that one bad sector costs
  // 512 bytes of zeros and not the rest of the volume.
  DWORD done = got - got % kSectorBytes;
  bool anyRead = done != 0;
  DWORD failed = 0;
  for (; len - done >= kSectorBytes; done += kSectorBytes) {
    SeekVolumeSector(first + done / kSectorBytes);
    DWORD n = 0;
    if (ReadFile(m_hDrive, buf + done, kSectorBytes, &n, nullptr)) {
      if (n < kSectorBytes) break;  // the end of the volume
      anyRead = true;
      continue;
    }
    if (GetLastError() == ERROR_NOT_READY) break;
    std::memset(buf + done, 0, kSectorBytes);
    failed += 1;
  }
  // Not one sector of a whole read could be read: a medium that fails
  // everywhere from here on ends here, rather than be read as zeros to the end
  // of the volume.
  if (!anyRead) return 0;
  m_nUnreadableSectors += failed;
  return done;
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
  const BYTE* boot = m_pWindow.get();
  m_cbSource = 33554432;
  if ((boot[0] == 0xE9 || boot[0] == 0xEB) && (boot[11] | (boot[12] << 8)) == 512) {
    DWORD sectors = static_cast<DWORD>(boot[19] | (boot[20] << 8));
    if (sectors == 0) sectors = SectorWord(boot, 32);
    m_cbSource = sectors * 512;
  }
  std::memset(m_pZeroSector.get(), 0, kSectorBytes);
  SetProgressRange(m_cbSource / 512);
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
    SetProgressPos(1000 - (m_card.m_dwCursor - m_card.m_dwAreaStart) * 1000 / m_card.m_dwRecordCount);
  }
  if (r == -4) m_nState = 2003;
  ContinueScan();
}

void CReadStenoBak::CloseCard() {
  m_card.CloseDevice();
  FinishScan();
}

DWORD CReadStenoBak::UnreadableSectors() const {
  return m_nUnreadableSectors + m_card.m_nUnreadableSectors;
}

void CReadStenoBak::ReleaseScanResources() {
  // What a scan ended before its finishing state still holds.
  if (m_file.IsOpen()) m_file.Abort();
  if (m_hDrive != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hDrive);
    m_hDrive = INVALID_HANDLE_VALUE;
  }
  if (m_card.m_hDevice != INVALID_HANDLE_VALUE || m_card.m_pRecordBuf) m_card.CloseDevice();
  m_pZeroSector.reset();
  m_pWindow.reset();
}
