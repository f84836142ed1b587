#!/usr/bin/env bash
# The extraction against the number of jobs: steno.bak files of 500 to 8,000
# jobs of 60 stroke records, every job extracted by cardlark-cli into the
# diskette layout, against `cp -r` of the folder it wrote, in interleaved pairs
# (median of RUNS, default 7). Prints, per size: both medians, the time per
# job, the ratio to the size before it (jobs doubled: 2.0 is linear), ours
# against cp -r, and the getdents64 and stat-family calls per job (strace -c
# -f of one run, when strace is there). The dialog's designed one-second
# pauses do not count: the command line's dialogs wait on a virtual clock.
# Then the window against the command line on the largest size: the window's
# time from "OK" to the Extracting dialog's end (less its designed pause;
# bench/window_extract, Qt offscreen) against cardlark-cli's extract less its
# list of the same source (the scan both do first), medians of RUNS.
#   bench/extract_scaling.sh [MEDIA_DIR] [RUNS] [SIZES...]
set -euo pipefail
cd "$(dirname "$0")/.."
media=${1:-build/bench/media}
runs=${2:-7}
shift $(($# > 2 ? 2 : $#))
sizes=("$@")
((${#sizes[@]})) || sizes=(500 1000 2000 4000 8000)
build=${BUILD_DIR:-build/bench}
((runs >= 7)) || { echo "at least 7 pairs" >&2; exit 2; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCARDLARK_BUILD_BENCH=ON -DCARDLARK_BUILD_TESTS=OFF -DCARDLARK_SANITIZE=OFF >/dev/null
fi
cmake --build "$build" --target cardlark-cli make_scan_media pair_timer -j2 >/dev/null
cmake --build "$build" --target window_extract -j2 >/dev/null 2>&1 || true
cli=${CLI:-$(realpath "$build/src/cli/cardlark-cli")}
timer=$build/bench/pair_timer
mkdir -p "$media"
media=$(realpath "$media")
work=$(mktemp -d "$media/scaling.XXXXXX")
trap 'rm -rf "$work"' EXIT

printf '%6s %-23s %-23s %9s %7s %7s %10s %10s\n' jobs "cp -r s (min-max)" "ours s (min-max)" \
  "ms/job" "x prev" "x cp-r" "getdents/j" "stat/j"
prev=""
for n in "${sizes[@]}"; do
  src=$media/jobs$n
  if [ -n "${REMAKE:-}" ] || [ ! -s "$src/steno.bak" ]; then
    mkdir -p "$src"
    "$build/bench/make_scan_media" jobs "$n" "$src/steno.bak.part" >/dev/null
    mv "$src/steno.bak.part" "$src/steno.bak"
  fi
  # What the run writes, once, for cp -r to copy.
  ref=$work/ref$n
  mkdir -p "$ref"
  "$cli" --no-auto-drives extract "$src" "$ref" >/dev/null 2>&1
  out=$work/out
  mkdir -p "$out"
  read -r pm pmin pmax om omin omax _ status < <(
    "$timer" "$runs" --clean "$out" -- cp -r "$ref" "$out/copy" -- \
      "$cli" --no-auto-drives extract "$src" "$out")
  calls="-"
  stats="-"
  if command -v strace >/dev/null; then
    rm -rf "$out" && mkdir -p "$out"
    strace -c -f -o "$work/strace" "$cli" --no-auto-drives extract "$src" "$out" >/dev/null 2>&1 || true
    calls=$(awk -v n="$n" '$NF == "getdents64" {c = $4} END {printf "%.2f", c / n}' "$work/strace")
    stats=$(awk -v n="$n" '$NF ~ /^(newfstatat|stat|lstat|fstat|statx)$/ {c += $4} END {printf "%.2f", c / n}' "$work/strace")
  fi
  awk -v n="$n" -v pm="$pm" -v pmin="$pmin" -v pmax="$pmax" -v om="$om" -v omin="$omin" \
    -v omax="$omax" -v prev="$prev" -v g="$calls" -v s="$stats" -v st="$status" 'BEGIN {
    printf "%6d %.3f (%.3f-%.3f)   %.3f (%.3f-%.3f)   %9.3f %7s %7.2f %10s %10s%s\n", n, pm, pmin,
      pmax, om, omin, omax, om * 1000 / n, prev == "" ? "-" : sprintf("%.2f", om / prev),
      om / pm, g, s, st != 0 ? "  exit " st : "" }'
  prev=$om
  rm -rf "$ref"
done
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
if [ -x "$build/bench/window_extract" ]; then
  n=${sizes[-1]}
  src=$media/jobs$n
  win=() ext=() lst=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    win+=("$(QT_QPA_PLATFORM=offscreen "$build/bench/window_extract" "$(realpath "$src")" "$work/out" 2>/dev/null | awk '{print $1}')")
    rm -rf "$work/out" && mkdir -p "$work/out"
    t0=$(date +%s.%N); "$cli" --no-auto-drives extract "$src" "$work/out" >/dev/null 2>&1; t1=$(date +%s.%N)
    ext+=("$(awk -v a="$t0" -v z="$t1" 'BEGIN {print z - a}')")
    t0=$(date +%s.%N); "$cli" --no-auto-drives list "$src" >/dev/null 2>&1; t1=$(date +%s.%N)
    lst+=("$(awk -v a="$t0" -v z="$t1" 'BEGIN {print z - a}')")
  done
  w=$(printf '%s\n' "${win[@]}" | median)
  e=$(printf '%s\n' "${ext[@]}" | median)
  l=$(printf '%s\n' "${lst[@]}" | median)
  awk -v n="$n" -v w="$w" -v e="$e" -v l="$l" 'BEGIN {
    printf "window, %d jobs: %.3f s from OK to the end; cardlark-cli: extract %.3f s - list %.3f s = %.3f s; window / cli %.2f\n",
      n, w, e, l, e - l, w / (e - l) }'
fi
echo "load: $(uptime | sed 's/.*load average/load average/'), $(nproc) cores; $runs pairs; $(date -u +%FT%TZ)"
