#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds a host outside the
# source tree against it with CMake and with pkg-config, and reads a frame
# through the installed module; the frame must be the one the ffmpeg program
# decodes. Usage: install_test.sh BUILD_FOLDER HOST_SOURCE CLIP FRAMEMD5
set -euo pipefail
BUILD=$1 HOST=$2 CLIP=$3 ORACLE=$4
WORK=$(mktemp -d /tmp/velmora-install-test-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
trap 'echo "install_test.sh: failed at line $LINENO: $BASH_COMMAND"' ERR
PREFIX=$WORK/prefix

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
for wanted in bin/velmora-reader include/velmora/QXAPI/IReader.h include/velmora/Common/VelmoraArray.h \
  include/velmora/Toolbox/KVUtils.h; do
  [[ -f "$PREFIX/$wanted" ]] || { echo "not installed: $wanted"; exit 1; }
done

# CMake: find_package(VelmoraReader) from a folder that knows nothing of the source tree.
cp -r "$HOST" "$WORK/host-source"
cmake -S "$WORK/host-source" -B "$WORK/host-build" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/host-build" >/dev/null
"$WORK/host-build/minimal-host" "$CLIP" "$WORK/frame.yuv"
expected=$(awk -F', *' '!/^#/ { print $6; exit }' "$ORACLE")
actual=$(md5sum "$WORK/frame.yuv" | cut -d' ' -f1)
[[ "$actual" == "$expected" ]] || { echo "frame 0 is $actual, the ffmpeg program decodes $expected"; exit 1; }

# pkg-config: the headers compile and the module variable names the installed module.
export PKG_CONFIG_PATH=$(dirname "$(find "$PREFIX" -name velmora-reader.pc)")
module=$(pkg-config --variable=module velmora-reader)
[[ -f "$module" && "$(realpath "$module")" == "$(realpath "$PREFIX"/lib*/velmora/VelmoraFFmpegReader.so)" ]] ||
  { echo "pkg-config names the module $module"; exit 1; }
printf '#include "QXAPI/IReader.h"\n#include "Toolbox/KVUtils.h"\nint main() { return 0; }\n' >"$WORK/pc.cpp"
# shellcheck disable=SC2046
c++ -std=c++17 $(pkg-config --cflags velmora-reader) "$WORK/pc.cpp" -o "$WORK/pc" $(pkg-config --libs velmora-reader)

# The installed tool finds the installed module by itself.
readers=$("$PREFIX/bin/velmora-reader" readers)
grep -q "FFmpeg Reader" <<<"$readers"
echo "installed SDK: host built and read frame 0 exactly"
