#!/bin/sh
# A 16-bit PNG to a 16-bit PNG on one core, against vips: time and peak
# memory of each process. Needs the bench build (make bench), vips, taskset
# and GNU time.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/build-bench/bench/bench_deep_png"
cli="$root/build-bench/bin/rastello-convert"
[ -x "$cli" ] || cli="$root/build/bin/rastello-convert"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write-picture "$work/in.png"
mkdir "$work/ours"
for run in 1 2 3; do
  rm -f "$work/ours/"* "$work/vips.png"
  /usr/bin/time -f "ours: %e s, peak %M KiB" taskset -c 0 "$cli" -f png -o "$work/ours" "$work/in.png" >/dev/null
  /usr/bin/time -f "vips: %e s, peak %M KiB" taskset -c 0 env VIPS_CONCURRENCY=1 vips copy "$work/in.png" "$work/vips.png"
done
ls -l "$work/in.png" "$work/ours/in.png" "$work/vips.png" | awk '{print $5, $9}'
