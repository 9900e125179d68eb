#!/usr/bin/env bash
# PNG files made smaller without loss: rastello-convert --optimize against
# optipng -o2, and --optimize max against zopflipng, on one pinned core,
# one file at a time, each tool given the same plain PNGs (written by
# rastello-convert without --optimize). Prints total bytes and wall time per
# set and tool, and checks that every output decodes to the source's pixels.
#
#   make && bench/png_optimize_compare.sh
#
# Sets: the photos (Debian's mate-backgrounds nature pictures, each twice
# under another name: 24 files), the program's screenshots in docs/, and
# icons made here (drawn shapes with alpha, few-colour badges, the
# screenshots and photos scaled down to 16-256 pixels with a round mask).
# MAX_PHOTOS (2) limits the photos given to zopflipng and --optimize max,
# which take minutes a photo; CORE (3) is the core used.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$(realpath "${RASTELLO_CLI:-build/bin/rastello-convert}")
photos=${PHOTOS:-/usr/share/backgrounds/mate/nature}
core=${CORE:-3}
maxPhotos=${MAX_PHOTOS:-2}
im=$(command -v convert-im6.q16 || command -v convert)
for tool in "$cli" optipng zopflipng "$im" compare taskset; do
  command -v "$tool" >/dev/null || { echo "png_optimize_compare: $tool missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
one="taskset -c $core"

mkdir -p "$work/photos" "$work/screens" "$work/icons" "$work/raw"
cp "$photos"/*.jpg "$work/raw/"
for f in "$work"/raw/*.jpg; do cp "$f" "${f%.jpg}_2.jpg"; done
"$cli" -j 4 --no-progress -f png -o "$work/photos" "$work"/raw/*.jpg >/dev/null
cp docs/screenshots/*.png "$work/raw/" 2>/dev/null
"$cli" -j 4 --no-progress -f png -d 32 -o "$work/screens" docs/screenshots/*.png >/dev/null
# Icons: scaled pictures under a round alpha mask, drawn shapes, few-colour badges.
n=0
for src in docs/screenshots/main_window.png docs/screenshots/about.png "$photos"/Aqua.jpg "$photos"/LadyBird.jpg; do
  for size in 16 32 48 64 128 256; do
    n=$((n + 1))
    "$im" "$src" -resize "${size}x${size}^" -gravity center -extent "${size}x${size}" \
      \( -size "${size}x${size}" xc:black -fill white -draw "circle $((size / 2)),$((size / 2)) $((size / 2)),1" \) \
      -alpha off -compose copy_opacity -composite PNG32:"$work/icons/scaled_$n.png"
  done
done
for size in 32 64 128 256; do
  "$im" -size "${size}x${size}" xc:none -fill '#2a7ae2' -draw "roundrectangle 2,2 $((size - 3)),$((size - 3)) $((size / 6)),$((size / 6))" \
    -fill white -draw "circle $((size / 2)),$((size / 2)) $((size / 2)),$((size / 4))" PNG32:"$work/icons/badge_$size.png"
  "$im" -size "${size}x${size}" radial-gradient:'#ffcc00-#cc3300' \( -size "${size}x${size}" xc:black -fill white \
    -draw "circle $((size / 2)),$((size / 2)) $((size / 2)),2" \) -alpha off -compose copy_opacity -composite \
    PNG32:"$work/icons/ball_$size.png"
  "$im" -size "${size}x${size}" xc:white -fill black -draw "rectangle $((size / 4)),$((size / 4)) $((size * 3 / 4)),$((size * 3 / 4))" \
    PNG24:"$work/icons/mono_$size.png"
done
# The plain files every tool starts from: rastello-convert without --optimize.
for set in screens icons; do
  mkdir -p "$work/$set.plain"
  "$cli" -j 4 --no-progress -f png -d 32 -o "$work/$set.plain" "$work/$set"/*.png >/dev/null
  rm -rf "${work:?}/$set"
  mv "$work/$set.plain" "$work/$set"
done
mkdir -p "$work/photos.max"
for f in $(ls "$work"/photos/*.png | head -n "$maxPhotos"); do cp "$f" "$work/photos.max/"; done

total() { du -cb "$@" | tail -1 | cut -f1; }
seconds() { local start=$EPOCHREALTIME; "$@" >/dev/null 2>&1; awk "BEGIN { print $EPOCHREALTIME - $start }"; }
same() {  # every output decodes to its source's pixels
  local from=$1 to=$2 f
  for f in "$from"/*.png; do
    [ "$(compare -metric AE "$f" "$to/$(basename "$f")" null: 2>&1)" = 0 ] || echo "  DIFFERS: $(basename "$f") in $to"
  done
}

printf '%-10s %-24s %12s %9s\n' set tool bytes seconds
for set in photos screens icons photos.max; do
  in=$work/$set
  printf '%-10s %-24s %12s %9s\n' "$set" "plain" "$(total "$in"/*.png)" -
  tools=("ours --optimize" "optipng -o2")
  [ "$set" != photos ] && tools+=("ours --optimize max" "zopflipng")
  for tool in "${tools[@]}"; do
    out=$work/out.$set.${tool// /_}
    mkdir -p "$out"
    case $tool in
      "ours --optimize") t=$(seconds $one "$cli" -j 1 --no-progress -f png -d 32 --optimize -o "$out" "$in"/*.png) ;;
      "ours --optimize max")
        t=$(seconds $one "$cli" -j 1 --no-progress -f png -d 32 --optimize max --optimize-time 0 -o "$out" "$in"/*.png) ;;
      "optipng -o2") cp "$in"/*.png "$out/"; t=$(seconds $one optipng -quiet -o2 "$out"/*.png) ;;
      zopflipng)
        cp "$in"/*.png "$out/"
        t=$(seconds $one bash -c 'for f in "$0"/*.png; do zopflipng -y "$f" "$f"; done' "$out") ;;
    esac
    printf '%-10s %-24s %12s %9.2f\n' "$set" "$tool" "$(total "$out"/*.png)" "$t"
    same "$in" "$out"
  done
done
