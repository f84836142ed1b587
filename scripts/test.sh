#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors under AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every test; then the Windows
# programs' cross build, their tests under Wine and their packages
# (scripts/test-windows.sh; CARDLARK_SKIP_WINDOWS=1 leaves that out).
set -euo pipefail
cd "$(dirname "$0")/.."
windows=1
[ "${CARDLARK_SKIP_WINDOWS:-0}" = 1 ] && windows=0
if ((windows)); then
  ./scripts/install-deps.sh --windows
else
  ./scripts/install-deps.sh
fi
build=${BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCARDLARK_WERROR=ON -DCARDLARK_SANITIZE=ON -DCARDLARK_BUILD_TESTS=ON
cmake --build "$build" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600

# The Qt test programs once more against an optimised build without the
# sanitizers, whose slower code hides faults of timing and of uninitialised
# state. Only their targets are built, to keep the pass short.
release=${RELEASE_QT_BUILD_DIR:-build/release-qt}
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCARDLARK_WERROR=ON -DCARDLARK_SANITIZE=OFF -DCARDLARK_BUILD_TESTS=ON
cmake --build "$release" -j "$(nproc)" --target app_qt_test framework_qt_test
for program in tests/app/app_qt_test tests/framework/framework_qt_test; do
  (cd "$release" && TZ=UTC timeout 900 "$program")
done

# A short pass of every fuzz target (about a minute in all), in its own clang
# build, so that a change that crashes on damaged media shows at once.
BUILD_DIR=${FUZZ_BUILD_DIR:-build/fuzz-ci} fuzz/run.sh "${FUZZ_SECONDS:-12}"

# The Windows programs, built with MinGW-w64 and tested under Wine, compared
# with the Linux build above, and their zip and installer.
if ((windows)); then
  BUILD_DIR=$build ./scripts/test-windows.sh
fi
