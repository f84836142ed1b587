/*
 * Wraps one Windows file handle and turns failed system calls into exceptions that carry a cause,
 * the raw error code and the file name. Open stores the name and handle that later calls share,
 * and reports failure by its return value; reading, writing, seeking and closing go through Raise,
 * which maps the error code with OsErrorToException. GetErrorMessage later builds the text from
 * that cause. The status functions work by path and need no file opened beforehand.
 */
#include "framework/core/cfile.h"

#include <cstring>

int CFileException::OsErrorToException(LONG lOsError) {
  switch (static_cast<DWORD>(lOsError)) {
    case ERROR_SUCCESS:
      return none;
    case ERROR_FILE_NOT_FOUND:
      return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
      return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return accessDenied;
    case ERROR_INVALID_HANDLE:
      return invalidFile;
    case ERROR_NEGATIVE_SEEK:
      return badSeek;
    case ERROR_CRC:
    case ERROR_NOT_READY:
    case ERROR_IO_DEVICE:
      return hardIO;
    case ERROR_DISK_FULL:
      return diskFull;
    case ERROR_HANDLE_EOF:
      return endOfFile;
    // Codes without a case above become genericException; the exception built by Raise or Open
    // still keeps the original code in m_lOsError.
    default:
      return genericException;
  }
}

CString CFileException::GetErrorMessage() const {
  const char* name = m_strFileName.IsEmpty() ? "an unnamed file" : m_strFileName.GetString();
  CString text;
  switch (m_cause) {
    case fileNotFound:
      text.Format("%s was not found.", name);
      break;
    case badPath:
      text.Format("%s contains an invalid path.", name);
      break;
    case tooManyOpenFiles:
      text.Format("%s could not be opened because there are too many open files.", name);
      break;
    case accessDenied:
      text.Format("Access to %s was denied.", name);
      break;
    case invalidFile:
      text.Format("An invalid file handle was used with %s.", name);
      break;
    case badSeek:
      text.Format("An error occurred while setting the file position of %s.", name);
      break;
    case hardIO:
      text.Format("A hardware I/O error occurred while accessing %s.", name);
      break;
    case diskFull:
      text.Format("Disk full while writing %s.", name);
      break;
    case endOfFile:
      text.Format("An attempt was made to access %s past its end.", name);
      break;
    // Also takes none and the causes without a text of their own, such as sharingViolation.
    default:
      text.Format("An unexpected error occurred while accessing %s.", name);
      break;
  }
  return text;
}

int CFileException::ReportError(UINT nType) const {
  return cardlark::ReportErrorText(GetErrorMessage(), nType);
}

CFile::~CFile() { Abort(); }

void CFile::Raise(DWORD osError) const {
  throw CFileException(CFileException::OsErrorToException(static_cast<LONG>(osError)),
                       static_cast<LONG>(osError), m_strFileName);
}

// Any file already open is closed first, so reopening cannot leak its handle. The name is stored
// before the attempt and stays set after a failure, while m_hFile stays invalid.
BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
  Abort();
  m_strFileName = lpszFileName ? lpszFileName : "";
  DWORD access = GENERIC_READ;
  // The low two bits select the access. modeRead is 0, so it has no case and keeps GENERIC_READ.
  switch (nOpenFlags & 3u) {
    case modeWrite:
      access = GENERIC_WRITE;
      break;
    case modeReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      break;
  }
  DWORD creation = OPEN_EXISTING;
  // modeNoReplace and modeNoTruncate count only together with modeCreate, and modeNoReplace wins
  // if both are given. For example, 0x1001 (modeCreate | modeWrite) gives GENERIC_WRITE with
  // CREATE_ALWAYS, which empties an existing file.
  if (nOpenFlags & modeCreate) {
    if (nOpenFlags & modeNoReplace) {
      creation = CREATE_NEW;
    } else {
      creation = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    }
  }
  HANDLE h = ::CreateFileA(m_strFileName, access, FILE_SHARE_READ, nullptr, creation,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (pError) {
      const auto err = static_cast<LONG>(::GetLastError());
      *pError = CFileException(CFileException::OsErrorToException(err), err, m_strFileName);
    }
    return FALSE;
  }
  m_hFile = h;
  return TRUE;
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
  // A zero count returns before the handle is used, so it cannot raise even on a closed file.
  if (nCount == 0) return 0;
  DWORD got = 0;
  if (!::ReadFile(m_hFile, lpBuf, nCount, &got, nullptr)) Raise(::GetLastError());
  return got;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
  if (nCount == 0) return;
  DWORD put = 0;
  if (!::WriteFile(m_hFile, lpBuf, nCount, &put, nullptr)) Raise(::GetLastError());
  // A write can succeed yet store fewer bytes than asked; no system error is set then, so the
  // disk-full code is supplied here.
  if (put != nCount) Raise(ERROR_DISK_FULL);
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
  // The offset travels as two 32-bit halves: 0x140000000 becomes high 1 and low 0x40000000.
  // SetFilePointer overwrites high with the upper half of the new position, which the return value
  // joins to low.
  LONG high = static_cast<LONG>(lOff >> 32);
  ::SetLastError(ERROR_SUCCESS);
  const DWORD low =
      ::SetFilePointer(m_hFile, static_cast<LONG>(static_cast<DWORD>(lOff)), &high, nFrom);
  // INVALID_SET_FILE_POINTER is also a valid low half, for example at position 0xFFFFFFFF. Only
  // the last error tells the two apart, which is why it is cleared before the call.
  if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != ERROR_SUCCESS) Raise(::GetLastError());
  return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
}

ULONGLONG CFile::GetPosition() const { return const_cast<CFile*>(this)->Seek(0, current); }

// Measures by seeking to the end and then back: at position 10 of a 100-byte file it returns 100
// and leaves the position at 10. If a seek raises midway, the position is not restored.
ULONGLONG CFile::GetLength() const {
  CFile* self = const_cast<CFile*>(this);
  const ULONGLONG pos = self->Seek(0, current);
  const ULONGLONG length = self->Seek(0, end);
  self->Seek(static_cast<LONGLONG>(pos), begin);
  return length;
}

void CFile::Close() {
  if (m_hFile == INVALID_HANDLE_VALUE) return;
  HANDLE h = m_hFile;
  // Cleared before the close, so that if Raise throws, the object already counts as closed and the
  // destructor does not close the handle again.
  m_hFile = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(h)) Raise(::GetLastError());
}

void CFile::Abort() {
  if (m_hFile == INVALID_HANDLE_VALUE) return;
  ::CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
}

BOOL CFile::GetStatus(LPCSTR lpszFileName, CFileStatus& rStatus) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // On failure rStatus is left untouched.
  if (!lpszFileName || !::GetFileAttributesExA(lpszFileName, GetFileExInfoStandard, &data)) {
    return FALSE;
  }
  rStatus.m_ctime = CTime(UnixFromFileTime(data.ftCreationTime));
  rStatus.m_mtime = CTime(UnixFromFileTime(data.ftLastWriteTime));
  rStatus.m_atime = CTime(UnixFromFileTime(data.ftLastAccessTime));
  rStatus.m_size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // Keeps only the low eight attribute bits.
  rStatus.m_attribute = static_cast<BYTE>(data.dwFileAttributes);
  // strncpy adds no terminator when the path fills the space, so the last byte is set separately;
  // longer paths are cut to MAX_PATH - 1 characters.
  std::strncpy(rStatus.m_szFullName, lpszFileName, MAX_PATH - 1);
  rStatus.m_szFullName[MAX_PATH - 1] = '\0';
  return TRUE;
}

void CFile::SetStatus(LPCSTR lpszFileName, const CFileStatus& status) {
  CFile file;
  // The name is set first so that an exception from Raise can report it.
  file.m_strFileName = lpszFileName ? lpszFileName : "";
  HANDLE h = ::CreateFileA(file.m_strFileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) file.Raise(::GetLastError());
  // From here the local object owns the handle, so its destructor closes it if setting the times
  // raises.
  file.m_hFile = h;
  const FILETIME created = FileTimeFromUnix(status.m_ctime.GetTime());
  const FILETIME accessed = FileTimeFromUnix(status.m_atime.GetTime());
  const FILETIME written = FileTimeFromUnix(status.m_mtime.GetTime());
  // A null pointer tells SetFileTime to leave that time unchanged, so a stored time of 0 cannot be
  // used to set 1970-01-01.
  if (!::SetFileTime(h, status.m_ctime.GetTime() ? &created : nullptr,
                     status.m_atime.GetTime() ? &accessed : nullptr,
                     status.m_mtime.GetTime() ? &written : nullptr)) {
    file.Raise(::GetLastError());
  }
  // Closed explicitly because a failed close raises here, whereas the destructor would ignore it.
  file.Close();
}
