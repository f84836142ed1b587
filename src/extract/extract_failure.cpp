/*
 * Turns failed file operations into one exception type, ExtractFailure, whose text can be shown as
 * it is. Each wrapper catches CFileException and hands a format and the file's path to
 * RaiseExtractFailure, which adds the system's reason and throws. The dialog's step loop catches
 * the result and ends the run.
 */
#include "extract/extract_failure.h"

#include "platform/errors.h"

namespace cardlark {

namespace {
constexpr const char kReadFailed[] = "Unable to read File: %s\n%s";
constexpr const char kWriteFailed[] = "Unable to write File: %s\n%s";
constexpr const char kSeekFailed[] = "Unable to seek in File: %s\n%s";
constexpr const char kCloseFailed[] = "Unable to close File: %s\n%s";
}  // namespace

// Does not return, so ReadOrFail needs no value after its catch. The format must take the path
// first, then the reason.
void RaiseExtractFailure(const char* format, const CString& path) {
  // Taken before anything else can call the platform layer.
  const std::string reason = LastFailureReason();
  ExtractFailure failure;
  failure.text.Format(format, path.GetString(), reason.c_str());
  throw failure;
}

UINT ReadOrFail(CFile& file, void* buffer, UINT count) {
  try {
    return file.Read(buffer, count);
  } catch (const CFileException&) {
    RaiseExtractFailure(kReadFailed, file.GetFilePath());
  }
}

void WriteOrFail(CFile& file, const void* data, UINT count) {
  try {
    file.Write(data, count);
  } catch (const CFileException&) {
    RaiseExtractFailure(kWriteFailed, file.GetFilePath());
  }
}

void SeekOrFail(CFile& file, ULONGLONG offset) {
  try {
    file.Seek(static_cast<LONGLONG>(offset), CFile::begin);
  } catch (const CFileException&) {
    RaiseExtractFailure(kSeekFailed, file.GetFilePath());
  }
}

void CloseOrFail(CFile& file) {
  // Copied before Close, so the message doesn't depend on what a failed close leaves in the
  // object.
  const CString path = file.GetFilePath();
  try {
    file.Close();
  } catch (const CFileException&) {
    RaiseExtractFailure(kCloseFailed, path);
  }
}

}  // namespace cardlark
