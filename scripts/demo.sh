#!/usr/bin/env bash
# Builds the module and the host tool, then runs the tool: it lists the
# readers the module offers.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
export BUILD_DIR

"$ROOT/scripts/build.sh"
"$BUILD_DIR/bin/velmora-reader" readers
