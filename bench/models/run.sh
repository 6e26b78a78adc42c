#!/usr/bin/env bash
# Benchmark of the generated models: decode, validate and re-encode a
# synthetic 20 MB cluster record (100 templates of 20 packs with 10 KB values)
# and a synthetic list of 3000 virtual machines (the deepest tree of the
# models: instance template, domain, devices, volumes, affinity) against a
# plain nlohmann-json parse and dump of the same bytes; the same for two lists
# of 100,000 items with unique-items checks (identifiers, and events that differ
# only deep inside, the last two equal) and a list of 60,000 events whose times
# differ only below a millisecond (the last two equal), whose check must stay
# about linear (validate_ms against read_ms of the same run); and the compile time
# and object size that the generated code adds per 100 models and per 100
# operations (with the largest unit of each).
#
#   bench/models/run.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-build}
RUNS=${RUNS:-3}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target bench_models -j "${JOBS:-2}" >/dev/null
driver="$BUILD_DIR/bench/models/bench_models"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$driver" generate "$work/cluster.json"
"$driver" generate-vm "$work/vms.json"
"$driver" generate-uids "$work/uids.json"
"$driver" generate-events "$work/events.json"
"$driver" generate-times "$work/times.json"

best() {  # best total of $RUNS runs of one mode on one file; prints its line
  local mode=$1 file=$2 line best_line="" best_ms=""
  for _ in $(seq "$RUNS"); do
    line=$("$driver" "$mode" "$file")
    ms=$(sed -n 's/.*total_ms=\([0-9.]*\).*/\1/p' <<<"$line")
    if [ -z "$best_ms" ] || awk "BEGIN{exit !($ms < $best_ms)}"; then best_ms=$ms; best_line=$line; fi
  done
  echo "$best_line"
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
compare() {  # compare LABEL MODE FILE
  local ours floor
  echo "$1: $(du -k "$3" | cut -f1) KiB"
  ours=$(best "$2" "$3")
  last_ours=$ours
  floor=$(best nlohmann "$3")
  echo "$ours"
  echo "$floor"
  awk -v a="$(field total_ms "$ours")" -v b="$(field total_ms "$floor")" \
      -v m="$(field peak_kib "$ours")" -v n="$(field peak_kib "$floor")" -v l="$1" \
      'BEGIN { printf "%s: time ratio models/nlohmann: %.2f   peak memory ratio: %.2f\n", l, a / b, m / n }'
}
compare "cluster record" models "$work/cluster.json"
compare "virtual machine list" vm "$work/vms.json"
unique() {  # unique LABEL MODE FILE: as compare, and the check's time against the reading's
  compare "$1" "$2" "$3"
  awk -v c="$(field validate_ms "$last_ours")" -v r="$(field read_ms "$last_ours")" -v l="$1" \
      'BEGIN { printf "%s: unique-items check / reading time ratio: %.2f\n", l, c / r }'
}
unique "identifier list, 100,000 items" uids "$work/uids.json"
unique "event list, 100,000 items" events "$work/events.json"
unique "event list, 60,000 times apart below a millisecond" events "$work/times.json"

# Compile cost of the generated code: each generated source compiled alone
# with the flags the build gives it (-O1, see cmake/Nerith.cmake), per 100
# models and per 100 operations, with the largest unit. The cost is the CPU
# time (user + system) of each compiler run, so it means "seconds of one core"
# also on a busy machine; the units compile $JOBS at a time. The test-only
# catalogue and sweep tables are left out.
# When the build precompiles the common headers, the units start from that
# precompiled set as they do in the build (the set itself is built once).
PCH_FLAGS=""
pch=$(find "$BUILD_DIR" -path '*nerith_pch.dir/cmake_pch.hxx' 2>/dev/null | head -1)
if [ -n "$pch" ] && [ -f "$pch.gch" ]; then
  PCH_FLAGS="-DFMT_SHARED -pthread -include $pch"
  echo "units compile from the precompiled common headers ($(du -k "$pch.gch" | cut -f1) KiB, built once)"
fi
compile_one() {  # compile_one SRC OBJ TIMEFILE: the CPU seconds of one compile into TIMEFILE
  local TIMEFORMAT='%U %S'
  # shellcheck disable=SC2086
  { time ${CXX:-c++} -std=c++23 -O1 -g1 -DNDEBUG $PCH_FLAGS -I. -I"$BUILD_DIR/gen" -c "$1" -o "$2" 2>/dev/null; } 2>"$3.raw"
  awk '{print $1 + $2}' "$3.raw" >"$3"
}
export -f compile_one
export BUILD_DIR CXX PCH_FLAGS
compile_units() {  # compile_units LABEL COUNT UNIT_NAME FILES...
  local label=$1 count=$2 unit=$3 i=0 src
  shift 3
  local list="$work/$label.units"
  : >"$list"
  for src in "$@"; do
    i=$((i + 1))
    printf '%s\t%s\n' "$src" "$work/$label.$i" >>"$list"
  done
  tr '\n' '\0' <"$list" | xargs -0 -P "${JOBS:-2}" -I{} bash -c \
    'IFS=$(printf "\t") read -r src base <<<"$1"; compile_one "$src" "$base.o" "$base.t"' _ {}
  local total_s=0 total_obj=0 largest="" largest_s=0 t base
  while IFS=$'\t' read -r src base; do
    t=$(cat "$base.t")
    total_s=$(awk -v a="$total_s" -v b="$t" 'BEGIN{print a + b}')
    if awk -v a="$t" -v l="$largest_s" 'BEGIN{exit !(a > l)}'; then
      largest_s=$t
      largest=${src#"$BUILD_DIR/gen/"}
    fi
    total_obj=$((total_obj + $(size -B "$base.o" | awk 'NR == 2 {print $1 + $2 + $3}')))
  done <"$list"
  awk -v t="$total_s" -v n="$count" -v o="$total_obj" -v l="$label" -v u="$unit" \
      -v big="$largest" -v bs="$largest_s" 'BEGIN {
    printf "generated %s: %d %s, %.1f s compile (CPU of one core), %.1f s and %.0f KiB code+data per 100 %s; largest unit %s %.1f s\n",
           l, n, u, t, t * 100 / n, o / 1024 * 100 / n, u, big, bs }'
}
gen="$BUILD_DIR/gen/ostapi/models"
models=$(grep -c '^  - name:' ostapi/models/*.yaml | awk -F: '{s += $2} END {print s}')
model_units=()
for src in "$gen"/*.cc; do
  [ "$(basename "$src")" = catalog.cc ] || model_units+=("$src")
done
compile_units code "$models" models "${model_units[@]}"

# Operations: every client package's units (one per description file, the
# client's own unit included); the count is of the generated parameter records,
# so operations expanded from templates count too.
op_units=()
ops=0
for dir in "$BUILD_DIR"/gen/ostapi/*/client/v1; do
  for src in "$dir"/*.cc; do
    case "$(basename "$src")" in sweep.cc | *_sweep.cc) ;; *) op_units+=("$src") ;; esac
  done
  ops=$((ops + $(cat "$dir"/*.h | grep -c ' : transport::ClientRequestWriter {')))
done
compile_units operations "$ops" operations "${op_units[@]}"
