#!/usr/bin/env bash
# The Windows programs on Linux: builds cardlark.exe, cardlark-cli.exe and
# their tests with the MinGW-w64 cross compiler (Release, warnings as
# errors), runs the tests under Wine on a display of their own (xvfb-run),
# then makes the zip and the installer and checks them
# (tests/install/check_windows_package.sh).
#
#   WINDOWS_BUILD_DIR  the Windows build (default build/windows); the packages
#                      land there: cardlark-<version>-win64.zip and .exe
#   BUILD_DIR          a Linux build (default build/test): when it holds
#                      src/cli/cardlark-cli and tools/cardlark-sample-media,
#                      cardlark-cli.exe is compared with it on the sample media,
#                      scan_test.exe reads the FAT images its
#                      tests/scan/make_scan_fat_images makes, and the
#                      end-to-end tests run on the card image and samples its
#                      tests/e2e/make_test_card_image and cardlark-sample-media
#                      make (FAT tools are Linux programs)
#
# scripts/install-deps.sh --windows installs what this needs.
set -euo pipefail
# A step that fails without a message of its own still says which it was
# (a CI run once ended in the package checks with status 53, nothing printed).
trap 'echo "test-windows: line $LINENO ended with status $?" >&2' ERR
cd "$(dirname "$0")/.."
build=${WINDOWS_BUILD_DIR:-build/windows}
linux=${BUILD_DIR:-build/test}

linux_build=
if [ -x "$linux/src/cli/cardlark-cli" ] && [ -x "$linux/tools/cardlark-sample-media" ]; then
  linux_build=$(realpath "$linux")
else
  echo "test-windows: no Linux cardlark-cli and cardlark-sample-media in $linux:" \
       "cardlark-cli.exe is not compared with the Linux build" >&2
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DCARDLARK_WERROR=ON \
  -DCARDLARK_BUILD_TESTS=ON -DCARDLARK_BUILD_GUI=ON -DCARDLARK_LINUX_BUILD_DIR="$linux_build"
cmake --build "$build" -j "$(nproc)"

# The tests' own Wine prefix (tests/CMakeLists.txt makes it in the build),
# served by one wineserver kept up for the whole run (-p) rather than one
# started and stopped around each test program; shut down at the end, also
# when a test fails or the run is interrupted.
export WINEDEBUG=-all
WINEPREFIX=$(realpath "$build")/wineprefix
export WINEPREFIX
mkdir -p "$WINEPREFIX"
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
xvfb-run -a sh -c 'wineserver -p && ctest --test-dir "$0" --output-on-failure --timeout 900' "$build"
stop_wine

(cd "$build" && cpack -G ZIP && cpack -G NSIS)
tests/install/check_windows_package.sh "$build"
echo "test-windows: the packages are in $build: $(cd "$build" && ls cardlark-*-win64.zip cardlark-*-win64.exe | tr '\n' ' ')"
