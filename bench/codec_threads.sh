#!/usr/bin/env bash
# One large picture to WebP, AVIF and JPEG XL (and JPEG 2000 beside them)
# with one worker and with every core: the spare cores go to the codec's
# own threads. Prints hyperfine's mean and whether the files are the same.
#
#   make bench && bench/codec_threads.sh
#
# RASTELLO_CLI, BENCH, WORK, SIZE, RUNS, CORES override the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$(realpath "${RASTELLO_CLI:-build/bin/rastello-convert}")
bench=${BENCH:-build-bench/bench/bench_reduce}
work=${WORK:-$(mktemp -d)}
size=${SIZE:-"4000 3000"}
cores=${CORES:-$(nproc)}
for tool in "$cli" hyperfine; do
  command -v "$tool" >/dev/null || { echo "codec_threads: $tool missing (make bench)" >&2; exit 1; }
done

read -r w h <<<"$size"
photo=$work/photo.ppm
if [ -x "$bench" ]; then
  "$bench" --write-png "$w" "$h" "$work/photo.png" >/dev/null
else
  convert -size "${w}x$h" -seed 1 plasma:fractal -blur 0x1 -depth 8 "$work/photo.png"
fi
"$cli" -j 1 --no-progress -f ppm -o "$work" "$work/photo.png" >/dev/null

for format in webp avif jxl jp2; do
  mkdir -p "$work/one-$format" "$work/all-$format"
  echo "== $format, quality 8, one $w x $h picture: -j 1 against -j $cores"
  hyperfine --style basic --runs "${RUNS:-3}" \
    --prepare "rm -rf $work/one-$format/* $work/all-$format/*" \
    -n "one worker" "$cli -j 1 --no-progress -f $format -q 8 -o $work/one-$format $photo" \
    -n "$cores workers" "$cli -j $cores --no-progress -f $format -q 8 -o $work/all-$format $photo" 2>/dev/null |
    grep -E "Time \(mean|^Benchmark"
  rm -rf "$work/one-$format"/* "$work/all-$format"/*
  "$cli" -j 1 --no-progress -f "$format" -q 8 -o "$work/one-$format" "$photo" >/dev/null
  "$cli" -j "$cores" --no-progress -f "$format" -q 8 -o "$work/all-$format" "$photo" >/dev/null
  if cmp -s "$work"/one-"$format"/* "$work"/all-"$format"/*; then
    echo "   the same bytes"
  else
    echo "   the files differ"
  fi
done
