#!/usr/bin/env bash
# One big PNG to JPEG as whole processes: 16, 64 and 150 MP mosaics of the
# mate-backgrounds photos, written as PNG by vips (zlib 6, its chunking of
# the picture data), converted by one or two builds of rastello-convert and
# by `vips copy`, in interleaved rounds on CORES (default 0-3). Prints the
# median and the spread of the wall time and the peak resident size.
#
#   bench/png_big_read.sh [rastello-convert...]   (default: build-bench/bin/rastello-convert)
# ROUNDS (default 5), SIZES (default "16 64 150"), WORK and PHOTOS override.
set -euo pipefail
cd "$(dirname "$0")/.."
clis=("$@")
[ ${#clis[@]} -gt 0 ] || clis=(build-bench/bin/rastello-convert)
work=${WORK:-$(mktemp -d)}
photos=${PHOTOS:-/usr/share/backgrounds/mate/nature}
rounds=${ROUNDS:-5}
cores=${CORES:-0-3}
for tool in vips /usr/bin/time "${clis[@]}"; do
  command -v "$tool" >/dev/null || { echo "png_big_read: $tool missing" >&2; exit 1; }
done

# Twelve photos of 1920 x 1280, four across and three down: 7680 x 3840,
# repeated and cut to each size.
if [ ! -e "$work/mosaic.v" ]; then
  tiles=()
  for p in "$photos"/*.jpg; do
    t="$work/tile$(( ${#tiles[@]} )).v"
    vips thumbnail "$p" "$t" 1920 --height 1280 --size force
    tiles+=("$t")
  done
  vips arrayjoin "${tiles[*]}" "$work/mosaic.v" --across 4
fi
declare -A sides=([16]="4608 3456" [64]="9216 6944" [150]="15000 10000")

median_spread() {  # numbers on stdin: "median (min-max)"
  sort -n | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "%.2f (%.2f-%.2f)", m, v[1], v[NR]}'
}

for mp in ${SIZES:-16 64 150}; do
  read -r w h <<<"${sides[$mp]}"
  png="$work/mosaic$mp.png"
  if [ ! -e "$png" ]; then
    vips replicate "$work/mosaic.v" "$work/big.v" 2 3
    vips crop "$work/big.v" "$png" 0 0 "$w" "$h"
    rm -f "$work/big.v"
  fi
  names=() ; cmds=()
  for i in "${!clis[@]}"; do
    names+=("ours$i"); cmds+=("${clis[$i]} -f jpeg -o $work/out$i $png")
    mkdir -p "$work/out$i"
  done
  names+=(vips); cmds+=("vips copy $png $work/vips.jpg")
  for n in "${names[@]}"; do : >"$work/$n.time"; : >"$work/$n.peak"; done
  for ((r = 0; r < rounds; r++)); do
    for i in "${!cmds[@]}"; do
      rm -f "$work/out$i/"* "$work/vips.jpg"
      /usr/bin/time -f '%e %M' -o "$work/one.txt" taskset -c "$cores" ${cmds[$i]} >/dev/null 2>&1
      read -r t m <"$work/one.txt"
      echo "$t" >>"$work/${names[$i]}.time"
      echo $((m / 1024)) >>"$work/${names[$i]}.peak"
    done
  done
  echo "PNG -> JPEG ${mp} MP ($w x $h, $(($(stat -c %s "$png") / 1048576)) MiB of PNG):"
  for n in "${names[@]}"; do
    echo "  $n: $(median_spread <"$work/$n.time") s, peak $(median_spread <"$work/$n.peak") MiB"
  done
done
