#!/usr/bin/env bash
# Builds the module and the host tool (nothing else), then lets the tool show
# what the reader sees in the demo clip (made once by ffmpeg in the user's
# cache folder) and draw the clip's contact sheet.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
export BUILD_DIR

# The tool depends on the module, so this builds both.
BUILD_TARGETS="velmora-reader" "$ROOT/scripts/build.sh"
TOOL="$BUILD_DIR/bin/velmora-reader"
"$TOOL" probe
"$TOOL" thumbs -o "$BUILD_DIR/demo-sheet.png" --force
echo "contact sheet: $BUILD_DIR/demo-sheet.png"
