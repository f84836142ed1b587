#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory and runs
# each for DURATION seconds in turn, from its seeds (written by the fixture
# builders) and the corpus kept from earlier runs. A crash, hang, leak or
# sanitizer report stops the script with the target's output and the input in
# $build/findings/TARGET.
#   fuzz/run.sh DURATION [TARGET...]     (default: every target)
# Environment: BUILD_DIR (default build/fuzz), JOBS (build jobs, default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:?usage: fuzz/run.sh DURATION [TARGET...]}
shift
build=${BUILD_DIR:-build/fuzz}
all=(card_scan_fuzz card_export_fuzz backup_file_fuzz raw_volume_fuzz backup_extract_fuzz
     volume_extract_fuzz fat_fuzz)
targets=("${@:-${all[@]}}")

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCARDLARK_BUILD_FUZZ=ON -DCARDLARK_SANITIZE=ON -DCARDLARK_WERROR=ON \
  -DCARDLARK_BUILD_TESTS=OFF -DCARDLARK_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target make_engine_seeds "${targets[@]}"

seeds=$build/seeds
rm -rf "$seeds"
"$build/fuzz/make_engine_seeds" "$seeds"
if [[ " ${targets[*]} " == *" fat_fuzz "* ]]; then
  if command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null; then
    fuzz/make_seeds.sh "$seeds/fat" >/dev/null
  else
    mkdir -p "$seeds/fat"
  fi
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
  case $target in
    card_scan_fuzz | card_export_fuzz) seed=card dict=fuzz/card.dict ;;
    backup_file_fuzz | backup_extract_fuzz) seed=backup_file dict=fuzz/steno.dict ;;
    raw_volume_fuzz | volume_extract_fuzz) seed=raw_volume dict=fuzz/steno.dict ;;
    fat_fuzz) seed=fat dict= ;;
    *) echo "fuzz/run.sh: no target $target" >&2; exit 2 ;;
  esac
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  echo "== $target: ${duration}s"
  args=(-max_total_time="$duration" -timeout=20 -rss_limit_mb=2048 -max_len=262144
        -artifact_prefix="$findings/" -print_final_stats=1)
  [ -z "$dict" ] || args+=(-dict="$dict")
  if ! "$build/fuzz/$target" "${args[@]}" "$corpus" "$seeds/$seed" >"$build/$target.log" 2>&1; then
    tail -60 "$build/$target.log" >&2
    echo "fuzz/run.sh: $target found a fault; the input is in $findings" >&2
    exit 1
  fi
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec)|DONE" "$build/$target.log" || true
done
