#!/usr/bin/env bash
# Crops and smart-cropped thumbnails beside vips, whole conversions on one
# core (JPEG in, JPEG out, the same quality):
#   rastello-convert --crop WxH+X+Y          vips crop
#   rastello-convert --resize 200x200 --fill --gravity attention
#                                            vipsthumbnail --smartcrop attention
#
#   bench/edits_compare.sh [PHOTO]
#
# Without an argument it takes Debian's mate-backgrounds Dune.jpg. CLI and
# WORK override the program and the scratch folder, CORE the core pinned
# to, RUNS the runs of each command.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${CLI:-build/bin/rastello-convert}
work=${WORK:-$(mktemp -d)}
core=${CORE:-3}
for tool in "$cli" vips vipsthumbnail vipsheader hyperfine taskset; do
  command -v "$tool" >/dev/null || { echo "edits_compare: $tool missing" >&2; exit 1; }
done
photo=${1:-/usr/share/backgrounds/mate/nature/Dune.jpg}
[ -f "$photo" ] || { echo "edits_compare: no photograph ($photo)" >&2; exit 1; }
w=$(vipsheader -f width "$photo")
h=$(vipsheader -f height "$photo")
cw=$((w / 2)) ch=$((h / 2)) cx=$((w / 4)) cy=$((h / 4))
echo "== $(basename "$photo") ${w}x$h on core $core"
export VIPS_CONCURRENCY=1
mkdir -p "$work/ours"
# -q 8 is libjpeg quality 80 here (the quality table); vips' Q=80 is the same.
ours=(taskset -c "$core" "$cli" -j 1 -f jpeg -q 8 --existing replace -o "$work/ours")
hyperfine -N -w 2 -r "${RUNS:-10}" --export-markdown "$work/times.md" \
  -n "rastello crop ${cw}x$ch" "${ours[*]} --crop ${cw}x$ch+$cx+$cy $photo" \
  -n "vips crop" "taskset -c $core vips crop $photo $work/vips_crop.jpg[Q=80] $cx $cy $cw $ch" \
  -n "rastello thumbnail 200x200 attention" "${ours[*]} --resize 200x200 --fill --gravity attention $photo" \
  -n "vipsthumbnail --smartcrop attention" \
     "taskset -c $core vipsthumbnail $photo -s 200x200 --smartcrop attention -o $work/vips_thumb.jpg[Q=80]" \
  -n "rastello thumbnail 200x200 entropy" "${ours[*]} --resize 200x200 --fill --gravity entropy $photo" \
  -n "vipsthumbnail --smartcrop entropy" \
     "taskset -c $core vipsthumbnail $photo -s 200x200 --smartcrop entropy -o $work/vips_thumb.jpg[Q=80]"
cat "$work/times.md"
