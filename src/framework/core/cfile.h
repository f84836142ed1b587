// CFile: binary files over the platform's CreateFileA, ReadFile, WriteFile,
// SetFilePointer and CloseHandle, with the open modes the program uses; and
// CFileException, the framework's file error.
//
// Errors: Open answers FALSE (and fills the optional CFileException). Read,
// Write, Seek, GetLength, Close and SetStatus raise a CFileException on
// failure (a full disk while writing, a failed read or seek). The dialog
// framework's message delivery catches it, shows its message box ("Disk full while writing
// F:\FILE.101." and the like, with the exclamation icon) and ends the handler
// that called: a worker's step ends there without its continuation, and the
// dialog stays open until the operator cancels. Code outside a message handler
// that uses these calls catches CFileException itself.
//
// Return contracts are given per call below.
#pragma once

#include <cstdint>

#include "framework/core/cstring.h"
#include "framework/core/exception.h"
#include "platform/win32.h"

// Seconds since 1970-01-01 00:00 UTC, 64-bit.
class CTime {
 public:
  CTime() = default;
  explicit CTime(std::int64_t t) : m_time(t) {}
  std::int64_t GetTime() const { return m_time; }

 private:
  std::int64_t m_time = 0;
};

struct CFileStatus {
  CTime m_ctime;  // creation
  CTime m_mtime;  // last write
  CTime m_atime;  // last access
  ULONGLONG m_size = 0;
  BYTE m_attribute = 0;
  char m_szFullName[MAX_PATH] = {};
};

class CFileException : public CException {
 public:
  enum Cause {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };

  CFileException() = default;
  CFileException(int cause, LONG lOsError, const char* fileName)
      : m_cause(cause), m_lOsError(lOsError), m_strFileName(fileName) {}

  // The cause of a Windows error code.
  static int OsErrorToException(LONG lOsError);
  // The text of the error for the file, as the message box shows it.
  CString GetErrorMessage() const;
  int ReportError(UINT nType = MB_ICONEXCLAMATION) const override;

  int m_cause = none;
  LONG m_lOsError = 0;
  CString m_strFileName;
};

class CFile {
 public:
  enum OpenFlags : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
    // With modeCreate: the open fails when the name is taken, so that an
    // existing file is never emptied or replaced.
    modeNoReplace = 0x10000,
  };
  enum SeekPosition : unsigned { begin = 0x0, current = 0x1, end = 0x2 };

  CFile() = default;
  // Closes an open file; errors are not reported then.
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Opens (modeCreate: creates, or empties unless modeNoTruncate; never
  // touches an existing file with modeNoReplace). Returns
  // FALSE on failure and fills *pError when given; raises nothing. The share
  // modes have no effect on this platform.
  BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
  // Reads up to nCount bytes; returns the count read, 0 at the end. Raises on a
  // read error.
  UINT Read(void* lpBuf, UINT nCount);
  // Writes every byte or raises (diskFull when the device is full).
  void Write(const void* lpBuf, UINT nCount);
  // Moves the position; returns the new one. Raises on failure.
  ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
  ULONGLONG SeekToBegin() { return Seek(0, begin); }
  // The file's size in bytes; raises on failure.
  ULONGLONG GetLength() const;
  ULONGLONG GetPosition() const;
  // Closes; raises when the close fails (the file is closed all the same).
  void Close();
  // Closes without reporting anything.
  void Abort();
  CString GetFilePath() const { return m_strFileName; }
  bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }

  // A file's times, size and attributes by path. FALSE when it cannot be read.
  static BOOL GetStatus(LPCSTR lpszFileName, CFileStatus& rStatus);
  // Sets a file's times by path (a time of 0 is left as it is). Raises on failure.
  static void SetStatus(LPCSTR lpszFileName, const CFileStatus& status);

  HANDLE m_hFile = INVALID_HANDLE_VALUE;

 private:
  [[noreturn]] void Raise(DWORD osError) const;
  CString m_strFileName;
};
