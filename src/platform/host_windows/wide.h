// Helpers of the Windows host files: UTF-8 paths to the UTF-16 the W calls
// take and back, and the system's error codes as the errno values the rest of
// the layer speaks. Standard types only; each host file includes <windows.h>
// itself.
#pragma once

#include <cstdint>
#include <string>

namespace cardlark::host {

// UTF-8 to UTF-16 and back (CP_UTF8); an invalid sequence becomes U+FFFD.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// A host path as the W calls take it: '/' turned into '\', so that
// "E:/dir/x" and "E:\dir\x" name the same file.
std::wstring WidePath(const std::string& path);

// The errno closest to a Windows error code (GetLastError).
int ErrnoFromWindowsError(std::uint32_t code);
// Sets errno from GetLastError() and returns it.
int ErrnoFromLastError();

// Whether a path names a device rather than a file: "\\.\E:",
// "\\.\PHYSICALDRIVE1" (either slash).
bool IsDevicePath(const std::string& path);

}  // namespace cardlark::host
