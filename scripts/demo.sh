#!/usr/bin/env bash
# Installs what the build needs, builds the tool and the local platform server,
# and runs the tool's main job offline: a real content build from two cluster
# profiles served by local peers on 127.0.0.1 (see scripts/demo-build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target nerith_edge nerith-platform-server
BUILD_DIR=$BUILD_DIR bash scripts/demo-build.sh
