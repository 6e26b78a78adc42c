#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DNERITH_BUILD_TESTS=OFF
BUILD_DIR=${BUILD_DIR:-build}
"$BUILD_DIR/cmd/nerith-edge-cli/nerith-edge" --help
