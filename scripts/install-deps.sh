#!/usr/bin/env bash
# Installs the Debian 12 packages Cardlark needs to build, run and test.
# Installs only what is missing; safe to run again.
set -euo pipefail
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
