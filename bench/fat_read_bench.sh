#!/usr/bin/env bash
# Builds a FAT32 image holding one 100 MiB file (mkfs.fat, mcopy), then reads
# that file through the FAT reader and with `mcopy -i IMAGE ::FILE -` in one
# run, and prints both throughputs and their ratio (reader / mcopy; the target
# is at least 1).
#   bench/fat_read_bench.sh [BUILD_DIR] [SECTORS_PER_CLUSTER]
# BUILD_DIR is configured with -DCARDLARK_BUILD_BENCH=ON (default build/bench,
# configured here as a Release build when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
spc=${2:-8}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCARDLARK_BUILD_BENCH=ON \
    -DCARDLARK_BUILD_TESTS=OFF -DCARDLARK_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build" --target fat_read_bench -j2 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
size=$((100 * 1024 * 1024))
# Room for the file, and enough clusters to make it FAT32 at this cluster size.
kb=$((160 * 1024))
min_kb=$((66000 * spc / 2 + 4096))
((kb >= min_kb)) || kb=$min_kb
mkfs.fat -C -F 32 -s "$spc" -n BENCH "$work/volume.img" "$kb" >/dev/null
head -c "$size" /dev/urandom >"$work/big.bin"
mcopy -i "$work/volume.img" "$work/big.bin" ::big.bin
# Both sides read what the other reads.
mcopy -n -i "$work/volume.img" ::big.bin - | cmp - "$work/big.bin"

FAT_BENCH_IMAGE=$work/volume.img FAT_BENCH_FILE=big.bin FAT_BENCH_SIZE=$size \
  "$build/bench/fat_read_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=1 --benchmark_out="$work/result.csv" --benchmark_out_format=csv

# The CSV's columns: name, iterations, real_time, cpu_time, time_unit, bytes_per_second, ...
awk -F, -v cb=$((spc * 512)) '
  $1 ~ /BM_FatReader.*_median/ { reader = $6 }
  $1 ~ /BM_Mcopy.*_median/ { mcopy = $6 }
  END {
    if (reader == "" || mcopy == "") { print "benchmark results missing"; exit 1 }
    printf "cluster %d bytes: reader %.0f MiB/s, mcopy %.0f MiB/s, ratio %.2f\n",
      cb, reader / 1048576, mcopy / 1048576, reader / mcopy
  }' "$work/result.csv"
