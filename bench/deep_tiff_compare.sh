#!/bin/sh
# A 16-bit 50 MP TIFF (uncompressed RGB noise, made by vips) to a 16-bit
# PNG on one core, against `vips copy in.tif out.png`: time and peak memory
# of each process. Needs vips, taskset and GNU time.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$root/build-bench/bin/rastello-convert"
[ -x "$cli" ] || cli="$root/build/bin/rastello-convert"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for band in 1 2 3; do
  vips gaussnoise "$work/n$band.v" 8660 5774 --mean 32768 --sigma 12000
  vips cast "$work/n$band.v" "$work/c$band.v" ushort
done
vips bandjoin "$work/c1.v $work/c2.v $work/c3.v" "$work/rgb.v"
vips copy "$work/rgb.v" "$work/in.tif"
rm -f "$work"/*.v
mkdir "$work/ours"
for run in 1 2 3; do
  rm -f "$work/ours/"* "$work/vips.png"
  /usr/bin/time -f "ours: %e s, peak %M KiB" taskset -c 0 "$cli" -f png -o "$work/ours" "$work/in.tif" >/dev/null
  /usr/bin/time -f "vips: %e s, peak %M KiB" taskset -c 0 env VIPS_CONCURRENCY=1 vips copy "$work/in.tif" "$work/vips.png"
done
ls -l "$work/in.tif" "$work/ours/in.png" "$work/vips.png" | awk '{print $5, $9}'
