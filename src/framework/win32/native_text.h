// UTF-8 (the program's strings) to UTF-16 (the system's W calls) and back,
// for the native layer's files.
#pragma once

#include <string>

namespace cardlark::win32 {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
std::string Narrow(const wchar_t* utf16);

}  // namespace cardlark::win32
