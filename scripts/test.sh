#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors under AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCARDLARK_WERROR=ON -DCARDLARK_SANITIZE=ON -DCARDLARK_BUILD_TESTS=ON
cmake --build "$build" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600

# A short pass of every fuzz target (about a minute in all), in its own clang
# build, so that a change that crashes on damaged media shows at once.
BUILD_DIR=${FUZZ_BUILD_DIR:-build/fuzz-ci} fuzz/run.sh "${FUZZ_SECONDS:-12}"
