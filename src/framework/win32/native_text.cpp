/*
 * Converts between UTF-8 and UTF-16 by calling the system twice: once to measure, once to fill a
 * string of that size.
 */
#include "framework/win32/native_text.h"

#include <windows.h>

namespace cardlark::win32 {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The explicit length keeps embedded zeros and counts no terminator: "é" is two bytes in, n = 1.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Reads up to the first zero, so a fixed buffer yields just its text.
std::string Narrow(const wchar_t* utf16) { return utf16 ? Narrow(std::wstring(utf16)) : ""; }

std::string Narrow(const std::wstring& utf16) {
  if (utf16.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace cardlark::win32
