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
expected=$(awk -F', *' '!/^#/ { print $6; exit }' "$ORACLE")
# The host reads frame 0 exactly, without help from LD_LIBRARY_PATH.
read_frame() {
  env -u LD_LIBRARY_PATH "$1" "$CLIP" "$WORK/frame.yuv"
  local actual
  actual=$(md5sum "$WORK/frame.yuv" | cut -d' ' -f1)
  [[ "$actual" == "$expected" ]] || { echo "$1: frame 0 is $actual, the ffmpeg program decodes $expected"; exit 1; }
}
read_frame "$WORK/host-build/minimal-host"
# Installed, the host keeps no run path of its build tree.
cmake --install "$WORK/host-build" --prefix "$WORK/host-prefix" >/dev/null
read_frame "$WORK/host-prefix/bin/minimal-host"

# pkg-config: the headers compile and the module variable names the installed module.
export PKG_CONFIG_PATH=$(dirname "$(find "$PREFIX" -name velmora-reader.pc)")
module=$(pkg-config --variable=module velmora-reader)
[[ -f "$module" && "$(realpath "$module")" == "$(realpath "$PREFIX"/lib*/velmora/VelmoraFFmpegReader.so)" ]] ||
  { echo "pkg-config names the module $module"; exit 1; }
# The same host, built with pkg-config alone, links the utility library and runs.
# shellcheck disable=SC2046
c++ -std=c++17 $(pkg-config --cflags velmora-reader) -DMODULE_PATH="\"$module\"" "$WORK/host-source/main.cpp" \
  -o "$WORK/pc-host" $(pkg-config --libs velmora-reader)
read_frame "$WORK/pc-host"

# The installed tool finds the installed module by itself.
readers=$("$PREFIX/bin/velmora-reader" readers)
grep -q "FFmpeg Reader" <<<"$readers"
echo "installed SDK: host built and read frame 0 exactly"
