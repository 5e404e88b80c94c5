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

# --- reader clips ---
# ffprobe's view of a clip, for comparing the reader's answers.
probe() {
  [[ -s "$OUT/$1.json" ]] && return 0
  ffprobe -v error -of json -show_format -show_streams "$OUT/$1" >"$OUT/.tmp.$1.json"
  mv "$OUT/.tmp.$1.json" "$OUT/$1.json"
}
probe h264_bframes.mp4
probe mono_s16_48k.wav

# Three mono 16-bit tracks at 48 kHz in Matroska, 3 s; track j's sample k holds
# (k + 1000 j) mod 32768, so a channel swap or a skew of one sample shows.
make three_mono.mkv \
  -f lavfi -i "aevalsrc=exprs='mod(n\,32768)/32768':s=48000:d=3" \
  -f lavfi -i "aevalsrc=exprs='mod(n+1000\,32768)/32768':s=48000:d=3" \
  -f lavfi -i "aevalsrc=exprs='mod(n+2000\,32768)/32768':s=48000:d=3" \
  -map 0 -map 1 -map 2 -c:a pcm_s16le -metadata title="three mono" -f matroska
for j in 0 1 2; do make "three_mono.track$j.s16" -i "$OUT/three_mono.mkv" -map "0:a:$j" -f s16le; done
probe three_mono.mkv

# One stereo and one mono track: only the first is selected by default.
make stereo_mono.mkv \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -f lavfi -i "sine=frequency=880:sample_rate=48000:duration=2" \
  -filter_complex "[0:a]aformat=channel_layouts=stereo[st]" -map "[st]" -map 1 -c:a pcm_s16le -f matroska

# Video from 0 to 4 s and audio from 0.5 s to 3.5 s: the tracks share a common
# start of 0.5 s, and the audio ends before the video.
make av_offset.mov -f lavfi -i testsrc=size=160x120:rate=25:duration=4 \
  -itsoffset 0.5 -f lavfi -i "aevalsrc=exprs='mod(n\,32768)/32768':s=48000:d=3" \
  -map 0:v -map 1:a -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a pcm_s16le -f mov
probe av_offset.mov

# Two video streams (320x240 first, 160x120 second): only the first is the track.
make two_video.mkv -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
  -f lavfi -i testsrc=size=160x120:rate=25:duration=2 \
  -map 0 -map 1 -c:v libx264 -preset veryfast -pix_fmt yuv420p -f matroska

# AVI whose video codec tag names no known codec: the file must not open,
# although its audio would decode.
if [[ ! -s "$OUT/no_video_decoder.avi" ]]; then
  "${FF[@]}" -f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i "sine=d=2" \
    -c:v mpeg4 -c:a pcm_s16le -f avi "$OUT/.tmp.no_video_decoder.avi"
  perl -pi -e 's/FMP4/ZZZZ/g' "$OUT/.tmp.no_video_decoder.avi"
  mv "$OUT/.tmp.no_video_decoder.avi" "$OUT/no_video_decoder.avi"
fi

echo "$SUM" >"$STAMP"
