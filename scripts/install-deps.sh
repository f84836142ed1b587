#!/usr/bin/env bash
# Installs the Debian 12 packages Cardlark needs to build, run and test.
# Installs only what is missing; safe to run again.
#   --windows   also what the Windows programs' cross build, their tests under
#               Wine and their packages need (MinGW-w64, Wine, NSIS, icoutils,
#               unzip, 7-Zip). The installer is a 64-bit program, as the
#               programs are: wine64 runs it, and no 32-bit Wine (i386 wine32)
#               is needed.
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
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
