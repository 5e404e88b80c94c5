#!/usr/bin/env bash
# Installs, only when missing, every Debian package that the build, the tests,
# the benchmarks and the host tool need. Nothing comes from anywhere else.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  ffmpeg
  # tests/media/make_media.sh rewrites clip headers with perl (and Compress::Zlib).
  perl
  uuid-dev libcli11-dev nlohmann-json3-dev
  # bench/side_by_side.sh: python3 prints its table; FFMS2 is the peer reader
  # it compares against, linked by the benchmarks only, never by the module.
  python3 libffms2-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
