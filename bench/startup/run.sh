#!/usr/bin/env bash
# The start-up scheme registrations (every kind of every group, registered in
# every invocation) and the filling of the error index, timed in-process, as a share of a whole
# `nerith-edge --version` run measured in the same script.
#
#   bench/startup/run.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-build}
RUNS=${RUNS:-20}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target bench_startup nerith_edge -j "${JOBS:-2}" >/dev/null
bin=$(find "$BUILD_DIR/cmd" -type f -name nerith-edge -perm -u+x | head -1)
line=$("$BUILD_DIR/bench/startup/bench_startup")
echo "registrations: $line"
best=""
for _ in $(seq "$RUNS"); do
  s=$(date +%s%N)
  "$bin" --version >/dev/null
  e=$(date +%s%N)
  ms=$(awk -v a="$s" -v b="$e" 'BEGIN { printf "%.3f", (b - a) / 1e6 }')
  if [ -z "$best" ] || awk "BEGIN{exit !($ms < $best)}"; then best=$ms; fi
done
first=$(sed -n 's/.*first_ms=\([0-9.]*\).*/\1/p' <<<"$line")
awk -v f="$first" -v v="$best" 'BEGIN {
  printf "nerith-edge --version: %.3f ms (best of runs); registrations and error index: %.3f ms = %.1f%% of it\n", v, f, f * 100 / v }'
