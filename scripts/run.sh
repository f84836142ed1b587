#!/usr/bin/env bash
# Installs what is missing, builds Cardlark and opens its window. Arguments go
# to the program (--drive L=PATH, --no-auto-drives).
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
