#!/usr/bin/env bash
# A fresh machine's first command: installs what is missing, builds Cardlark,
# makes the sample media (a backup card image, a steno.bak, a raw volume) and
# recovers the sample card's jobs: in the window when there is a display,
# with cardlark-cli otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCARDLARK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
BUILD_DIR=$build exec ./scripts/show-samples.sh "$@"
