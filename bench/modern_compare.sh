#!/usr/bin/env bash
# WebP, AVIF and JPEG XL writing, and WebP, AVIF, HEIC and JPEG XL reading,
# through rastello-convert beside the libraries' own tools on the same batch
# of photo-like pictures, all on one pinned core with the same settings
# (quality 8 = cwebp -q 80, avifenc --min 24 --max 26 -s 6, cjxl -d 1.0).
# Then 24 pictures to WebP with every core against vips, one process per core.
#
#   make bench && bench/modern_compare.sh
#
# Prints hyperfine's mean per batch and the summed file sizes.
# RASTELLO_CLI, BENCH, WORK, CORE, COUNT, SIZE override the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$(realpath "${RASTELLO_CLI:-build/bin/rastello-convert}")
bench=${BENCH:-build-bench/bench/bench_reduce}
work=${WORK:-$(mktemp -d)}
core=${CORE:-3}
count=${COUNT:-8}
size=${SIZE:-"1600 1200"}
for tool in "$cli" hyperfine cwebp dwebp avifenc avifdec heif-enc heif-convert cjxl djxl vips taskset; do
  command -v "$tool" >/dev/null || { echo "modern_compare: $tool missing (make bench)" >&2; exit 1; }
done

mkdir -p "$work/photos"
read -r w h <<<"$size"
for i in $(seq 1 "$count"); do
  # Slightly different sizes, so no two pictures are the same; the
  # benchmarks' photo-like picture where it is built, else ImageMagick's.
  if [ -x "$bench" ]; then
    "$bench" --write-png $((w + i)) $((h + i)) "$work/photos/p$i.png" >/dev/null
  else
    convert -size $((w + i))x$((h + i)) -seed "$i" plasma:fractal -blur 0x1 -depth 8 "$work/photos/p$i.png"
  fi
done
photos=("$work"/photos/*.png)
one=(taskset -c "$core")

bytes() { du -cb "$@" | tail -1 | cut -f1; }
run() {  # name, command...
  hyperfine --style basic --runs "${RUNS:-3}" --warmup 1 "$@" 2>/dev/null | grep -E "Time \(mean"
}
fresh() { rm -rf "$1"; mkdir -p "$1"; }

peer_batch() {  # out folder, extension, command with IN and OUT
  local out=$1 ext=$2 command=$3
  printf 'set -e\nfor f in %s; do b=$(basename "$f" .png); %s; done\n' "${photos[*]}" \
    "${command//IN/\"\$f\"}" | sed "s#OUT#$out/\$b.$ext#g" >"$work/peer.sh"
  chmod +x "$work/peer.sh"
}

echo "== writing, one core, $count pictures of about $w x $h"
for job in "webp|cwebp -quiet -q 80 IN -o OUT" \
            "avif|avifenc -j 1 -s 6 --min 24 --max 26 IN OUT >/dev/null" \
            "jxl|cjxl --quiet --num_threads=0 -d 1.0 IN OUT"; do
  format=${job%%|*}
  peer_batch "$work/peer-$format" "$format" "${job#*|}"
  fresh "$work/ours-$format"; fresh "$work/peer-$format"
  echo "-- $format: ours"
  run --prepare "rm -rf $work/ours-$format/*" \
    "${one[*]} $cli -j 1 --no-progress -f $format -q 8 -o $work/ours-$format ${photos[*]}"
  echo "-- $format: ${job#*|}"
  run --prepare "rm -rf $work/peer-$format/*" "${one[*]} bash $work/peer.sh"
  echo "   bytes ours $(bytes "$work/ours-$format") peer $(bytes "$work/peer-$format")"
done

echo "== reading, one core (the peers' own files; outputs PPM, or JPEG quality 90 where the tool has no PPM)"
fresh "$work/src"
for f in "${photos[@]}"; do
  b=$(basename "$f" .png)
  cwebp -quiet -q 80 "$f" -o "$work/src/$b.webp"
  avifenc -j 1 -s 8 "$f" "$work/src/$b.avif" >/dev/null
  heif-enc --quality 80 "$f" -o "$work/src/$b.heic" >/dev/null
  cjxl --quiet -d 1.0 "$f" "$work/src/$b.jxl"
done
for job in "webp|ppm|ppm|dwebp -quiet IN -ppm -o OUT" \
            "avif|jpeg|jpg|avifdec -j 1 IN OUT >/dev/null" \
            "heic|jpeg|jpg|heif-convert --quiet -q 90 IN OUT >/dev/null" \
            "jxl|ppm|ppm|djxl --quiet --num_threads=0 IN OUT"; do
  IFS='|' read -r source output ext command <<<"$job"
  photos=("$work"/src/*."$source")
  peer_batch "$work/read-peer" "$ext" "$command"
  sed -i "s#basename \"\$f\" .png#basename \"\$f\" .$source#" "$work/peer.sh"
  fresh "$work/read-ours"; fresh "$work/read-peer"
  echo "-- $source: ours (-f $output)"
  run --prepare "rm -rf $work/read-ours/*" \
    "${one[*]} $cli -j 1 --no-progress -f $output -q 9 -o $work/read-ours ${photos[*]}"
  echo "-- $source: $command"
  run --prepare "rm -rf $work/read-peer/*" "${one[*]} bash $work/peer.sh"
done

cores=$(nproc)
echo "== 24 pictures to WebP quality 80 with all $cores cores"
fresh "$work/many"
for i in $(seq 1 24); do cp "$work/photos/p$(( (i - 1) % count + 1 )).png" "$work/many/m$i.png"; done
fresh "$work/many-ours"; fresh "$work/many-vips"
echo "-- ours: -j $cores"
run --prepare "rm -rf $work/many-ours/*" "$cli -j $cores --no-progress -f webp -q 8 -o $work/many-ours $(echo "$work"/many/*.png)"
echo "-- vips webpsave, one process per core"
printf 'cd %s/many && ls *.png | xargs -P %s -I{} vips webpsave {} %s/many-vips/{}.webp --Q 80\n' "$work" "$cores" "$work" >"$work/vips.sh"
run --prepare "rm -rf $work/many-vips/*" "bash $work/vips.sh"
echo "   bytes ours $(bytes "$work/many-ours") vips $(bytes "$work/many-vips")"
