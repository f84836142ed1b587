// How a failed file operation ends an extraction: the operation is wrapped, a
// failure becomes an ExtractFailure carrying the error text (the file and the
// system's reason), and the step handler shows it and closes the dialog.
#pragma once

#include "framework/afx.h"

namespace cardlark {

struct ExtractFailure {
  CString text;
};

// "Unable to write File: %s\n%s" and its kin, with the system's reason for
// the failure that was just reported.
[[noreturn]] void RaiseExtractFailure(const char* format, const CString& path);

// Each of these does the CFile operation; on failure it raises
// ExtractFailure instead of the framework's file error.
UINT ReadOrFail(CFile& file, void* buffer, UINT count);
void WriteOrFail(CFile& file, const void* data, UINT count);
void SeekOrFail(CFile& file, ULONGLONG offset);
void CloseOrFail(CFile& file);

}  // namespace cardlark
