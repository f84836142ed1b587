// The diskette layout on the destination: the checks of states 0 to 4, the
// stroke and time files' names, their write buffers and how they are finished.
#include <cstring>

#include "extract/diskette_layout.h"
#include "extract/extract_dlg.h"
#include "extract/extract_failure.h"
#include "platform/errors.h"

namespace {

constexpr BYTE kEndOfFile = 0x1A;

char FirstChar(const CString& text) { return text.IsEmpty() ? '\0' : text[0]; }

// True when a directory entry search for `pattern` finds anything.
bool AnyEntryMatches(const CString& pattern, WIN32_FIND_DATAA* found = nullptr) {
  WIN32_FIND_DATAA data{};
  HANDLE h = FindFirstFileA(pattern, found ? found : &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

}  // namespace

CString CExtractDlg::DestinationBase() const { return m_bToFolder ? m_strFolder : m_strDestDrive; }

CString CExtractDlg::OutputRoot() const {
  if (GetSourceKind() != SourceKind::Card || m_bToFolder) return DestinationBase();
  CString drive;
  drive.Format("%c:", static_cast<char>('A' + m_card.m_nDestDrive));
  return drive;
}

// ---- Destination checks ----------------------------------------------------------------

// State 0: a destination that shows an entry, or lets "Text" be created, is
// present and writable.
void CExtractDlg::CheckMedia() {
  const CString base = DestinationBase();
  if (AnyEntryMatches(base + "\\*") || CreateDirectoryA(base + "\\Text", nullptr)) {
    m_nState = 1;
    ContinueRun();
    return;
  }
  CString text;
  if (m_bToFolder) {
    text.Format("Please insert media into Drive %c:\n or Check Write Protect.",
                FirstChar(m_strFolder));
  } else {
    text.Format("Please insert media into Drive %s\n or Check Write Protect.",
                m_strDestDrive.GetString());
  }
  PromptRetry(text, 0);
}

// State 1. A failed query counts as an empty volume of no size, so that the
// space check tells the operator rather than passing on made-up figures.
void CExtractDlg::MeasureDisk() {
  CString root;
  if (m_bToFolder) {
    root.Format("%c:\\", FirstChar(m_strFolder));
  } else {
    root.Format("%s\\", m_strDestDrive.GetString());
  }
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                         &totalClusters)) {
    sectorsPerCluster = bytesPerSector = freeClusters = totalClusters = 0;
  }
  m_cbDiskFree = cardlark::SaturatedBytes(freeClusters, sectorsPerCluster, bytesPerSector);
  m_cbDiskTotal = cardlark::SaturatedBytes(totalClusters, sectorsPerCluster, bytesPerSector);
  m_nState = 2;
  ContinueRun();
}

// State 2: the selection is never split over several disks.
void CExtractDlg::CheckSpace() {
  ULONGLONG selected = 0;
  for (int i = m_pListCtrl->GetNextItem(-1, LVNI_SELECTED); i >= 0;
       i = m_pListCtrl->GetNextItem(i, LVNI_SELECTED)) {
    if (const BackupJob* job = JobAt(i)) selected += job->cbSize;
  }
  // Taken from the whole sum, then held at what 32 bits can show.
  const ULONGLONG needed = selected - selected / 4;
  const DWORD required = needed > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(needed);
  CString text;
  if (required > m_cbDiskTotal) {
    text.Format(
        "This will require multiple disks.\nPlease select fewer items\n\nRequired Space: %u\n\nMax "
        "Disk Space: %u",
        required, m_cbDiskTotal);
    AfxMessageBox(text, MB_ICONERROR);
    CloseRun();
  } else if (required > m_cbDiskFree) {
    text.Format(
        "Inefficient Space on Disk.\nPlease insert different media.\n\nRequired Space: "
        "%u\n\nAvailable Disk Space: %u",
        required, m_cbDiskFree);
    PromptRetry(text, 0);
  } else {
    m_nState = 3;
    ContinueRun();
  }
}

// State 3.
void CExtractDlg::CheckTextFolder() {
  const CString folder = DestinationBase() + "\\Text";
  WIN32_FIND_DATAA found{};
  CString text;
  if (!AnyEntryMatches(folder, &found)) {
    if (CreateDirectoryA(folder, nullptr)) {
      m_nState = 4;
      ContinueRun();
      return;
    }
    text.Format("Unable to Create Directory on %s\nCheck Write Protect",
                m_strDestDrive.GetString());
    PromptRetry(text, 0);
  } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    m_nState = 4;
    ContinueRun();
  } else {
    text.Format("Please use a different disk in drive %s", m_strDestDrive.GetString());
    PromptRetry(text, 0);
  }
}

// State 4: the smallest set number no entry "FILE.<n>..." begins with.
void CExtractDlg::FindSetNumber() {
  const CString base = DestinationBase();
  const auto taken = [&base](DWORD n) {
    CString pattern;
    pattern.Format("%s\\FILE.%d*", base.GetString(), static_cast<int>(n));
    return AnyEntryMatches(pattern);
  };
  if (!cardlark::FindFreeSetNumber(taken, cardlark::kLastSetNumber, &m_nSetNumber)) {
    CString text;
    text.Format("No set number is left free on %s", base.GetString());
    FailRun(text);
    return;
  }
  m_nState = GetSourceKind() == SourceKind::RawVolume ? 1000 : 5;
  ContinueRun();
}

// ---- Output files ---------------------------------------------------------------------

bool CExtractDlg::OpenOutputPair(const CString& strokeName, const CString& timeName) {
  // The set number keeps the stroke names free; a time file of the same name
  // left by something else is still never replaced.
  const UINT mode =
      CFile::modeCreate | CFile::modeNoReplace | CFile::modeReadWrite | CFile::typeBinary;
  const CString* failed = nullptr;
  if (!m_fileStrokes.Open(strokeName, mode)) {
    failed = &strokeName;
  } else if (!m_fileTimes.Open(timeName, mode)) {
    failed = &timeName;
  }
  if (failed == nullptr) return true;
  // Taken before the source is released: the reason the file was refused
  // (a link or a device in its place) or the system's.
  const std::string reason = cardlark::LastFailureReason();
  CString text;
  text.Format("Unable to create File: %s\n%s", failed->GetString(), reason.c_str());
  FailRun(text);
  return false;
}

bool CExtractDlg::OpenJobOutput(int index) {
  const CString base = DestinationBase();
  CString strokeName, timeName;
  strokeName.Format("%s\\FILE.%d%02d", base.GetString(), static_cast<int>(m_nSetNumber), index + 1);
  timeName.Format("%s\\Text\\FILE%d%02d.HMS", base.GetString(), static_cast<int>(m_nSetNumber),
                  index + 1);
  return OpenOutputPair(strokeName, timeName);
}

bool CExtractDlg::OpenCombinedOutput() {
  const CString base = DestinationBase();
  CString strokeName, timeName;
  strokeName.Format("%s\\FILE.%d01", base.GetString(), static_cast<int>(m_nSetNumber));
  timeName.Format("%s\\Text\\FILE%d01.HMS", base.GetString(), static_cast<int>(m_nSetNumber));
  return OpenOutputPair(strokeName, timeName);
}

void CExtractDlg::WriteOutput(CFile& file, const BYTE* data, UINT count) {
  cardlark::WriteOrFail(file, data, count);
}

void CExtractDlg::FinishOutputPair() {
  if (m_cbStrokeBuf != 0) {
    WriteOutput(m_fileStrokes, m_pStrokeBuf.get(), m_cbStrokeBuf);
    m_cbStrokeBuf = 0;
  }
  if (m_cbTimeBuf != 0) {
    WriteOutput(m_fileTimes, m_pTimeBuf.get(), m_cbTimeBuf);
    m_cbTimeBuf = 0;
  }
  WriteOutput(m_fileStrokes, &kEndOfFile, 1);
  WriteOutput(m_fileTimes, &kEndOfFile, 1);
  FinishOutputFile(m_fileStrokes);
  FinishOutputFile(m_fileTimes);
}

// Closes the file and dates it m_tFileTime (0 leaves its times as they are);
// its creation and last-access times stay, to the second.
void CExtractDlg::FinishOutputFile(CFile& file) {
  const CString path = file.GetFilePath();
  CFileStatus status;
  CFile::GetStatus(path, status);
  // An unsigned 32-bit stamp: from 2038-01-19 on it lies past 2^31, not in 1901.
  status.m_mtime = CTime(static_cast<std::int64_t>(m_tFileTime));
  cardlark::CloseOrFail(file);
  if (m_tFileTime == 0) return;
  try {
    CFile::SetStatus(path, status);
  } catch (const CFileException&) {
    cardlark::RaiseExtractFailure("Unable to date File: %s\n%s", path);
  }
}
