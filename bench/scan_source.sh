#!/usr/bin/env bash
# Throughput of the Reading dialog's scans against `cat FILE > /dev/null` in the
# same run, and their peak memory:
#   - the recovery scan of a 4 GiB sparse volume whose backup areas lie near its end
#   - the scan of a 64 MiB steno.bak
# Targets: at least 0.8 of cat's throughput; peak memory under 32 MiB.
#   bench/scan_source.sh BUILD_DIR [VOLUME_MIB] [FILE_MIB]
set -euo pipefail
build=${1:?build directory}
volume_mib=${2:-4096}
file_mib=${3:-64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_scan_media" volume "$volume_mib" "$work/volume.img" >/dev/null
mkdir -p "$work/card"
"$build/bench/make_scan_media" file "$file_mib" "$work/card/steno.bak" >/dev/null

measure() {  # kind path size_mib
  local kind=$1 path=$2 mib=$3 best_cat=1e9 best_scan=1e9 rss=0 jobs=0
  cat "$path" > /dev/null
  for _ in 1 2 3; do
    t0=$(date +%s.%N); cat "$path" > /dev/null; t1=$(date +%s.%N)
    best_cat=$(awk -v a="$t0" -v z="$t1" -v b="$best_cat" 'BEGIN {d = z - a; print (d < b) ? d : b}')
    read -r _ jobs secs rss < <("$build/bench/scan_source" "$kind" "$path")
    best_scan=$(awk -v a="$secs" -v b="$best_scan" 'BEGIN {print (a < b) ? a : b}')
  done
  awk -v c="$best_cat" -v s="$best_scan" -v m="$mib" -v r="$rss" -v k="$kind" -v j="$jobs" 'BEGIN {
    printf "%-6s %5d MiB, %4d jobs: cat %.0f MiB/s, scan %.0f MiB/s, ratio %.2f (target >= 0.80), peak %.1f MiB (target < 32)\n",
      k, m, j, m / c, m / s, c / s, r / 1024 }'
}
measure volume "$work/volume.img" "$volume_mib"
measure file "$work/card/steno.bak" "$file_mib"
