// The kinds of message box: buttons and icon, as an error report asks for one.
// The core holds them because its exceptions name the box they report in; the
// dialog framework shows it.
#pragma once

#include "platform/win32.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNO = 0x00000004;
// The program's own kind: "Open Folder" and "OK", after a run that wrote
// files; the box answers IDOPENFOLDER or IDOK.
constexpr UINT MB_OPENFOLDEROK = 0x00000008;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_ICONMASK = 0x000000F0;
