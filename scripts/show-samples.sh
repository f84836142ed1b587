#!/usr/bin/env bash
# Makes the sample media and recovers the sample card's jobs with an existing
# build (BUILD_DIR, default build/release). With a display the window opens on
# the sample card (drive E:) with an output folder as the destination; without
# one, or with --no-window, cardlark-cli lists the card's jobs and extracts
# them all. SAMPLES_DIR and OUTPUT_DIR say where the samples and the recovered
# jobs go (default: samples/ and recovered/ here).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/release}
samples=$(realpath -m "${SAMPLES_DIR:-samples}")
output=$(realpath -m "${OUTPUT_DIR:-recovered}")
window=yes
[ "${1:-}" = "--no-window" ] && window=no
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || window=no
[ -x "$build/src/app/cardlark" ] || window=no

"$build/tools/cardlark-sample-media" "$samples" >/dev/null
mkdir -p "$output"
echo "Sample media in $samples:"
echo "  card.img          a backup card image (4 jobs with strokes, audio and .qmapr data)"
echo "  backup/steno.bak  a backup file (4 jobs)"
echo "  volume.img        a raw volume for recovery mode (6 jobs)"

if [ "$window" = yes ]; then
  echo
  echo "The window opens with the sample card as source drive E: and its jobs listed,"
  echo "and $output (drive F:) as the output folder."
  echo "Select the jobs and press OK: each is written into a month folder below it."
  exec "$build/src/app/cardlark" --no-auto-drives --drive "E=$samples/card.img" \
    --drive "F=$output" --output-folder "$output"
fi

cli="$build/src/cli/cardlark-cli"
echo
echo "\$ cardlark-cli list $samples/card.img"
"$cli" --no-auto-drives list "$samples/card.img"
echo
echo "\$ cardlark-cli extract $samples/card.img $output"
"$cli" --no-auto-drives extract "$samples/card.img" "$output"
echo
wavs=$(find "$output" -name '*.wav' | sort)
files=$(find "$output" -type f | wc -l)
if [ "$files" -eq 0 ]; then
  echo "No files were written to $output." >&2
  exit 1
fi
echo "The sample card's jobs are in $output (month folders: a .qmstn steno file,"
echo "a .wav recording and a .qmapr file per job):"
find "$output" -type f | sort | sed 's/^/  /'
if [ -n "$wavs" ]; then
  echo
  echo "Play a job's recording (GSM 6.10 audio) with sox's player:"
  echo "  play $(echo "$wavs" | head -n 1)"
fi
