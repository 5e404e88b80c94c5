#!/usr/bin/env bash
# Builds everything and runs every test; exits non-zero when anything fails.
# Extra arguments go to CMake's configure step (see .ci/run).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
export BUILD_DIR

"$ROOT/scripts/build.sh" "$@"
ctest --test-dir "$BUILD_DIR" -j"$(nproc)" --output-on-failure
