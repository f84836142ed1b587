#!/usr/bin/env bash
# Writes the seed corpus of fat_fuzz: small FAT12, FAT16 and FAT32 volumes made
# by mkfs.fat and filled by mtools (8.3 and long names, a subdirectory, a
# fragmented file, a one-cluster file, an empty file). Each image is cut after
# its last used cluster so that the fuzzer works on small inputs.
#   fuzz/make_seeds.sh DIR
set -euo pipefail
out=${1:?usage: make_seeds.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

# field FILE OFFSET BYTES: a little-endian unsigned field of the boot sector
field() {
  od -An -tu"$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '
}

# make_image NAME FATBITS SIZE_KB SECTORS_PER_CLUSTER
make_image() {
  local name=$1 bits=$2 kb=$3 spc=$4
  local img=$work/$name.img cb=$((spc * 512))
  local root=()
  [ "$bits" = 32 ] || root=(-r 64)
  mkfs.fat -C -F "$bits" -s "$spc" -f 1 "${root[@]}" -n SEEDVOL -i 5EED0001 "$img" "$kb" >/dev/null
  if [ "$bits" = 32 ]; then
    # No FSInfo sector: mtools then reuses freed clusters first.
    printf '\0\0' | dd of="$img" bs=1 seek=48 conv=notrunc status=none
  fi
  head -c $((3 * cb + 100)) /dev/urandom >"$work/abc"
  head -c $((2 * cb + 7)) /dev/urandom >"$work/steno"
  head -c "$cb" /dev/urandom >"$work/one"
  head -c $((2 * cb)) /dev/urandom >"$work/hole"
  head -c "$cb" /dev/urandom >"$work/spacer"
  head -c $((4 * cb + 1)) /dev/urandom >"$work/frag"
  : >"$work/empty"
  mcopy -i "$img" "$work/abc" ::ABCBackup.BIN
  mcopy -i "$img" "$work/steno" ::steno.bak
  mcopy -i "$img" "$work/one" ::OneCluster.bin
  mcopy -i "$img" "$work/empty" ::empty.txt
  mmd -i "$img" ::Jobs
  mcopy -i "$img" "$work/one" "::Jobs/A Long Name In Mixed Case.txt"
  mcopy -i "$img" "$work/hole" ::hole.bin
  mcopy -i "$img" "$work/spacer" ::spacer.bin
  mdel -i "$img" ::hole.bin
  mcopy -i "$img" "$work/frag" ::Fragmented.bin
  # Cut after the last cluster in use (the highest one any file holds).
  local last
  last=$(mshowfat -i "$img" ::ABCBackup.BIN ::steno.bak ::OneCluster.bin ::Fragmented.bin \
    ::spacer.bin "::Jobs/A Long Name In Mixed Case.txt" | grep -o '[0-9]*>' | tr -d '>' |
    sort -n | tail -1)
  # Byte offset of cluster 2: reserved sectors, FATs and the fixed root area.
  local bps rsvd nfats rootent fat data
  bps=$(field "$img" 11 2)
  rsvd=$(field "$img" 14 2)
  nfats=$(field "$img" 16 1)
  rootent=$(field "$img" 17 2)
  fat=$(field "$img" 22 2)
  [ "$fat" != 0 ] || fat=$(field "$img" 36 4)
  data=$(((rsvd + nfats * fat + (rootent * 32 + bps - 1) / bps) * bps))
  truncate -s $((data + (last - 1) * cb)) "$img"
  cp "$img" "$out/$name.img"
}

make_image fat12 12 512 1
make_image fat16 16 2200 1
make_image fat32 32 34000 1
ls -l "$out"
