#!/usr/bin/env bash
# Palette methods against pngquant on a batch of photographs: mean PSNR
# against the 24-bit sources and wall time of the whole batch, all cores
# (pngquant one process per core, rastello-convert -j cores), for 256 and
# 16 colours with and without dithering.
#
#   make && make bench && bench/palette_compare.sh
#
# The photographs are Debian's mate-backgrounds nature pictures (installed
# by `scripts/install-deps bench`), converted to PNG once. PHOTOS, WORK,
# RASTELLO_CLI and JOBS override the folder, the scratch folder, the program
# and the number of processes; ROUNDS (default 1) runs the tools in turn
# that many times (pngquant, ours, pngquant, ours, ...) and gives the median
# wall time, so a shared machine's load falls on both alike.
set -euo pipefail
cd "$(dirname "$0")/.."
photos=${PHOTOS:-/usr/share/backgrounds/mate/nature}
cli=${RASTELLO_CLI:-build/bin/rastello-convert}
work=${WORK:-$(mktemp -d)}
jobs=${JOBS:-$(nproc)}
rounds=${ROUNDS:-1}
for tool in "$cli" pngquant convert compare; do
  command -v "$tool" >/dev/null || { echo "palette_compare: $tool missing" >&2; exit 1; }
done

mkdir -p "$work/src"
for f in "$photos"/*.jpg "$photos"/*.png; do
  [ -e "$f" ] || continue
  out=$work/src/$(basename "${f%.*}").png
  [ -e "$out" ] || convert "$f" -strip PNG24:"$out"
done
count=$(ls "$work"/src/*.png | wc -l)
pixels=$(identify -format '%w %h\n' "$work"/src/*.png | awk '{s += $1 * $2} END {printf "%.2f", s / NR / 1e6}')
echo "$count photos, mean $pixels MP, $jobs processes"

now() { date +%s.%N; }

# Mean PSNR (dB) of the outputs in folder $1 against the sources, from
# ImageMagick's mean squared error over the three channels, normalised to 1
# (its own PSNR metric is not 10 log10(255^2 / MSE)).
mean_psnr() {
  ls "$work"/src/*.png | xargs -P "$jobs" -I{} sh -c \
    'r=$(compare -metric MSE "$1" "$2/$(basename "$1")" null: 2>&1); echo "$r"' _ {} "$1" |
    tr -d '()' | awk 'NF {s += -10 * log($2) / log(10); n++} END {printf "%.2f", s / n}'
}

printf '%-8s %-6s %-24s %8s %8s\n' colours dither tool "wall s" "PSNR dB"
for mode in "256 dither" "256 plain" "16 dither" "16 plain"; do
  read -r colours kind <<<"$mode"
  depth=8
  [ "$colours" = 16 ] && depth=4
  fs=(--floyd=1)
  dither=(--dither)
  [ "$kind" = plain ] && fs=(--nofs) && dither=()

  # One single-threaded process per core, so they do not fight over cores.
  run_pngquant() {
    ls "$work"/src/*.png | OMP_NUM_THREADS=1 xargs -P "$jobs" -I{} sh -c \
      'pngquant "$1" --speed 3 '"${fs[*]}"' --force --output "$2/$(basename "$3")" "$3"' _ "$colours" "$1" {}
  }
  run_ours() {
    "$cli" --no-progress -j "$jobs" -f png -d "$depth" "${dither[@]}" --palette "$2" -o "$1" "$work"/src >/dev/null
  }
  declare -A walls=()
  for ((round = 0; round < rounds; round++)); do
    for tool in pngquant learned quality; do
      out=$work/$tool && rm -rf "$out" && mkdir -p "$out"
      start=$(now)
      if [ "$tool" = pngquant ]; then run_pngquant "$out"; else run_ours "$out" "$tool"; fi
      walls[$tool]+="$(echo "$(now) - $start" | bc) "
    done
  done
  median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
  for tool in pngquant learned quality; do
    name="rastello --palette $tool"
    [ "$tool" = pngquant ] && name="pngquant --speed 3"
    printf '%-8s %-6s %-24s %8.2f %8s\n' "$colours" "$kind" "$name" "$(median "${walls[$tool]}")" "$(mean_psnr "$work/$tool")"
  done
done
