#!/usr/bin/env bash
# JPEG into JPEG XL keeping the JPEG (its coefficients and markers):
# rastello-convert -f jxl beside cjxl --lossless_jpeg=1 on the same batch,
# both pinned to one core, in turns. Prints the median and spread of each
# batch's time, the summed sizes, and whether every file restores to its
# JPEG byte for byte (djxl) and equals cjxl's.
#
#   bench/jxl_jpeg_compare.sh
#
# RASTELLO_CLI, WORK, CORE, COUNT, SIZE, RUNS override the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$(realpath "${RASTELLO_CLI:-build/bin/rastello-convert}")
work=${WORK:-$(mktemp -d)}
core=${CORE:-3}
count=${COUNT:-6}
size=${SIZE:-"3000 2000"}
runs=${RUNS:-7}
for tool in "$cli" hyperfine cjxl djxl convert taskset python3; do
  command -v "$tool" >/dev/null || { echo "jxl_jpeg_compare: $tool missing" >&2; exit 1; }
done

mkdir -p "$work/jpegs"
read -r w h <<<"$size"
# Baseline 4:2:0, progressive, 4:4:4 and grey in turn, from plasma fractals.
for i in $(seq 1 "$count"); do
  case $((i % 4)) in
    0) extra=(-interlace JPEG) ;;
    1) extra=() ;;
    2) extra=(-sampling-factor 1x1) ;;
    3) extra=(-colorspace Gray) ;;
  esac
  convert -size $((w + i))x$((h + i)) -seed "$i" plasma:fractal -blur 0x1 "${extra[@]}" -quality 90 \
    "$work/jpegs/p$i.jpg"
done
jpegs=("$work"/jpegs/*.jpg)
one=(taskset -c "$core")
printf 'set -e\nfor f in %s; do "%s" --lossless_jpeg=1 "$f" "%s/cjxl/$(basename "$f" .jpg).jxl" 2>/dev/null; done\n' \
  "${jpegs[*]}" "$(command -v cjxl)" "$work" >"$work/peer.sh"
chmod +x "$work/peer.sh"
mkdir -p "$work/ours" "$work/cjxl"

hyperfine --style basic --runs "$runs" --warmup 1 --export-json "$work/times.json" \
  -n ours "${one[*]} $cli -f jxl -j 1 --no-progress -o $work/ours ${jpegs[*]}" \
  -n cjxl "${one[*]} $work/peer.sh" >/dev/null 2>&1

python3 - "$work/times.json" <<'EOF'
import json, statistics, sys
results = {r["command"]: sorted(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
for name, times in results.items():
    print(f"{name}: median {statistics.median(times):.3f} s (min {times[0]:.3f}, max {times[-1]:.3f})")
print(f"ratio ours / cjxl: {statistics.median(results['ours']) / statistics.median(results['cjxl']):.3f}")
EOF
bytes() { du -cb "$@" | tail -1 | cut -f1; }
# The runs after the first write "_conv" names beside the first run's files.
names=()
for f in "${jpegs[@]}"; do names+=("$(basename "$f" .jpg).jxl"); done
echo "bytes: jpeg $(bytes "${jpegs[@]}"), ours $(cd "$work/ours" && bytes "${names[@]}"), cjxl $(cd "$work/cjxl" && bytes "${names[@]}")"
same=0 restored=0
for f in "${jpegs[@]}"; do
  b=$(basename "$f" .jpg)
  cmp -s "$work/ours/$b.jxl" "$work/cjxl/$b.jxl" && same=$((same + 1))
  djxl "$work/ours/$b.jxl" "$work/back.jpg" >/dev/null 2>&1 && cmp -s "$f" "$work/back.jpg" && restored=$((restored + 1))
done
echo "same bytes as cjxl: $same / ${#jpegs[@]}; restored byte for byte: $restored / ${#jpegs[@]}"
