#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks that it holds
# the module, the tool, the headers and the package files under /usr, and
# depends on the FFmpeg libraries. Usage: package_test.sh BUILD_FOLDER
set -euo pipefail
BUILD=$1
WORK=$(mktemp -d /tmp/velmora-package-test-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
(cd "$BUILD" && cpack -G DEB -B "$WORK" >/dev/null)
deb=$(find "$WORK" -maxdepth 1 -name 'velmora-ffmpeg-reader_*.deb')
[[ -n "$deb" ]] || { echo "no package made"; exit 1; }
contents=$(dpkg-deb -c "$deb")
for wanted in ./usr/bin/velmora-reader ./usr/lib/velmora/VelmoraFFmpegReader.so ./usr/include/velmora/QXAPI/IReader.h \
  ./usr/include/velmora/Toolbox/KVUtils.h ./usr/lib/cmake/VelmoraReader/VelmoraReaderConfig.cmake \
  ./usr/lib/pkgconfig/velmora-reader.pc; do
  grep -q " $wanted\$" <<<"$contents" || { echo "the package lacks $wanted"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libavcodec <<<"$depends" || { echo "the package does not depend on libavcodec"; exit 1; }
echo "package $(basename "$deb") holds the module, the tool and the headers"
