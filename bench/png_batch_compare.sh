#!/usr/bin/env bash
# 24 photographs as PNG to JPEG at our quality 9 on two pinned cores:
# rastello-convert -j 2 against GraphicsMagick, ImageMagick and vips doing
# the same work (libjpeg quality 90, 4:2:0, plain Huffman tables, baseline),
# one process per file, two at a time, and GraphicsMagick's and ImageMagick's
# mogrify as two processes of twelve files each. The photos are bench_png_photos'
# twelve (Debian's mate-backgrounds), each twice under another name.
# The tools take turns, round after round, so the load of a shared machine
# falls on all alike; prints each one's best and median wall time and its
# median CPU time.
#
#   make bench && bench/png_batch_compare.sh
#
# BUILD (build-bench), CORES (0,1), ROUNDS (9) override the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench}
cores=${CORES:-0,1}
rounds=${ROUNDS:-9}
cli=$(realpath "$build/bin/rastello-convert")
im=$(command -v convert-im6.q16 || command -v magick)
for tool in "$cli" "$build/bench/bench_png_photos" gm "$im" vips taskset; do
  command -v "$tool" >/dev/null || { echo "png_batch_compare: $tool missing (make bench)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
"$build/bench/bench_png_photos" --write-photos "$work/in"
for f in "$work"/in/*.png; do cp "$f" "${f%.png}_2.png"; done
export OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1

each() {  # one process per file, two at a time; IN and OUT in the command
  local command=${1//IN/\"\$0\"}
  ls "$work"/in/*.png | xargs -P 2 -n 1 sh -c "out=$work/out/\$(basename \"\$0\" .png).jpg; ${command//OUT/\$out}"
}
halves() {  # two processes, each given half of the files at once; FILES in the command
  cd "$work/in"
  local files=(*.png) n
  n=$(( (${#files[@]} + 1) / 2 ))
  sh -c "${1//FILES/${files[*]:0:$n}}" & sh -c "${1//FILES/${files[*]:$n}}" & wait
}
ours() { "$cli" -j 2 -q 9 -f jpeg --no-progress -o "$work/out" "$work"/in/*.png >/dev/null; }
jpeg_options="-quality 90 -sampling-factor 2x2 -define jpeg:optimize-coding=false"
graphicsmagick() { each "gm convert IN $jpeg_options OUT"; }
imagemagick() { each "$im IN $jpeg_options OUT"; }
# The same as batches, without a process start per file.
gm_mogrify() { halves "gm mogrify -output-directory $work/out -format jpg $jpeg_options FILES"; }
im_mogrify() { halves "${im%convert*}mogrify${im#*convert} -path $work/out -format jpg $jpeg_options FILES"; }
vips_() { each "vips copy IN OUT[Q=90,optimize_coding=false,subsample_mode=on]"; }
export -f ours graphicsmagick imagemagick gm_mogrify im_mogrify vips_ each halves
export cli im work jpeg_options

tools=(ours graphicsmagick gm_mogrify imagemagick im_mogrify vips_)
declare -A times cpu
TIMEFORMAT='%R %U %S'
for round in $(seq 0 "$rounds"); do
  for tool in "${tools[@]}"; do
    rm -rf "$work/out"; mkdir -p "$work/out"
    read -r wall user system < <({ time taskset -c "$cores" bash -c "$tool" 2>/dev/null; } 2>&1)
    [ "$(ls "$work/out" | wc -l)" -eq 24 ] || { echo "png_batch_compare: $tool did not write 24 files" >&2; exit 1; }
    # Round 0 warms the caches and is not counted.
    [ "$round" -gt 0 ] || continue
    times[$tool]+="$wall "
    cpu[$tool]+="$(echo "$user + $system" | bc) "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
peer_median= peer_best=
for tool in "${tools[@]}"; do
  best=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | sort -n | head -1)
  median=$(median "${times[$tool]}")
  printf '%-16s wall: best %.3f s, median %.3f s; CPU (user + system) median %.3f s\n' "${tool%_}" "$best" \
    "$median" "$(median "${cpu[$tool]}")"
  if [ "$tool" = ours ]; then ours_median=$median ours_best=$best; continue; fi
  if [ -z "$peer_median" ] || (( $(echo "$median < $peer_median" | bc) )); then peer_median=$median; fi
  if [ -z "$peer_best" ] || (( $(echo "$best < $peer_best" | bc) )); then peer_best=$best; fi
done
printf 'ours / best peer: %.2f of the medians, %.2f of the best times\n' \
  "$(echo "$ours_median / $peer_median" | bc -l)" "$(echo "$ours_best / $peer_best" | bc -l)"
