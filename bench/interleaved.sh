#!/usr/bin/env bash
# Two commands in turns (ours, peer, ours, peer, ...), so that the load of a
# shared machine falls on both alike; prints the medians of wall time and of
# CPU time (perf stat's task-clock of the whole process tree).
#
#   bench/interleaved.sh ROUNDS "cleanup" "our command" "peer command"
#
# The cleanup runs before every command, untimed. Pin both commands to one
# core (taskset -c N) to compare one core with one core.
set -euo pipefail
rounds=$1 cleanup=$2 ours=$3 peer=$4
command -v perf >/dev/null || { echo "interleaved: perf missing" >&2; exit 1; }
stat=$(mktemp)
trap 'rm -f "$stat"' EXIT
declare -A wall cpu
one() {  # side, command
  bash -c "$cleanup"
  local start end
  start=$(date +%s%N)
  perf stat -x, -e task-clock -o "$stat" bash -c "$2" >/dev/null 2>&1
  end=$(date +%s%N)
  wall[$1]+="$(((end - start) / 1000000)) "
  cpu[$1]+="$(grep task-clock "$stat" | cut -d, -f1) "
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for _ in $(seq "$rounds"); do
  one ours "$ours"
  one peer "$peer"
done
for side in ours peer; do
  # shellcheck disable=SC2086
  printf '%-4s  wall %8s ms  cpu %9s ms\n' "$side" "$(median ${wall[$side]})" "$(median ${cpu[$side]})"
done
# shellcheck disable=SC2086
awk -v a="$(median ${cpu[ours]})" -v b="$(median ${cpu[peer]})" 'BEGIN {printf "cpu ratio %.3f\n", a / b}'
