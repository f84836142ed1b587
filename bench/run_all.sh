#!/usr/bin/env bash
# Every benchmark of what a user waits for: the whole cardlark-cli process
# against the whole peer process (cat FILE >/dev/null, cp, mcopy) on dense media
# full of jobs, in interleaved pairs from a warm page cache, the median of RUNS
# pairs (default 9) with the fastest and slowest. Prints one table:
#   ratio     the peer's median time / ours (above 1: we are faster)
#   read      bytes cardlark-cli read (rchar: read(2) calls, page cache
#             included) / the source's size
#
#   bench/run_all.sh [MEDIA_DIR] [RUNS]
#
# Builds what it needs in BUILD_DIR (default build/bench: Release, -O2, no
# sanitizers; the window's row needs Qt 6) and writes the media once into
# MEDIA_DIR (default build/bench/media, about 7.5 GB; REMAKE=1 writes them
# again). Each source is then dropped from the page cache and read once, so
# that every file is cached as a read leaves it: a file just written stays
# cached in pieces that read more slowly (up to twice as slowly here), which
# would make its row depend on how the medium was made. The machine's load is
# printed with the figures: on a busy machine the ratios are noisy.
set -euo pipefail
cd "$(dirname "$0")/.."
media=${1:-build/bench/media}
runs=${2:-9}
build=${BUILD_DIR:-build/bench}
((runs >= 7)) || { echo "at least 7 pairs" >&2; exit 2; }

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCARDLARK_BUILD_BENCH=ON -DCARDLARK_BUILD_TESTS=OFF -DCARDLARK_SANITIZE=OFF >/dev/null
fi
cmake --build "$build" --target cardlark-cli make_scan_media pair_timer read_and_follow -j2 >/dev/null
# Without Qt there is no window row.
cmake --build "$build" --target window_extract -j2 >/dev/null 2>&1 || true
cli=$(realpath "$build/src/cli/cardlark-cli")
timer=$build/bench/pair_timer
make_media=$build/bench/make_scan_media
floor=$build/bench/read_and_follow
export MTOOLS_SKIP_CHECK=1 TZ=UTC

mkdir -p "$media"
media=$(realpath "$media")
need_kb=$((8 * 1024 * 1024))
free_kb=$(df -Pk "$media" | awk 'NR == 2 {print $4}')
used_kb=$(du -sk "$media" | awk '{print $1}')
if ((free_kb + used_kb < need_kb)); then
  echo "about 8 GB free needed in $media" >&2
  exit 1
fi

make() {  # kind mib path
  if [ -n "${REMAKE:-}" ] || [ ! -s "$3" ]; then
    mkdir -p "$(dirname "$3")"
    "$make_media" "$1" "$2" "$3.part" | awk '{print $1}' >"$3.jobs" && mv "$3.part" "$3"
  fi
}
make file 64 "$media/file64/steno.bak"
make file 256 "$media/file256/steno.bak"
make volume 2048 "$media/volume2g.img"
make volume 1024 "$media/volume1g.img"
make stray 64 "$media/stray64.img"
make empty 2048 "$media/empty2g.img"
make card 2048 "$media/card2g.img"
make cardjob 64 "$media/cardjob64.img"
make fat 100 "$media/fat100.img"
out=$media/out
rm -rf "$out"
for f in "$media"/file64/steno.bak "$media"/file256/steno.bak "$media"/*.img; do
  dd if="$f" iflag=nocache count=0 status=none
  cat "$f" >/dev/null
done

printf '%-34s %9s %5s %-6s %-23s %-23s %6s %6s\n' bench "MiB" jobs peer "peer s (min-max)" \
  "ours s (min-max)" ratio read
row() {  # label source peer-name clean -- peer... -- ours...
  local label=$1 source=$2 peer=$3 clean=$4
  shift 4
  local size jobs r
  # The source's size: SOURCE_BYTES where the source is a part of the image
  # (a card's job, a file in a FAT volume).
  size=${SOURCE_BYTES:-$(stat -c %s "$source")}
  jobs=$(cat "$source.jobs")
  if [ -n "$clean" ]; then
    r=$("$timer" "$runs" --clean "$clean" "$@")
  else
    r=$("$timer" "$runs" "$@")
  fi
  read -r pm pmin pmax om omin omax rchar status <<<"$r"
  awk -v l="$label" -v sz="$size" -v j="$jobs" -v p="$peer" -v pm="$pm" -v pmin="$pmin" \
    -v pmax="$pmax" -v om="$om" -v omin="$omin" -v omax="$omax" -v rc="$rchar" -v st="$status" 'BEGIN {
    printf "%-34s %9.1f %5s %-6s %.3f (%.3f-%.3f)   %.3f (%.3f-%.3f)   %6.2f %6.2f%s\n",
      l, sz / 1048576, j, p, pm, pmin, pmax, om, omin, omax, pm / om, rc / sz,
      st != 0 ? "  exit " st : "" }'
  if [ -n "${CARD_SECTORS:-}" ]; then
    awk -v rc="$rchar" -v j="$jobs" 'BEGIN {
      printf "%-34s sectors read: %d (%.2f per job; all reads of the process)\n", "", rc / 512, rc / 512 / j }'
  fi
}
cli_list=("$cli" --no-auto-drives list)
row "list steno.bak (wrapped)" "$media/file64/steno.bak" cat "" \
  -- cat "$media/file64/steno.bak" -- "${cli_list[@]}" "$media/file64"
row "list steno.bak (wrapped)" "$media/file256/steno.bak" cat "" \
  -- cat "$media/file256/steno.bak" -- "${cli_list[@]}" "$media/file256"
# The floor under the listings that examine every record (the backup files
# above, the stray jobs below): the scan's reads and record search alone,
# without the program around them.
row "floor: reads + record search only" "$media/file64/steno.bak" cat "" \
  -- cat "$media/file64/steno.bak" -- "$floor" "$media/file64/steno.bak"
row "floor: reads + record search only" "$media/file256/steno.bak" cat "" \
  -- cat "$media/file256/steno.bak" -- "$floor" "$media/file256/steno.bak"
row "floor: reads + record search only" "$media/stray64.img" cat "" \
  -- cat "$media/stray64.img" -- "$floor" "$media/stray64.img"
# The listings against their floors (peer: the floor, ours: the listing).
row "list steno.bak vs its floor" "$media/file64/steno.bak" floor "" \
  -- "$floor" "$media/file64/steno.bak" -- "${cli_list[@]}" "$media/file64"
row "list steno.bak vs its floor" "$media/file256/steno.bak" floor "" \
  -- "$floor" "$media/file256/steno.bak" -- "${cli_list[@]}" "$media/file256"
row "recovery scan, stray jobs vs floor" "$media/stray64.img" floor "" \
  -- "$floor" "$media/stray64.img" -- "${cli_list[@]}" "$media/stray64.img" --recovery
row "recovery scan, areas of jobs" "$media/volume1g.img" cat "" \
  -- cat "$media/volume1g.img" -- "${cli_list[@]}" "$media/volume1g.img" --recovery
row "recovery scan, areas of jobs" "$media/volume2g.img" cat "" \
  -- cat "$media/volume2g.img" -- "${cli_list[@]}" "$media/volume2g.img" --recovery
row "recovery scan, stray jobs" "$media/stray64.img" cat "" \
  -- cat "$media/stray64.img" -- "${cli_list[@]}" "$media/stray64.img" --recovery
row "recovery scan, no jobs" "$media/empty2g.img" cat "" \
  -- cat "$media/empty2g.img" -- "${cli_list[@]}" "$media/empty2g.img" --recovery
CARD_SECTORS=1 row "card listing" "$media/card2g.img" cat "" \
  -- cat "$media/card2g.img" -- "${cli_list[@]}" "$media/card2g.img"
SOURCE_BYTES=$((64 << 20)) row "card export, one job" "$media/cardjob64.img" cp "$out" \
  -- cp "$media/file64/steno.bak" "$out/copy" -- "$cli" --no-auto-drives extract "$media/cardjob64.img" "$out"
# Every job of the card above (1,000 jobs of one month, so one folder that
# grows by a file per job) against cp -r of the folder the export wrote: the
# export checks three names per job in that folder.
ref=$media/card2g.ref
rm -rf "$ref" && mkdir -p "$ref" "$out"
"$cli" --no-auto-drives extract "$media/card2g.img" "$ref" >/dev/null
row "card export, every job" "$media/card2g.img" "cp -r" "$out" \
  -- cp -r "$ref" "$out/copy" -- "$cli" --no-auto-drives extract "$media/card2g.img" "$out"
rm -rf "$ref"
SOURCE_BYTES=$((100 << 20)) row "FAT read: list steno.bak in FAT32" "$media/fat100.img" mcopy "" \
  -- mcopy -n -i "$media/fat100.img" ::steno.bak - -- "${cli_list[@]}" "$media/fat100.img"
rm -rf "$out"

# The window's extraction of every job of the 256 MiB steno.bak (offscreen Qt;
# bench/window_extract: from "OK" until the Extracting dialog has gone, less
# its designed one-second pause, and the main window's rows shown again)
# against cardlark-cli's extract less its list of the same source (the scan
# both do first), in interleaved runs. read: all reads of the window process.
median3() {  # median min max of the numbers on stdin
  sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)], a[1], a[NR]}'
}
window=$build/bench/window_extract
if [ -x "$window" ]; then
  src=$media/file256
  win=() clitimes=() rc=0
  for ((i = 0; i < runs; i++)); do
    rm -rf "$out" && mkdir -p "$out"
    read -r w _ wr < <(QT_QPA_PLATFORM=offscreen "$window" "$src" "$out" 2>/dev/null || echo "0 0 0")
    win+=("$w")
    ((wr > rc)) && rc=$wr
    rm -rf "$out" && mkdir -p "$out"
    t0=$(date +%s.%N); "$cli" --no-auto-drives extract "$src" "$out" >/dev/null 2>&1; t1=$(date +%s.%N)
    "$cli" --no-auto-drives list "$src" >/dev/null 2>&1; t2=$(date +%s.%N)
    clitimes+=("$(awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {print (b - a) - (c - b)}')")
  done
  rm -rf "$out"
  read -r om omin omax < <(printf '%s\n' "${win[@]}" | median3)
  read -r pm pmin pmax < <(printf "%s\n" "${clitimes[@]}" | median3)
  awk -v l="window extract vs cardlark-cli" -v sz="$(stat -c %s "$src/steno.bak")" \
    -v j="$(cat "$src/steno.bak.jobs")" -v pm="$pm" -v pmin="$pmin" -v pmax="$pmax" \
    -v om="$om" -v omin="$omin" -v omax="$omax" -v rc="$rc" 'BEGIN {
    printf "%-34s %9.1f %5s %-6s %.3f (%.3f-%.3f)   %.3f (%.3f-%.3f)   %6.2f %6.2f\n",
      l, sz / 1048576, j, "cli", pm, pmin, pmax, om, omin, omax, (om > 0 ? pm / om : 0), rc / sz }'
fi
# The extraction against the number of jobs, and the window against the
# command line (its own table).
BUILD_DIR=$build bench/extract_scaling.sh "$media" "$runs" ${SCALING_SIZES:-}
echo "load: $(uptime | sed 's/.*load average/load average/'), $(nproc) cores; $runs pairs; $(date -u +%FT%TZ)"
