#!/usr/bin/env bash
# Checks the Windows packages cpack made in a Windows build:
#   the zip        holds exactly cardlark.exe, cardlark-cli.exe and README.txt
#                  (the README with CRLF line ends) in one folder; the programs
#                  are stripped, and the zip's cardlark-cli.exe runs under Wine
#                  and prints the version;
#   the installer  is run silently in a throw-away Wine prefix: the programs,
#                  the README and the uninstaller land in Program Files\Cardlark,
#                  the Start menu of all users gets the Cardlark entry, Add/Remove
#                  Programs the version and the icon; the installed cardlark-cli
#                  runs; the uninstaller (/S) removes all of it. Where no Wine can
#                  run the installer, its listing (7z l) must hold both programs,
#                  the README and the uninstaller.
#
# usage: check_windows_package.sh WINDOWS_BUILD_DIR
set -euo pipefail
# A step that fails without a message of its own still says which it was
# (a CI run once ended in the package checks with status 53, nothing printed).
trap 'echo "check_windows_package: line $LINENO ended with status $?" >&2' ERR
build=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)  # 3.0.0.0
objdump=$(cache_value CMAKE_OBJDUMP)
[ -n "$version" ] && [ -x "$objdump" ] || fail "$build is no configured Windows build"
package=cardlark-${version%.*}-win64
zip=$build/$package.zip
installer=$build/$package.exe
[ -f "$zip" ] || fail "no $zip"
[ -f "$installer" ] || fail "no $installer"
export WINEDEBUG=-all

# The programs the packages carry: stripped (no symbols, no debug sections).
check_stripped() {  # EXE
  if "$objdump" -h "$1" | grep -q ' \.debug_'; then fail "$1 keeps debug sections"; fi
  if "$objdump" -t "$1" | grep -q '^\['; then fail "$1 keeps its symbol table"; fi
}

# --- the zip ---------------------------------------------------------------
expected=$(printf '%s\n' "$package/README.txt" "$package/cardlark-cli.exe" "$package/cardlark.exe")
listed=$(unzip -Z1 "$zip" | sort)
[ "$listed" = "$expected" ] || fail "the zip holds
$listed
instead of
$expected"
unzip -q "$zip" -d "$work/zip"
unpacked=$work/zip/$package
lines=$(wc -l <"$unpacked/README.txt")
crlf=$(grep -c $'\r$' "$unpacked/README.txt" || true)
[ "$lines" -gt 0 ] && [ "$crlf" = "$lines" ] || fail "README.txt: $crlf of $lines lines end in CRLF"
tr -d '\r' <"$unpacked/README.txt" | cmp -s - "$source_dir/README.md" || fail "README.txt is not README.md"
for exe in cardlark.exe cardlark-cli.exe; do check_stripped "$unpacked/$exe"; done

# Each Wine run in a prefix of the check's own, never the user's ~/.wine.
export WINEPREFIX=$work/prefix
"$wine64" wineboot --init </dev/null >/dev/null 2>&1
out=$("$wine64" "$unpacked/cardlark-cli.exe" --version </dev/null 2>&1 | tr -d '\r')
[ "$out" = "cardlark-cli $version" ] || fail "the zip's cardlark-cli.exe --version printed: $out"
echo "zip: $(basename "$zip"): $(echo $listed)"

# --- the installer ---------------------------------------------------------
# A 64-bit installer runs under wine64; a 32-bit one needs Debian's wine32,
# which only a machine that runs 32-bit programs has.
if "$objdump" -f "$installer" | grep -q 'file format pei-x86-64'; then
  runner=$wine64
elif [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
  runner=/usr/lib/wine/wine
else
  runner=
fi

if [ -z "$runner" ]; then
  listing=$(7z l "$installer")
  for f in cardlark.exe cardlark-cli.exe README.txt Uninstall.exe; do
    grep -Eq "[[:space:]]$f\$" <<<"$listing" || fail "the installer's listing lacks $f"
  done
  echo "installer: $(basename "$installer") listed (no Wine here runs it): both programs, README.txt, Uninstall.exe"
  exit 0
fi

drive_c=$WINEPREFIX/drive_c
dir="$drive_c/Program Files/Cardlark"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Cardlark"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Cardlark'
"$runner" "$installer" /S '/D=C:\Program Files\Cardlark' </dev/null >/dev/null 2>&1 ||
  fail "the installer failed"
wineserver -w
for f in cardlark.exe cardlark-cli.exe README.txt Uninstall.exe; do
  [ -f "$dir/$f" ] || fail "the installer put no $f into Program Files\\Cardlark"
done
# (Each cpack run strips the programs anew, and strip stamps the time into
# them: the installer's copies are not byte for byte the zip's.)
for exe in cardlark.exe cardlark-cli.exe; do check_stripped "$dir/$exe"; done
[ -f "$menu/Cardlark.lnk" ] || fail "no Start-menu entry Cardlark for all users"
entry=$("$wine64" reg query "$key" </dev/null 2>/dev/null | tr -d '\r')
grep -Eq "DisplayVersion +REG_SZ +${version%.*}\$" <<<"$entry" || fail "Add/Remove Programs: $entry"
grep -Eq 'DisplayIcon +REG_SZ +C:\\Program Files\\Cardlark\\cardlark.exe$' <<<"$entry" ||
  fail "Add/Remove Programs shows no icon: $entry"
grep -Eq 'DisplayName +REG_SZ +Cardlark$' <<<"$entry" || fail "Add/Remove Programs: $entry"
out=$("$wine64" 'C:\Program Files\Cardlark\cardlark-cli.exe' --version </dev/null 2>&1 | tr -d '\r')
[ "$out" = "cardlark-cli $version" ] || fail "the installed cardlark-cli.exe --version printed: $out"

# The uninstaller copies itself away and goes on after this command returns:
# wineserver -w waits for it.
"$runner" 'C:\Program Files\Cardlark\Uninstall.exe' /S </dev/null >/dev/null 2>&1 ||
  fail "the uninstaller failed"
wineserver -w
[ ! -e "$dir" ] || fail "the uninstaller left $(ls -A "$dir")"
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu folder"
if "$wine64" reg query "$key" </dev/null >/dev/null 2>&1; then
  fail "the uninstaller left the Add/Remove Programs entry"
fi
echo "installer: $(basename "$installer") installs into Program Files\\Cardlark with a Start-menu entry and an Add/Remove Programs entry (${version%.*}), and uninstalls"
