#!/usr/bin/env bash
# Builds one fuzz driver with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a given time.
#
#   scripts/fuzz.sh <target> <seconds> [libFuzzer flags...]
#   scripts/fuzz.sh list
#
# Targets: yaml, json, tar, openssh_key, oci_manifest, models, kinds, ipam,
# template_format, plural, message_bundle, upload_address, url_mask (drivers in fuzz/, seed corpora in
# fuzz/corpus/<target>). The growing corpus is kept in
# $FUZZ_DIR/corpus/<target> and anything found in $FUZZ_DIR/crashes/<target>
# (FUZZ_DIR defaults to build-fuzz). Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."

TARGETS="yaml json tar openssh_key oci_manifest models kinds ipam template_format plural message_bundle upload_address url_mask"
if [[ ${1:-} == list ]]; then
  echo "$TARGETS"
  exit 0
fi
if [[ $# -lt 2 ]]; then
  echo "usage: $0 <target> <seconds> [libFuzzer flags...]   (targets: $TARGETS)" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
if [[ " $TARGETS " != *" $target "* ]]; then
  echo "unknown fuzz target \"$target\" (targets: $TARGETS)" >&2
  exit 2
fi

CLANG=${CLANG:-clang-14}
CLANGXX=${CLANGXX:-clang++-14}
if ! command -v "$CLANGXX" >/dev/null || ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    "$CLANGXX" -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
  echo "fuzzing needs clang and libFuzzer; install them with:" >&2
  echo "  apt-get install -y clang-14 libfuzzer-14-dev libclang-rt-14-dev" >&2
  exit 2
fi

FUZZ_DIR=${FUZZ_DIR:-build-fuzz}
JOBS=${JOBS:-2}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# clang 14 cannot compile the C++23 library's <expected>: fuzz/compat stands in.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags+=" -isystem $PWD/fuzz/compat"
cmake -S . -B "$FUZZ_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNERITH_BUILD_TESTS=OFF -DNERITH_FUZZ=ON \
  -DCMAKE_C_COMPILER="$CLANG" -DCMAKE_CXX_COMPILER="$CLANGXX" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  "${launcher[@]}" >/dev/null
cmake --build "$FUZZ_DIR" -j "$JOBS" --target "fuzz_$target"

corpus="$FUZZ_DIR/corpus/$target"
crashes="$FUZZ_DIR/crashes/$target"
mkdir -p "$corpus" "$crashes"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$FUZZ_DIR/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$crashes/" "$@" "$corpus" "fuzz/corpus/$target"
