#!/usr/bin/env bash
# Throughput of the Extracting dialog against `cp` of the same bytes, in
# interleaved pairs, the median of RUNS each (default 7):
#   - a 32 MiB backup-file job written in the diskette layout
#   - a 32 MiB raw-volume job written in the diskette layout
#   - a 64 MiB card job exported (steno, audio)
# Also the bytes read against the source's size and the peak memory.
# Targets: at least 0.7 of cp's throughput; peak memory under 32 MiB.
#   bench/extract_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?build directory}
runs=${2:-7}
bin="$build/bench/extract_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
"$bin" make file "$work/src/steno.bak" 32
"$bin" make volume "$work/volume.img" 32
"$bin" make card "$work/card.img" 64
# The peer copies a file of the bytes each run reads as a job's data.
head -c $((32 * 1048576)) "$work/src/steno.bak" > "$work/peer32"
head -c $((64 * 1048576)) /dev/urandom > "$work/peer64"

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

measure() {  # label kind source peer mib
  local label=$1 kind=$2 source=$3 peer=$4 mib=$5
  local cps=() ours=() rss=0 read=0
  cat "$source" "$peer" > /dev/null
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    t0=$(date +%s.%N); cp "$peer" "$work/out/copy"; t1=$(date +%s.%N)
    cps+=("$(awk -v a="$t0" -v z="$t1" 'BEGIN {print z - a}')")
    rm -rf "$work/out" && mkdir -p "$work/out"
    read -r _ secs read rss < <("$bin" run "$kind" "$source" "$work/out")
    ours+=("$secs")
  done
  local cp_med ours_med size
  cp_med=$(printf '%s\n' "${cps[@]}" | median)
  ours_med=$(printf '%s\n' "${ours[@]}" | median)
  size=$(stat -c %s "$source")
  awk -v c="$cp_med" -v s="$ours_med" -v m="$mib" -v r="$rss" -v l="$label" -v rd="$read" -v sz="$size" 'BEGIN {
    printf "%-8s %3d MiB: cp %.0f MiB/s, extraction %.0f MiB/s, ratio %.2f (target >= 0.70), read %.2f x the job, peak %.1f MiB (target < 32)\n",
      l, m, m / c, m / s, c / s, rd / (m * 1048576), r / 1024 }'
}
measure file file "$work/src/steno.bak" "$work/peer32" 32
measure volume volume "$work/volume.img" "$work/peer32" 32
measure card card "$work/card.img" "$work/peer64" 64
