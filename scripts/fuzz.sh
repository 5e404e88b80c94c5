#!/usr/bin/env bash
# Fuzzes the whole read path for SECONDS (default 3600) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer. The corpus stays in
# BUILD_DIR/fuzz-long, so runs in chunks continue one another. An input that
# crashes is kept in tests/fuzz/regressions/, where every test run replays it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_TO_RUN=${1:-3600}
BUILD_DIR=${BUILD_DIR:-$ROOT/build-sanitize}

"$ROOT/scripts/bootstrap.sh"
GENERATOR=()
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]] && command -v ninja >/dev/null; then GENERATOR=(-G Ninja); fi
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD_DIR" "${GENERATOR[@]}" -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON \
  -DVELMORA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target reader_fuzzer -j"$(nproc)"
bash "$ROOT/tests/media/make_media.sh" "$BUILD_DIR/media"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
bash "$ROOT/tests/fuzz/run_fuzzer.sh" run "$BUILD_DIR/tests/fuzz/reader_fuzzer" "$BUILD_DIR/media" \
  "$BUILD_DIR/fuzz-long" "$SECONDS_TO_RUN" "$ROOT/tests/fuzz/regressions"
