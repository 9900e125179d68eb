#!/usr/bin/env bash
# Big batches on one machine, end to end through rastello-convert:
#   qoi       QOI as whole processes on one core, ours against the reference
#             qoi.h (bench_qoi_peer): PPM -> QOI and QOI -> PPM
#   optimize  PNG and JPEG with and without --optimize (size, time), beside
#             ImageMagick's default PNG when /usr/bin/convert is there
#   j2k       one 12 MP photo to JPEG 2000 at quality 10, -j 1 against all cores
#   memory    peak resident size of one 8000 x 6000 picture to PPM, PGM, BMP,
#             QOI, PNG 24/32 and dithered 8-bit PNG; the same from a JPEG to PPM
#   huge      four 20000 x 20000 PNGs to PPM with -j 4 under prlimit --as=4G
#   window    the window's run of 48 photos, one row at a time against all the
#             cores of CORES (default: all), in turns; the median of 7 ratios
#
#   make bench && bench/big_batches.sh [part...]     (default: every part)
# BENCH_DIR, RASTELLO_CLI and WORK override the programs and the scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${BENCH_DIR:-build-bench/bench}
cli=${RASTELLO_CLI:-build-bench/bin/rastello-convert}
work=${WORK:-$(mktemp -d)}
parts=${*:-qoi optimize j2k memory huge window}
for tool in "$bench/bench_reduce" "$bench/bench_qoi_peer" "$cli" hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "big_batches: $tool missing (make bench)" >&2; exit 1; }
done
one_core="taskset -c ${CORE:-3}"

photo() {  # photo <width> <height> <name>: a photo-like PNG and its PPM
  [ -e "$work/$3.ppm" ] && return
  "$bench/bench_reduce" --write-png "$1" "$2" "$work/$3.png"
  "$cli" -j 1 -f ppm -o "$work" "$work/$3.png" >/dev/null
}

peak() {  # peak resident size in MiB of one run
  /usr/bin/time -f '%M' -o "$work/peak.txt" "$@" >/dev/null 2>&1 || true
  echo $(($(tail -1 "$work/peak.txt") / 1024))
}

for part in $parts; do
  case $part in
    qoi)
      photo 4000 3000 photo12
      mkdir -p "$work/q"
      "$bench/bench_qoi_peer" encode "$work/photo12.ppm" "$work/q/peer.qoi"
      "$cli" -j 1 -f qoi -o "$work/q" "$work/photo12.ppm" >/dev/null
      cmp "$work/q/peer.qoi" "$work/q/photo12.qoi" && echo "qoi: our bytes are the reference's"
      hyperfine -N -w 2 -r 10 \
        -n "ours encode" "$one_core $cli -j 1 -f qoi -o $work/q $work/photo12.ppm" \
        -n "qoi.h encode" "$one_core $bench/bench_qoi_peer encode $work/photo12.ppm $work/q/peer.qoi" \
        -n "ours decode" "$one_core $cli -j 1 -f ppm -o $work/q $work/q/peer.qoi" \
        -n "qoi.h decode" "$one_core $bench/bench_qoi_peer decode $work/q/peer.qoi $work/q/peer.ppm"
      ;;
    optimize)
      photo 4000 3000 photo12
      mkdir -p "$work/o"
      for opt in "" --optimize; do
        rm -f "$work/o/"*
        "$cli" -j 1 -f png $opt -o "$work/o" "$work/photo12.ppm" >/dev/null
        "$cli" -j 1 -f jpeg -q 9 $opt -o "$work/o" "$work/photo12.ppm" >/dev/null
        echo "optimize '${opt}': png $(stat -c %s "$work/o/photo12.png") bytes, jpeg $(stat -c %s "$work/o/photo12.jpg") bytes"
      done
      if [ -x /usr/bin/convert ]; then
        /usr/bin/convert "$work/photo12.ppm" "$work/o/magick.png"
        echo "optimize: ImageMagick's default png $(stat -c %s "$work/o/magick.png") bytes"
      fi
      hyperfine -N -w 1 -r 5 \
        -n "png" "$one_core $cli -j 1 -f png -o $work/o $work/photo12.ppm" \
        -n "png --optimize" "$one_core $cli -j 1 -f png --optimize -o $work/o $work/photo12.ppm" \
        -n "jpeg" "$one_core $cli -j 1 -f jpeg -q 9 -o $work/o $work/photo12.ppm" \
        -n "jpeg --optimize" "$one_core $cli -j 1 -f jpeg -q 9 --optimize -o $work/o $work/photo12.ppm"
      ;;
    window)
      cores=${CORES:-0-$(($(nproc) - 1))}
      workers=$(taskset -c "$cores" nproc)
      run() {  # run N: the median wall time in ms of the run with N workers
        taskset -c "$cores" "$bench/bench_window_run" --benchmark_filter="/$1/" --benchmark_min_time=0.01 \
          --benchmark_repetitions=3 2>/dev/null | awk '/_median/ {print $2}'
      }
      for round in 1 2 3 4 5 6 7; do
        one=$(run 1); all=$(run "$workers")
        echo "window: one row at a time $one ms, $workers workers $all ms"
        echo "$one $all" | awk '{print $1 / $2}' >> "$work/window.txt"
      done
      echo "window: median factor $(sort -n "$work/window.txt" | sed -n 4p) on $workers cores"
      rm -f "$work/window.txt"
      ;;
    j2k)
      photo 4000 3000 photo12
      mkdir -p "$work/j"
      cores=$(nproc)
      hyperfine -N -w 1 -r 5 \
        -n "jp2 -j 1" "$cli -j 1 -f jp2 -q 10 -o $work/j $work/photo12.ppm" \
        -n "jp2 -j $cores" "$cli -j $cores -f jp2 -q 10 -o $work/j $work/photo12.ppm"
      rm -f "$work/j/"*
      "$cli" -j 1 -f jp2 -q 10 -o "$work/j" "$work/photo12.ppm" >/dev/null
      mv "$work/j/photo12.jpg" "$work/j/one.jpg"
      "$cli" -j "$cores" -f jp2 -q 10 -o "$work/j" "$work/photo12.ppm" >/dev/null
      cmp "$work/j/one.jpg" "$work/j/photo12.jpg" && echo "j2k: the same bytes on 1 and $cores cores"
      ;;
    memory)
      photo 8000 6000 photo48
      mkdir -p "$work/m"
      echo "memory: decoded 24-bit picture $((8000 * 6000 * 3 / 1048576)) MiB"
      for f in "ppm" "pgm" "bmp" "qoi" "png -d 24" "png -d 32" "png -d 8 --dither"; do
        rm -f "$work/m/"*
        # shellcheck disable=SC2086
        echo "memory: $f peak $(peak "$cli" -j 1 -f $f -o "$work/m" "$work/photo48.png") MiB"
      done
      # A JPEG source: its reader gives the file back as libjpeg reads past it.
      [ -e "$work/photo48.jpg" ] || "$cli" -j 1 -f jpeg -q 10 -o "$work" "$work/photo48.png" >/dev/null
      rm -f "$work/m/"*
      echo "memory: jpeg source of $(($(stat -c %s "$work/photo48.jpg") / 1048576)) MiB to ppm peak $(peak "$cli" -j 1 -f ppm -o "$work/m" "$work/photo48.jpg") MiB"
      ;;
    huge)
      mkdir -p "$work/h"
      if [ ! -e "$work/h/huge1.png" ]; then
        # One colour, as a QOI of runs, then to PNG: about 1.2 MB on disk.
        python3 - "$work/h/huge1.qoi" <<'PY'
import struct, sys
w = h = 20000
full, rest = divmod(w * h - 1, 62)
body = bytes([0xFE, 40, 90, 160]) + bytes([0xFD]) * full + (bytes([0xC0 | (rest - 1)]) if rest else b"")
open(sys.argv[1], "wb").write(b"qoif" + struct.pack(">II", w, h) + bytes([3, 0]) + body + bytes(7) + b"\x01")
PY
        "$cli" -j 1 -f png -o "$work/h" "$work/h/huge1.qoi" >/dev/null
        rm "$work/h/huge1.qoi"
        for i in 2 3 4; do cp "$work/h/huge1.png" "$work/h/huge$i.png"; done
      fi
      ls -l "$work/h/"*.png
      mkdir -p "$work/h/out"
      rm -f "$work/h/out/"*
      /usr/bin/time -f '%e s, peak %M KiB' prlimit --as=$((4 << 30)) -- \
        "$cli" -j 4 -f ppm -o "$work/h/out" "$work/h/"huge*.png || true
      rm -f "$work/h/out/"*
      ;;
    *) echo "big_batches: unknown part $part" >&2; exit 2 ;;
  esac
done
