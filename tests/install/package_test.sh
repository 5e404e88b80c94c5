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

# Documentation and the copyright file under the package's name.
for wanted in ./usr/share/doc/velmora-ffmpeg-reader/copyright ./usr/share/doc/velmora-ffmpeg-reader/README.md; do
  grep -q " $wanted\$" <<<"$contents" || { echo "the package lacks $wanted"; exit 1; }
done
if grep -q "/usr/share/doc/VelmoraFFmpegReader" <<<"$contents"; then echo "documentation under the project's name"; exit 1; fi

# Stripped binaries that still run; their symbols in the -dbgsym package,
# under the binaries' build IDs.
dpkg-deb -x "$deb" "$WORK/root"
dbgsym=$(find "$WORK" -maxdepth 1 -name 'velmora-ffmpeg-reader-dbgsym_*.ddeb')
[[ -n "$dbgsym" ]] || { echo "no -dbgsym package made"; exit 1; }
debug=$(dpkg-deb -c "$dbgsym")
for binary in usr/bin/velmora-reader usr/lib/velmora/VelmoraFFmpegReader.so; do
  if readelf -S "$WORK/root/$binary" | grep -qE '\.symtab|\.debug_info'; then echo "$binary is not stripped"; exit 1; fi
  id=$(readelf -n "$WORK/root/$binary" | sed -n 's/.*Build ID: *//p')
  [[ -n "$id" ]] || { echo "$binary has no build ID"; exit 1; }
  grep -q "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug\$" <<<"$debug" || { echo "no symbols for $binary"; exit 1; }
done
"$WORK/root/usr/bin/velmora-reader" readers | grep -q "FFmpeg Reader" || { echo "the packaged tool does not run"; exit 1; }
# A host that calls the utility library, built with the package's pkg-config
# file alone (unpacked here, so the module is not on the loader's path
# either), links and runs.
export PKG_CONFIG_PATH=$WORK/root/usr/lib/pkgconfig
printf '#include "Toolbox/KVUtils.h"\nint main() { return CalcFrameSize(kColorFormatYUV420P, 64, 48, 0, false) == 4608 ? 0 : 1; }\n' \
  >"$WORK/host.cpp"
# shellcheck disable=SC2046
c++ -std=c++17 $(pkg-config --cflags velmora-reader) "$WORK/host.cpp" -o "$WORK/host" $(pkg-config --libs velmora-reader)
env -u LD_LIBRARY_PATH "$WORK/host" || { echo "a host built with the package's pkg-config file does not run"; exit 1; }
size=$(dpkg-deb -f "$deb" Installed-Size)
echo "package $(basename "$deb") holds the module, the tool and the headers, stripped: $size KiB installed"
