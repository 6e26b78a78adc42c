#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer into
# ./build-san (or $BUILD_DIR) and runs the tests there. Everything compiles
# at -O1 there; any finding fails its test.
#
#   scripts/sanitize.sh [cmake arguments]
#
# TARGETS (blank-separated test programs) builds and runs only those; TESTS
# (a ctest pattern) runs only the matching tests of a whole build. With
# SUBSET=ci, TARGETS is the bounded part that .ci/run affords: the
# hand-written platform libraries, the file-system, store, chart, image-tool
# and rolling-log units and their tests, none of which stands on generated code.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-san}
if [ "${SUBSET:-}" = ci ]; then
  ci_targets=(tests_cmd_image_tool tests_kelvo_pkg_variables tests_pkg_fs tests_pkg_service_handler_helm
    tests_pkg_store tests_platform_cli tests_platform_encoding tests_platform_hash tests_platform_http
    tests_platform_io tests_platform_json tests_platform_logging tests_platform_net tests_platform_oci
    tests_platform_osfile tests_platform_rolling tests_platform_schema tests_platform_term tests_platform_text
    tests_platform_yaml tests_tools_apigen_op_templates)
  TARGETS=${TARGETS:-${ci_targets[*]}}
fi
bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNERITH_SANITIZE=ON "$@" >/dev/null
if [ -n "${TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$BUILD_DIR" -j "$JOBS" --target $TARGETS
else
  cmake --build "$BUILD_DIR" -j "$JOBS"
fi
# Findings end the process with a failure; leaks count as findings.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD_DIR"
if [ -n "${TARGETS:-}" ]; then
  # Each program runs in its own build folder, as ctest runs it; a few at once.
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"' EXIT
  # shellcheck disable=SC2086
  printf '%s\n' $TARGETS | xargs -P "$JOBS" -I{} sh -c '
    exe=$(find tests -type f -name "$1" -perm -u+x | head -n 1)
    if [ -z "$exe" ]; then echo "no test program $1" >"$2/$1.failed"; exit 0; fi
    if (cd "$(dirname "$exe")" && "./$1" --gtest_brief=1) >"$2/$1.log" 2>&1; then
      echo "passed: $1"
    else
      mv "$2/$1.log" "$2/$1.failed"; echo "FAILED: $1"
    fi' _ {} "$logs"
  failed=0
  for f in "$logs"/*.failed; do
    [ -e "$f" ] || continue
    failed=$((failed + 1))
    echo "=== $(basename "$f" .failed)"; cat "$f"
  done
  # shellcheck disable=SC2086
  echo "sanitized: $(($(printf '%s\n' $TARGETS | wc -l) - failed)) passed, $failed failed"
  exit $((failed > 0))
fi
ctest --output-on-failure -j "$JOBS" ${TESTS:+-R "$TESTS"}
