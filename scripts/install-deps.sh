#!/usr/bin/env bash
# Installs the Debian 12 packages Cardlark needs to build, run and test.
# Installs only what is missing; safe to run again.
#   --windows   also what the Windows programs' cross build, their tests under
#               Wine and their packages need (MinGW-w64, Wine, NSIS, icoutils,
#               unzip, 7-Zip), and, where this machine can run 32-bit programs,
#               the 32-bit Wine that runs the installer
set -euo pipefail
windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    *) echo "usage: $0 [--windows]" >&2; exit 2 ;;
  esac
done
packages=(
  build-essential cmake ninja-build pkg-config
  libsystemd-dev dbus-daemon
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  nlohmann-json3-dev
  dosfstools mtools fdisk sox libsox-fmt-all espeak-ng
  dpkg-dev desktop-file-utils
  xvfb xauth
  librsvg2-bin
)
if ((windows)); then
  # googletest's source (/usr/src/googletest, from libgtest-dev) is built
  # with the cross compiler for the Windows tests.
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 nsis icoutils unzip p7zip-full)
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The installer (NSIS) is a 32-bit program: running it under Wine needs
# Debian's i386 wine32. Some kernels (and virtual machines) run no 32-bit
# program at all; there wine32 would only break the `wine` command, so it is
# left out and the installer is checked by listing it instead.
runs_32bit_programs() {
  # A 93-byte 32-bit program that exits with status 0 (exit through int 0x80).
  local probe status
  probe=$(mktemp) || return 1
  printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010\135\000\000\000\135\000\000\000\005\000\000\000\000\020\000\000\270\001\000\000\000\061\333\315\200' >"$probe"
  chmod +x "$probe"
  status=0
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  return "$status"
}
if ((windows)) && ! installed wine32:i386; then
  if ! runs_32bit_programs; then
    echo "install-deps: warning: this machine runs no 32-bit programs: wine32 is left out," \
         "and the Windows installer is listed, not run" >&2
  elif ! { dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386; } ||
       ! $SUDO apt-get update -qq ||
       ! DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends wine32:i386; then
    echo "install-deps: warning: wine32 (i386) could not be installed: the Windows installer is" \
         "listed, not run" >&2
  fi
fi
