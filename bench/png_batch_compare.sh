#!/usr/bin/env bash
# 24 photograph-like PNGs to JPEG at our quality 9 on two pinned cores:
# rastello-convert against GraphicsMagick, ImageMagick and vips doing the
# same work (libjpeg quality 90, 4:2:0, plain Huffman tables, baseline).
# Usage: bench/png_batch_compare.sh [build-bench]
set -euo pipefail
build=${1:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"
"$build/bench/bench_png_photos" --write-photos "$work/in"
# Twice over, under other names: 24 files.
for f in "$work"/in/photo*.png; do cp "$f" "${f%.png}b.png"; done
cli=$(cd "$(dirname "$0")/.." && pwd)/build/bin/rastello-convert
[ -x "$build/bin/rastello-convert" ] && cli=$build/bin/rastello-convert
im=$(command -v convert-im6.q16 || command -v magick)
clean="rm -rf $work/out; mkdir -p $work/out"
each() {  # one process per file, two at a time
  echo "ls $work/in/*.png | xargs -P 2 -I{} sh -c '$1'"
}
OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1 taskset -c 0,1 hyperfine -w 1 -r 5 -N --prepare "$clean" \
  -n rastello "$cli -j 2 -q 9 -f jpeg --no-progress -o $work/out $work/in" \
  -n graphicsmagick "$(each "gm convert {} -quality 90 -sampling-factor 2x2 -define jpeg:optimize-coding=false $work/out/\$(basename {} .png).jpg")" \
  -n imagemagick "$(each "$im {} -quality 90 -sampling-factor 2x2 -define jpeg:optimize-coding=false $work/out/\$(basename {} .png).jpg")" \
  -n vips "$(each "vips copy {} $work/out/\$(basename {} .png).jpg[Q=90,optimize_coding=false,subsample_mode=on]")" \
  2>&1
