#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer into
# ./build-san (or $BUILD_DIR) and runs the tests there: all of them, or those
# whose names match the ctest pattern $TESTS. Extra arguments go to cmake.
# Generated code compiles at -O1 as in every build; any finding fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-san}
bash scripts/install-deps.sh
bash scripts/build.sh -DNERITH_SANITIZE=ON "$@"
# Findings end the process with a failure; leaks count as findings.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD_DIR"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" ${TESTS:+-R "$TESTS"}
