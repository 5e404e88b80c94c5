#!/usr/bin/env bash
# Installs what is missing, configures and builds. Extra arguments go to CMake's
# configure step. BUILD_DIR chooses the build folder (default: build);
# BUILD_TARGETS, when set, builds only those targets (space-separated).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

"$ROOT/scripts/bootstrap.sh"
GENERATOR=()
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]] && command -v ninja >/dev/null; then GENERATOR=(-G Ninja); fi
cmake -S "$ROOT" -B "$BUILD_DIR" "${GENERATOR[@]}" "$@" >/dev/null
TARGETS=()
if [[ -n "${BUILD_TARGETS:-}" ]]; then
  for target in $BUILD_TARGETS; do TARGETS+=(--target "$target"); done
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" "${TARGETS[@]}"
