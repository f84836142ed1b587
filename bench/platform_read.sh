#!/usr/bin/env bash
# Throughput of whole-volume reads through the operating-system layer against
# `cat IMAGE > /dev/null` in the same run. Target: at least 0.9 of cat's.
#   bench/platform_read.sh BUILD_DIR [SIZE_MIB]
set -euo pipefail
build=${1:?build directory}
size=${2:-1024}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
image=$work/volume.img
head -c "$((size * 1024 * 1024))" /dev/urandom > "$image"
cat "$image" > /dev/null  # both read from the page cache
best_cat=1e9
best_layer=1e9
for _ in 1 2 3; do
  t0=$(date +%s.%N); cat "$image" > /dev/null; t1=$(date +%s.%N)
  best_cat=$(awk -v a="$t0" -v z="$t1" -v b="$best_cat" 'BEGIN {d = z - a; print (d < b) ? d : b}')
  layer=$("$build/bench/platform_read" "$image" | awk '{print $2}')
  best_layer=$(awk -v a="$layer" -v b="$best_layer" 'BEGIN {print (a < b) ? a : b}')
done
awk -v c="$best_cat" -v l="$best_layer" -v s="$size" 'BEGIN {
  printf "cat: %.0f MiB/s  layer: %.0f MiB/s  ratio: %.2f (target >= 0.90)\n", s / c, s / l, c / l }'
