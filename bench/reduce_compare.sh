#!/usr/bin/env bash
# Colour reduction side by side with pngquant (--speed 3) on the same
# photo-like pictures, 2 and 12 megapixels: 256 colours with dithering and
# 16 without.
#
#   make bench && bench/reduce_compare.sh
#
# Prints our reduction alone (bench_reduce: ms, MP/s, peak heap), pngquant
# end to end (PNG in, PNG out; single-threaded and with all cores), and our
# command-line program end to end on the same PNG, one worker.
# BENCH, RASTELLO_CLI and WORK override the programs and the scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${BENCH:-build-bench/bench/bench_reduce}
cli=${RASTELLO_CLI:-build/bin/rastello-convert}
work=${WORK:-$(mktemp -d)}
for tool in "$bench" pngquant hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "reduce_compare: $tool missing (make bench)" >&2; exit 1; }
done

"$bench" --write-png 1732 1155 "$work/photo2mp.png"
"$bench" --write-png 4000 3000 "$work/photo12mp.png"

echo "== our reduction (bench_reduce)"
for name in 2MP/256/dither 2MP/16/plain 12MP/256/dither 12MP/16/plain; do
  "$bench" --benchmark_filter="^Reduce/$name/" 2>/dev/null | grep '^Reduce'
done

peak() {  # peak resident size in MB of one run
  /usr/bin/time -f '%M' -o "$work/peak.txt" "$@" >/dev/null 2>&1
  echo $(($(tail -1 "$work/peak.txt") / 1024))
}

for size in 2mp 12mp; do
  in=$work/photo$size.png
  for mode in "256 dither" "16 plain"; do
    read -r colours kind <<<"$mode"
    fs=()
    [ "$kind" = plain ] && fs=(--nofs)
    echo "== $size, $colours colours, $kind"
    q=(pngquant --speed 3 "${fs[@]}" --force --output "$work/q.png" "$colours" "$in")
    hyperfine -N -w 1 -r 3 --style basic -n "pngquant 1 thread" "env OMP_NUM_THREADS=1 ${q[*]}" \
      -n "pngquant all cores" "${q[*]}" 2>/dev/null | grep -E 'Time|pngquant' || true
    echo "pngquant peak: $(OMP_NUM_THREADS=1 peak "${q[@]}") MB"
    if [ -x "$cli" ]; then
      depth=8
      [ "$colours" = 16 ] && depth=4
      dither=()
      [ "$kind" = dither ] && dither=(--dither)
      rm -rf "$work/out" && mkdir -p "$work/out"
      c=("$cli" --no-progress -j 1 -f png -d "$depth" "${dither[@]}" -o "$work/out" "$in")
      hyperfine -N -w 1 -r 3 --style basic --prepare "rm -rf $work/out/photo$size.png" \
        -n "rastello-convert" "${c[*]}" 2>/dev/null | grep -E 'Time' || true
      rm -f "$work/out/photo$size.png"
      echo "rastello-convert peak: $(peak "${c[@]}") MB"
    fi
  done
done
