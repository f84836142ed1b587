#!/usr/bin/env bash
# Installs what is missing, builds Cardlark and opens its window on the bundled
# sample card image (or, with arguments, passes them to the program).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCARDLARK_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
if [ $# -gt 0 ]; then
  exec "$build/src/app/cardlark" "$@"
fi
exec "$build/src/app/cardlark"
