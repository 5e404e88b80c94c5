#!/usr/bin/env bash
# Fuzzes the whole read path for SECONDS (default 3600) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer. An input that crashes is
# kept in tests/fuzz/regressions/, where every test run replays it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_TO_RUN=${1:-3600}
export BUILD_DIR=${BUILD_DIR:-$ROOT/build-sanitize}
CC=clang CXX=clang++ "$ROOT/scripts/build.sh" -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON -DVELMORA_BUILD_BENCHMARKS=OFF
bash "$ROOT/tests/media/make_media.sh" "$BUILD_DIR/media"
bash "$ROOT/tests/fuzz/run_fuzzer.sh" run "$BUILD_DIR/tests/fuzz/reader_fuzzer" "$BUILD_DIR/media" \
  "$BUILD_DIR/fuzz-long" "$SECONDS_TO_RUN" "$ROOT/tests/fuzz/regressions"
