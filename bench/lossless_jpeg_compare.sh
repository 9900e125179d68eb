#!/usr/bin/env bash
# A lossless quarter turn beside jpegtran, whole programs on one core:
#   rastello-convert -f jpeg --rotate 90 --lossless-only
#                                      jpegtran -rotate 90 -perfect -copy none
# Aim: ours at most 1.1 x jpegtran's time. Both files are compared byte for
# byte.
#
#   bench/lossless_jpeg_compare.sh [PHOTO]
#
# Without an argument it takes Debian's mate-backgrounds Dune.jpg. The
# photo is first cut (losslessly, from its top-left corner) to whole
# 16-pixel blocks, so the turn can be perfect. CLI and WORK override the
# program and the scratch folder, CORE the core pinned to, RUNS the runs.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${CLI:-build/bin/rastello-convert}
work=${WORK:-$(mktemp -d)}
core=${CORE:-3}
for tool in "$cli" jpegtran vipsheader hyperfine taskset; do
  command -v "$tool" >/dev/null || { echo "lossless_jpeg_compare: $tool missing" >&2; exit 1; }
done
photo=${1:-/usr/share/backgrounds/mate/nature/Dune.jpg}
[ -f "$photo" ] || { echo "lossless_jpeg_compare: no photograph ($photo)" >&2; exit 1; }
w=$(vipsheader -f width "$photo")
h=$(vipsheader -f height "$photo")
mkdir -p "$work/blocks" "$work/ours"
"$cli" -f jpeg --lossless-only --crop "$((w / 16 * 16))x$((h / 16 * 16))" --existing replace -o "$work/blocks" "$photo" >/dev/null
src=$work/blocks/$(basename "${photo%.*}").jpg
echo "== $(basename "$photo") cut to $((w / 16 * 16))x$((h / 16 * 16)), on core $core"
ours=(taskset -c "$core" "$cli" -j 1 -f jpeg --rotate 90 --lossless-only --existing replace -o "$work/ours" "$src")
theirs=(taskset -c "$core" jpegtran -rotate 90 -perfect -copy none -outfile "$work/jpegtran.jpg" "$src")
hyperfine -N -w 3 -r "${RUNS:-20}" --export-markdown "$work/times.md" \
  -n "rastello --rotate 90 --lossless-only" "${ours[*]}" \
  -n "jpegtran -rotate 90 -perfect" "${theirs[*]}"
cat "$work/times.md"
cmp "$work/ours/$(basename "$src")" "$work/jpegtran.jpg" && echo "the same bytes"
