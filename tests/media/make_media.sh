#!/usr/bin/env bash
# Generates the test media into the folder given as the only argument, with
# the ffmpeg command-line program. Clips are short, every video frame is
# distinct and audio is such that any sample offset shows (see README.md).
# Existing clips are kept unless this script changed since they were made.
set -euo pipefail

OUT=${1:?usage: make_media.sh OUTPUT_FOLDER}
mkdir -p "$OUT"
STAMP="$OUT/.script.md5"
SUM=$(md5sum "$0" | cut -d' ' -f1)
if [[ -f "$STAMP" && "$(cat "$STAMP")" != "$SUM" ]]; then
  find "$OUT" -maxdepth 1 -type f ! -name '.script.md5' -delete
fi

FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# make NAME FFMPEG-ARGUMENTS... : writes $OUT/NAME unless it exists.
make() {
  local name=$1
  shift
  [[ -s "$OUT/$name" ]] && return 0
  local tmp="$OUT/.tmp.$name"
  "${FF[@]}" "$@" "$tmp"
  mv "$tmp" "$OUT/$name"
}

# H.264 with B-frames in MP4, 25 fps, 10 s, key frame every 2 s; testsrc
# draws a frame counter, so every picture differs.
make h264_bframes.mp4 -f lavfi -i testsrc=size=320x240:rate=25:duration=10 \
  -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p \
  -movflags +faststart -f mp4

# Audio-only WAV, 48 kHz mono 16-bit; sample k holds k mod 32768.
make mono_s16_48k.wav -f lavfi -i "aevalsrc=exprs='mod(n\,32768)/32768':s=48000:d=5" \
  -c:a pcm_s16le -f wav

echo "$SUM" >"$STAMP"
