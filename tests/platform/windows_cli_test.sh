#!/bin/sh
# cardlark-cli.exe under Wine against the Linux cardlark-cli, on the three
# kinds of sample media, each reached the way Windows reaches a card reader:
#   card     E: is a removable drive whose volume (\\.\E:) is the card image and
#            whose files (E:\) are the card's files
#   raw      E:'s volume is a bare volume image, read sector by sector
#   backup   E:\ is a folder holding a steno.bak
#   mapped   --drive E=C:\media\card.img, the image read through the
#            program's own FAT reader
# `list` output and every file `extract` writes must match the Linux build's
# byte for byte, and so must the exit status.
#
# usage: windows_cli_test.sh WINE64 CLI_EXE LINUX_CLI LINUX_SAMPLE_MEDIA WORKDIR
set -eu

wine64=$1
cli_exe=$2
linux_cli=$3
sample_media=$4
work=$5

wineserver=$(dirname "$wine64")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

rm -rf "$work"
mkdir -p "$work"
media=$work/media
"$sample_media" "$media" >/dev/null 2>&1

# The test's own Wine prefix: never the user's ~/.wine.
WINEPREFIX=$work/prefix
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
cleanup() { "$wineserver" -k >/dev/null 2>&1 || true; }
trap cleanup EXIT

"$wine64" wineboot --init >/dev/null 2>&1
dosdevices=$WINEPREFIX/dosdevices
drive_c=$WINEPREFIX/drive_c
# No drive for the machine's root: the program sees C: and the test's E:.
rm -f "$dosdevices/z:"
# "floppy" is Wine's word for a removable drive.
"$wine64" reg add 'HKLM\Software\Wine\Drives' /v e: /t REG_SZ /d floppy /f >/dev/null 2>&1
"$wineserver" -w

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The drives are looked at when Wine starts: a new E: needs a new server.
map_e() {  # FOLDER [DEVICE]
  rm -f "$dosdevices/e:" "$dosdevices/e::"
  [ -z "$1" ] || ln -s "$1" "$dosdevices/e:"
  [ -z "${2:-}" ] || ln -s "$2" "$dosdevices/e::"
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w
}

# compare NAME LINUX_DRIVE_PATH [ARGS...]: list and extract E: on both builds.
compare() {
  name=$1
  linux_drive=$2
  shift 2
  set +e
  "$linux_cli" --no-auto-drives --drive "E=$linux_drive" list E: "$@" >"$work/$name.linux.txt" 2>"$work/$name.linux.err"
  linux_status=$?
  "$wine64" "$cli_exe" ${windows_drive_args:-} list E: "$@" >"$work/$name.windows.txt" 2>"$work/$name.windows.err"
  windows_status=$?
  set -e
  [ "$linux_status" = "$windows_status" ] ||
    fail "$name: list exits with $windows_status on Windows, $linux_status on Linux"
  if ! cmp -s "$work/$name.linux.txt" "$work/$name.windows.txt"; then
    fail "$name: list output differs"
    diff "$work/$name.linux.txt" "$work/$name.windows.txt" >&2 || true
  fi
  grep -q . "$work/$name.linux.txt" || fail "$name: the Linux listing is empty"

  mkdir -p "$work/$name.linux.out" "$drive_c/$name.out"
  set +e
  "$linux_cli" --no-auto-drives --drive "E=$linux_drive" extract E: "$work/$name.linux.out" "$@" >/dev/null 2>&1
  linux_status=$?
  "$wine64" "$cli_exe" ${windows_drive_args:-} extract E: "C:\\$name.out" "$@" >/dev/null 2>"$work/$name.windows.extract.err"
  windows_status=$?
  set -e
  [ "$linux_status" = "$windows_status" ] ||
    fail "$name: extract exits with $windows_status on Windows, $linux_status on Linux"
  [ -n "$(ls -A "$work/$name.linux.out")" ] || fail "$name: the Linux extraction wrote nothing"
  if ! diff -r "$work/$name.linux.out" "$drive_c/$name.out" >&2; then
    fail "$name: extracted files differ"
  fi
}

# The card: E:\ holds the card's files (as Windows mounts the card), \\.\E:
# is the whole card image, placed by its partition table.
card_files=$work/card_files
mkdir -p "$card_files"
if command -v mcopy >/dev/null 2>&1; then
  mcopy -s -m -i "$media/card.img@@1M" '::*' "$card_files/"
  map_e "$card_files" "$media/card.img"
  "$wine64" "$cli_exe" drives >"$work/drives.txt" 2>/dev/null
  grep -q '^E:	removable	' "$work/drives.txt" || fail "E: is not a removable drive: $(cat "$work/drives.txt")"
  compare card "$media/card.img"
else
  echo "mtools is not installed: the mounted card is left out" >&2
fi

# A bare volume read sector by sector (the recovery scan); its folder is
# empty, as a damaged card's would be.
empty=$work/empty
mkdir -p "$empty"
map_e "$empty" "$media/volume.img"
compare raw "$media/volume.img" --recovery

# A folder drive holding a steno.bak.
map_e "$media/backup" ""
compare backup "$media/backup"

# A card image mapped with --drive: read through the program's FAT reader.
map_e "" ""
mkdir -p "$drive_c/media"
cp "$media/card.img" "$drive_c/media/card.img"
windows_drive_args='--drive E=C:\media\card.img'
compare mapped "$media/card.img"

if [ "$failures" -ne 0 ]; then
  echo "$failures comparison(s) failed; outputs in $work" >&2
  exit 1
fi
echo "cardlark-cli.exe matches cardlark-cli on the card, the raw volume, the backup file and a mapped image"
