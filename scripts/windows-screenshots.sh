#!/usr/bin/env bash
# Runs the Windows window program (cardlark.exe) under Wine on a display of
# its own (Xvfb) with the sample backup file's folder as drive E:, works it
# with the mouse and the keyboard as an operator would, and saves a
# screenshot of each dialog:
#   reading.png      the Reading dialog of the first scan
#   main.png         the main window with the backup file's jobs listed
#   options.png      the Options dialog
#   messagebox.png   "Please select file(s) to be processed." (OK, no job selected)
#   extracting.png   the Extracting File(s) dialog, every job selected
#   done.png         the box at the end of the run (Open Folder, OK)
#   main-after.png   the main window after the extraction
#   about.png        the About box, from the system menu (Alt+Space; the
#                    program's two items are the menu's last)
#   context-menu.png the same menu opened by a right-click inside the window
#   options-advanced.png  the Options dialog from its "Advanced Options..."
# and ends the program with a mouse click on Quit.
#
#   scripts/windows-screenshots.sh [OUTPUT_DIR]     (default build/screenshots)
#
# BUILD_DIR: a Linux build with cardlark-sample-media (default build/release,
# else build/test);
# WINDOWS_BUILD_DIR: the Windows build with src/app/cardlark.exe (default
# build/windows). Needs Xvfb, wine, xdotool and ImageMagick's import. The Wine
# prefix is made in the Windows build folder, never ~/.wine.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${BUILD_DIR:-}
if [ -z "$linux" ]; then
  linux=build/release
  [ -x "$linux/tools/cardlark-sample-media" ] || linux=build/test
fi
windows=${WINDOWS_BUILD_DIR:-build/windows}
out=$(realpath -m "${1:-build/screenshots}")
exe=$(realpath "$windows/src/app/cardlark.exe")
for tool in Xvfb wine xdotool import; do
  command -v "$tool" >/dev/null || { echo "windows-screenshots: $tool is not installed" >&2; exit 1; }
done
[ -x "$linux/tools/cardlark-sample-media" ] ||
  { echo "windows-screenshots: no $linux/tools/cardlark-sample-media" >&2; exit 1; }

work=$(mktemp -d)
mkdir -p "$out"
export WINEPREFIX=$(realpath -m "$windows/wine-screenshots")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A display nobody else uses.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
program=
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

wineboot -i >/dev/null 2>&1
# Wine draws the windows' frames itself (there is no window manager), and
# each top-level window stays an X window that xdotool finds by its title.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -w

"$linux/tools/cardlark-sample-media" "$work/samples" >/dev/null
mkdir -p "$work/out"

shot() {
  sleep "${2:-0.5}"  # painted
  import -window root "$out/$1"
  echo "  $out/$1"
}

# The top-level window with this exact title, once it shows (30 s at most).
window() {
  timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1
}

gone() {
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  echo "windows-screenshots: \"$1\" did not close" >&2
  exit 1
}

# Clicks the middle of a control of a dialog: the control's and the dialog's
# client rectangle in dialog units, as the template gives them. The base
# units and the frame are read from the window's size: its width is the
# client width and two frame widths; the base units are those that leave a
# caption of a plausible height.
click() {
  local name=$1 x=$2 y=$3 cx=$4 cy=$5 dcx=$6 dcy=$7 id
  id=$(window "$name")
  eval "$(xdotool getwindowgeometry --shell "$id")"
  read -r left top bx by < <(awk -v W="$WIDTH" -v H="$HEIGHT" -v X="$X" -v Y="$Y" \
    -v dcx="$dcx" -v dcy="$dcy" 'BEGIN {
      for (bx = 4; bx <= 16; bx++) {
        f = (W - int(dcx * bx / 4 + 0.5)) / 2
        if (f < 0 || f > 8 || f != int(f)) continue
        for (by = 8; by <= 32; by++) {
          cap = H - 2 * f - int(dcy * by / 8 + 0.5)
          if (cap >= 15 && cap <= 32) { print X + f, Y + f + cap, bx, by; exit }
        }
      }
    }')
  [ -n "${by:-}" ] || { echo "windows-screenshots: cannot place \"$name\"" >&2; exit 1; }
  xdotool mousemove $((left + (x * 2 + cx) * bx / 8)) $((top + (y * 2 + cy) * by / 16)) click "${BUTTON:-1}"
}

# A message box over the main window (its caption is the program's name
# too) within 10 s; false when none opens.
box_opens() {
  for _ in $(seq 100); do
    [ "$(xdotool search --onlyvisible --name '^Cardlark$' | wc -l)" -ge 2 ] && return 0
    sleep 0.1
  done
  return 1
}

# The main window's template is 320 x 231 dialog units; the controls'
# rectangles are those of src/res/dialogs.cpp.
main_click() { click Cardlark "$@" 320 231; }

echo "Screenshots of cardlark.exe under Wine:"
wine "$exe" --no-auto-drives --drive "E=$(winepath -w "$work/samples/backup")" \
  --output-folder "$(winepath -w "$work/out")" >"$work/cardlark.log" 2>&1 &
program=$!

window Reading >/dev/null
shot reading.png 0.2
gone Reading
window Cardlark >/dev/null
shot main.png

main_click 203 184 50 14  # &Option
window Options >/dev/null
shot options.png
xdotool key Escape
gone Options

main_click 65 184 50 14  # OK, with no job selected
box_opens
shot messagebox.png
xdotool key Return
sleep 0.5

# Every job: a click in the list's empty lower part gives it the keyboard,
# Home selects the first row and Shift+End the rest.
main_click 7 140 305 16
xdotool key Home shift+End
main_click 65 184 50 14  # OK
window 'Extracting File\(s\)' >/dev/null
shot extracting.png
gone 'Extracting File\(s\)'
# The run that wrote files ends with a box offering to open their folder.
if box_opens; then
  shot done.png
  xdotool key Return  # OK, the box's default
  sleep 0.5
fi
shot main-after.png

xdotool key alt+space
sleep 0.5
xdotool key Up Up Return  # About Cardlark..., above Advanced Options...
window 'About Cardlark' >/dev/null
shot about.png
xdotool key Return
gone 'About Cardlark'

# A right-click inside the window opens the same menu; its last item,
# "Advanced Options...", shows the Options dialog with its hidden buttons.
BUTTON=3 main_click 134 184 50 14
sleep 0.5
shot context-menu.png
xdotool key Up Return
window 'Options' >/dev/null
shot options-advanced.png
xdotool key Escape
gone 'Options'

main_click 134 184 50 14  # Quit
for _ in $(seq 100); do
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$program" 2>/dev/null; then
  echo "windows-screenshots: cardlark.exe did not end on Quit" >&2
  exit 1
fi
wait "$program" && status=0 || status=$?
program=
echo "cardlark.exe ended with status $status after the click on Quit."
echo "Jobs written:"
(cd "$work/out" && find . -type f | sort | sed 's/^/  /')
