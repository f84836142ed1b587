#!/bin/sh
# The Windows programs import nothing but the system's own DLLs: the C and C++
# runtimes and winpthread are linked into them (-static), so the programs run
# from a folder of their own or a zip with no DLL beside them.
#
# usage: check_windows_imports.sh OBJDUMP PROGRAM.exe...
set -eu
objdump=$1
shift
# DLLs every Windows has (lower case); api-ms-win-* are the system's API sets.
allowed="kernel32.dll user32.dll gdi32.dll comctl32.dll comdlg32.dll shell32.dll ole32.dll"
allowed="$allowed oleaut32.dll advapi32.dll msvcrt.dll shlwapi.dll uxtheme.dll version.dll"
allowed="$allowed ntdll.dll ws2_32.dll setupapi.dll cfgmgr32.dll shcore.dll imm32.dll winmm.dll"
allowed="$allowed bcrypt.dll crypt32.dll rpcrt4.dll userenv.dll dwmapi.dll ucrtbase.dll"
failures=0
for exe in "$@"; do
  dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z')
  # A program always imports from kernel32: without it the listing was not read.
  if ! printf '%s\n' "$dlls" | grep -qx 'kernel32.dll'; then
    echo "FAIL: $exe: no import of KERNEL32.dll found in $objdump -p's listing" >&2
    failures=$((failures + 1))
    continue
  fi
  for dll in $dlls; do
    case "$dll" in
      api-ms-win-*) continue ;;
    esac
    case " $allowed " in
      *" $dll "*) ;;
      *)
        echo "FAIL: $(basename "$exe") imports $dll, which is not a Windows system DLL" >&2
        failures=$((failures + 1))
        ;;
    esac
  done
  echo "$(basename "$exe"): $(printf '%s ' $dlls)"
done
[ "$failures" -eq 0 ]
