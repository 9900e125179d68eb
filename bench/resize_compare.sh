#!/usr/bin/env bash
# Our Lanczos-3 resize beside `vips resize --kernel lanczos3` on photographs:
# PSNR of each against an exact double-precision Lanczos-3 of the same
# resize (bench_resize --reference), and the time on one core.
#
#   make bench && bench/resize_compare.sh [PHOTO...]
#
# Without arguments it takes the photographs of Debian's mate-backgrounds
# when they are installed. BENCH and WORK override the benchmark program
# and the scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${BENCH:-build-bench/bench/bench_resize}
work=${WORK:-$(mktemp -d)}
for tool in "$bench" vips vipsheader hyperfine; do
  command -v "$tool" >/dev/null || { echo "resize_compare: $tool missing (make bench)" >&2; exit 1; }
done
photos=("$@")
if [ ${#photos[@]} -eq 0 ]; then
  for p in /usr/share/backgrounds/mate/nature/{Dune,Blinds,RainDrops}.jpg \
           /usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg; do
    [ -f "$p" ] && photos+=("$p")
  done
fi
[ ${#photos[@]} -gt 0 ] || { echo "resize_compare: no photographs given" >&2; exit 1; }

factors=(0.5 0.333333333333 0.37 0.125)
printf '%-28s %-7s %-11s %9s %9s %7s\n' photo factor size "ours dB" "vips dB" "diff"
for photo in "${photos[@]}"; do
  name=$(basename "$photo" .jpg)
  vips copy "$photo" "$work/$name.ppm"
  vips copy "$photo" "$work/$name.v"
  for f in "${factors[@]}"; do
    vips resize "$work/$name.ppm" "$work/vips.ppm" "$f" --kernel lanczos3
    w=$(vipsheader -f width "$work/vips.ppm")
    h=$(vipsheader -f height "$work/vips.ppm")
    "$bench" --reference "$work/$name.ppm" "$w" "$h" "$work/ref.ppm"
    "$bench" --ours "$work/$name.ppm" "$w" "$h" "$work/ours.ppm"
    ours=$("$bench" --psnr "$work/ref.ppm" "$work/ours.ppm")
    theirs=$("$bench" --psnr "$work/ref.ppm" "$work/vips.ppm")
    printf '%-28s %-7s %-11s %9s %9s %7.2f\n' "$name" "$f" "${w}x$h" "$ours" "$theirs" \
      "$(echo "$ours - $theirs" | bc -l)"
  done
done

# Time on one core: vips from its own uncompressed format (memory-mapped, so
# loading costs next to nothing) minus a plain copy of the same file,
# against our resize alone (Google Benchmark). Interleaved rounds (vips,
# ours, vips, ours, ...) pinned to one core (CORE), so that the load of a
# shared machine falls on both alike; the medians over ROUNDS rounds.
photo=${photos[-1]}
name=$(basename "$photo" .jpg)
core=${CORE:-2}
rounds=${ROUNDS:-5}
args=(1/2 1/3 37/100 1/8)
echo "== time on one core, $name ($(vipsheader -f width "$work/$name.v")x$(vipsheader -f height "$work/$name.v")), $rounds interleaved rounds on core $core"
export VIPS_CONCURRENCY=1
: >"$work/times"
for round in $(seq "$rounds"); do
  for i in "${!factors[@]}"; do
    f=${factors[$i]}
    taskset -c "$core" hyperfine -N -w 1 -r 5 --export-json "$work/h.json" \
      "vips copy $work/$name.v $work/copy.v" \
      "vips resize $work/$name.v $work/out.v $f --kernel lanczos3" >/dev/null 2>&1
    python3 - "$work/h.json" "$f" >>"$work/times" <<'PY'
import json, sys
copy, resize = (x["median"] * 1000 for x in json.load(open(sys.argv[1]))["results"])
print("vips", sys.argv[2], resize - copy)
PY
    PHOTO="$work/$name.ppm" taskset -c "$core" "$bench" --benchmark_filter="Resize/${args[$i]}/" \
      --benchmark_repetitions=3 --benchmark_format=json 2>/dev/null >"$work/b.json"
    python3 - "$work/b.json" "$f" >>"$work/times" <<'PY'
import json, statistics, sys
runs = [b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
print("ours", sys.argv[2], statistics.median(runs))
PY
  done
done
python3 - "$work/times" "${factors[@]}" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
for f in sys.argv[2:]:
    med = {who: statistics.median(float(t) for w, g, t in rows if w == who and g == f) for who in ("ours", "vips")}
    print(f"factor {f}: ours {med['ours']:.1f} ms, vips {med['vips']:.1f} ms beyond a copy, ratio {med['ours'] / med['vips']:.2f}")
PY
