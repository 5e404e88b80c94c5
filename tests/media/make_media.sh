#!/usr/bin/env bash
# Generates the test media into the folder given as the only argument, with
# the ffmpeg command-line program. Clips are short, every video frame is
# distinct and audio is such that any sample offset shows (see README.md).
# Existing clips are kept unless this script changed since they were made.
set -euo pipefail

OUT=${1:?usage: make_media.sh OUTPUT_FOLDER}
mkdir -p "$OUT"
# Absolute, so that lists of files handed to the concat demuxer name them.
OUT=$(cd "$OUT" && pwd)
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
  ffprobe -v error -of json -show_format -show_streams -show_programs "$OUT/$1" >"$OUT/.tmp.$1.json"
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

# --- bad input ---
# Damaged and hostile files, each derived deterministically from a good clip.
# derive NAME SOURCE COMMAND...: copies SOURCE, then runs COMMAND on the copy.
derive() {
  local name=$1 source=$2
  shift 2
  [[ -s "$OUT/$name" ]] && return 0
  cp "$OUT/$source" "$OUT/.tmp.$name"
  "$@" "$OUT/.tmp.$name"
  mv "$OUT/.tmp.$name" "$OUT/$name"
}
truncate_to() { # PERCENT FILE
  local size
  size=$(stat -c %s "$2")
  truncate -s $((size * $1 / 100)) "$2"
}
zero_bytes() { # OFFSET COUNT FILE
  dd if=/dev/zero of="$3" bs=1 seek="$1" count="$2" conv=notrunc status=none
}
for percent in 1 10 50 90; do
  derive "truncated_$percent.mp4" h264_bframes.mp4 truncate_to "$percent"
done
derive damaged_header.mp4 h264_bframes.mp4 zero_bytes 0 64
derive zero_channels.wav mono_s16_48k.wav zero_bytes 22 2
derive zero_sample_rate.wav mono_s16_48k.wav zero_bytes 24 4
make random_bytes.bin -f lavfi -i "anoisesrc=d=1:c=white:seed=42:sample_rate=16000" -f u8
[[ -s "$OUT/text_file.txt" ]] || printf 'This is a text file, not media.\n' >"$OUT/text_file.txt"
[[ -e "$OUT/zero_bytes.mp4" ]] || : >"$OUT/zero_bytes.mp4"
if [[ ! -s "$OUT/absurd_dimensions.y4m" ]]; then
  "${FF[@]}" -f lavfi -i testsrc=size=64x48:rate=25:duration=1 -pix_fmt yuv420p -f yuv4mpegpipe \
    "$OUT/.tmp.absurd_dimensions.y4m"
  sed -i '1s/W64 H48/W1000000 H1000000/' "$OUT/.tmp.absurd_dimensions.y4m"
  mv "$OUT/.tmp.absurd_dimensions.y4m" "$OUT/absurd_dimensions.y4m"
fi

# --- audio clips ---
# Sample k of channel c holds (k + offset) mod 32768, so a sample offset shows
# as a wrong value. Each clip comes with its oracle: the ffmpeg program's full
# decode of the audio stream to raw interleaved PCM in the delivered format,
# named CLIP.sINDEX.FORMAT (INDEX is the stream's index in the file).
AUDIO_STEREO="aevalsrc=exprs='mod(n\,32768)/32768|mod(n+16384\,32768)/32768'"
audio_mono() { # OFFSET RATE SECONDS
  echo "aevalsrc=exprs='mod(n+$1\,32768)/32768':s=$2:d=$3"
}
# eight_mono_tracks SECONDS: sets `inputs` and `maps` to eight mono 48 kHz
# ramps (track j's sample k holds (k + 4000 j) mod 32768) as inputs 1 to 8,
# after a video input 0.
eight_mono_tracks() {
  inputs=() maps=(-map 0:v)
  for j in 0 1 2 3 4 5 6 7; do
    inputs+=(-f lavfi -i "$(audio_mono $((4000 * j)) 48000 "$1")")
    maps+=(-map "$((j + 1)):a")
  done
}
reference() { # CLIP STREAM FORMAT
  make "$1.s$2.$3" -i "$OUT/$1" -map "0:$2" -f "$3"
}
make audio_s16_44k.wav -f lavfi -i "$AUDIO_STEREO:s=44100:d=6" -c:a pcm_s16le -f wav
reference audio_s16_44k.wav 0 s16le
make audio_mp3_44k.mp3 -f lavfi -i "$AUDIO_STEREO:s=44100:d=6" -c:a libmp3lame -b:a 128k -f mp3
reference audio_mp3_44k.mp3 0 f32le
make audio_aac_48k.m4a -f lavfi -i "$AUDIO_STEREO:s=48000:d=6" -c:a aac -b:a 128k -aac_pns 0 -f ipod
reference audio_aac_48k.m4a 0 f32le
make audio_flac_44k.flac -f lavfi -i "$AUDIO_STEREO:s=44100:d=6" -c:a flac -sample_fmt s16 -f flac
reference audio_flac_44k.flac 0 s16le
make audio_opus_48k.webm -f lavfi -i "$AUDIO_STEREO:s=48000:d=6" -c:a libopus -b:a 96k \
  -metadata:s:a:0 language=ger -f webm
reference audio_opus_48k.webm 0 f32le
make audio_vorbis_48k.webm -f lavfi -i "$AUDIO_STEREO:s=48000:d=6" -c:a libvorbis -q:a 4 -f webm
reference audio_vorbis_48k.webm 0 f32le
make audio_pcm_video.avi -f lavfi -i testsrc=size=160x120:rate=25:duration=6 \
  -f lavfi -i "$AUDIO_STEREO:s=48000:d=6" -c:v mpeg4 -q:v 10 -c:a pcm_s16le -f avi
reference audio_pcm_video.avi 1 s16le
make audio_after_video.mp4 -f lavfi -i testsrc=size=160x120:rate=25:duration=6 \
  -itsoffset 0.5 -f lavfi -i "$AUDIO_STEREO:s=48000:d=5.5" \
  -c:v libx264 -preset ultrafast -c:a aac -f mp4
reference audio_after_video.mp4 1 f32le
make video_after_audio.mkv -itsoffset 0.5 -f lavfi -i testsrc=size=160x120:rate=25:duration=5.5 \
  -f lavfi -i "$AUDIO_STEREO:s=48000:d=6" -c:v mpeg4 -c:a pcm_s16le -f matroska
reference video_after_audio.mkv 1 s16le
make audio_three_mono.mov -f lavfi -i "$(audio_mono 0 48000 4)" -f lavfi -i "$(audio_mono 10000 48000 4)" \
  -f lavfi -i "$(audio_mono 20000 48000 4)" -map 0 -map 1 -map 2 -c:a pcm_s16le -f mov
for stream in 0 1 2; do reference audio_three_mono.mov "$stream" s16le; done
# WAV packets hold block_align bytes, so a large block_align in the header
# makes packets longer than a second: 3 s of 16-bit audio, and 1.33 s of
# 64-bit float audio, which also goes through the format converter.
long_packets_wav() { # NAME RATE CODEC BLOCK_ALIGN_BYTES
  [[ -s "$OUT/$1" ]] && return 0
  "${FF[@]}" -f lavfi -i "$(audio_mono 0 "$2" 10)" -c:a "$3" -f wav "$OUT/.tmp.$1"
  printf "$4" | dd of="$OUT/.tmp.$1" bs=1 seek=32 conv=notrunc status=none
  mv "$OUT/.tmp.$1" "$OUT/$1"
}
long_packets_wav audio_long_packets.wav 8000 pcm_s16le '\x80\xbb'
reference audio_long_packets.wav 0 s16le
long_packets_wav audio_long_packets_f64.wav 6000 pcm_f64le '\x00\xfa'
reference audio_long_packets_f64.wav 0 f32le

# --- video clips ---
# Each clip comes with its oracle, written by the ffmpeg program:
#   NAME.framemd5  per-frame MD5 in the native pixel format (passthrough timing)
#   NAME.pts       presentation time of every decoded frame, stream time base
# For the colour clips: NAME.bgra / NAME.bgra64 hold the first frames converted
# by the scale filter with the clip's own matrix and range given explicitly.

# oracle CLIP [FILTER]: framemd5 and frame times of the first video stream.
oracle() {
  local clip=$1 base=${1%.*} filter=${2:-null}
  if [[ ! -s "$OUT/$base.framemd5" ]]; then
    "${FF[@]}" -i "$OUT/$clip" -map 0:v:0 -vf "$filter" -fps_mode passthrough -c:v rawvideo \
      -f framemd5 "$OUT/.tmp.$base.framemd5"
    mv "$OUT/.tmp.$base.framemd5" "$OUT/$base.framemd5"
  fi
  if [[ ! -s "$OUT/$base.pts" ]]; then
    ffprobe -v error -fflags +genpts -select_streams v:0 -show_entries frame=pts -of csv=p=0 \
      "$OUT/$clip" | sed -n 's/^\(-\{0,1\}[0-9][0-9]*\).*/\1/p' >"$OUT/.tmp.$base.pts"
    mv "$OUT/.tmp.$base.pts" "$OUT/$base.pts"
  fi
}

# rgb_oracle CLIP MATRIX RANGE FORMAT FRAMES SUFFIX: raw converted frames.
rgb_oracle() {
  local clip=$1 matrix=$2 range=$3 format=$4 frames=$5 suffix=$6
  local name="${clip%.*}.$suffix"
  [[ -s "$OUT/$name" ]] && return 0
  "${FF[@]}" -i "$OUT/$clip" -map 0:v:0 -frames:v "$frames" \
    -vf "scale=flags=bilinear:in_color_matrix=$matrix:in_range=$range,format=$format" \
    -f rawvideo "$OUT/.tmp.$name"
  mv "$OUT/.tmp.$name" "$OUT/$name"
}

oracle h264_bframes.mp4

X264_FRAMES=(-c:v libx264 -preset veryfast -sc_threshold 0)

make h264_gop10.mkv -f lavfi -i testsrc=size=320x240:rate=25:duration=12 \
  "${X264_FRAMES[@]}" -bf 3 -g 250 -keyint_min 250 -pix_fmt yuv420p -f matroska
oracle h264_gop10.mkv

make mpeg2_ntsc.ts -f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=6 \
  -c:v mpeg2video -q:v 4 -bf 2 -g 15 -pix_fmt yuv420p -output_ts_offset 7 -f mpegts
oracle mpeg2_ntsc.ts

make mpeg4.avi -f lavfi -i testsrc=size=320x240:rate=25:duration=6 \
  -c:v mpeg4 -q:v 4 -bf 0 -g 25 -pix_fmt yuv420p -f avi
oracle mpeg4.avi

make mpeg4_ntsc.avi -f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=5 \
  -c:v mpeg4 -q:v 4 -bf 0 -g 30 -pix_fmt yuv420p -f avi
oracle mpeg4_ntsc.avi

make h264_10bit.mkv -f lavfi -i testsrc2=size=320x240:rate=25:duration=3 \
  "${X264_FRAMES[@]}" -bf 2 -g 25 -pix_fmt yuv444p10le -colorspace bt709 -color_range tv -f matroska
oracle h264_10bit.mkv
rgb_oracle h264_10bit.mkv bt709 tv bgra64le 3 bgra64

make ffv1_odd_height.mkv -f lavfi -i testsrc=size=320x241:rate=25:duration=2 \
  -c:v ffv1 -pix_fmt yuv420p -f matroska
oracle ffv1_odd_height.mkv extractplanes=y

make h264_open_gop.ts -f lavfi -i testsrc=size=320x240:rate=25:duration=10 \
  "${X264_FRAMES[@]}" -bf 3 -g 50 -keyint_min 50 -x264-params open-gop=1 -pix_fmt yuv420p -f mpegts
oracle h264_open_gop.ts

make mpeg2_program.mpg -f lavfi -i testsrc=size=320x240:rate=25:duration=12 \
  -c:v mpeg2video -q:v 4 -bf 2 -g 100 -pix_fmt yuv420p -f vob
oracle mpeg2_program.mpg

# mpeg2_ntsc.ts with 24 KiB of zeros written over its middle.
if [[ ! -s "$OUT/corrupt_middle.ts" ]]; then
  cp "$OUT/mpeg2_ntsc.ts" "$OUT/.tmp.corrupt_middle.ts"
  dd if=/dev/zero of="$OUT/.tmp.corrupt_middle.ts" bs=1024 seek=120 count=24 conv=notrunc status=none
  mv "$OUT/.tmp.corrupt_middle.ts" "$OUT/corrupt_middle.ts"
fi

# 2 s at 320x240, then 1 s of flat grey (luma 128) at 160x120 in the same
# MPEG-2 elementary stream: the picture size changes mid-stream.
if [[ ! -s "$OUT/size_change.ts" ]]; then
  "${FF[@]}" -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v mpeg2video -q:v 4 -bf 0 -g 10 \
    -pix_fmt yuv420p -f mpeg2video "$OUT/.tmp.size_a.m2v"
  "${FF[@]}" -f lavfi -i color=c=0x808080:size=160x120:rate=25:duration=1 -c:v mpeg2video -q:v 2 -bf 0 -g 10 \
    -pix_fmt yuv420p -color_range tv -f mpeg2video "$OUT/.tmp.size_b.m2v"
  cat "$OUT/.tmp.size_a.m2v" "$OUT/.tmp.size_b.m2v" >"$OUT/.tmp.size_ab.m2v"
  "${FF[@]}" -fflags +genpts -r 25 -f mpegvideo -i "$OUT/.tmp.size_ab.m2v" -c:v copy -f mpegts "$OUT/.tmp.size_change.ts"
  rm -f "$OUT/.tmp.size_a.m2v" "$OUT/.tmp.size_b.m2v" "$OUT/.tmp.size_ab.m2v"
  mv "$OUT/.tmp.size_change.ts" "$OUT/size_change.ts"
fi
oracle size_change.ts

# Colour: SD BT.601 and HD BT.709 limited range, and a full-range clip; the
# oracle converts each with its own matrix and range, and the HD clip also
# with BT.601 to show that the matrix matters.
make color_bt601.mkv -f lavfi -i smptebars=size=320x240:rate=25:duration=1 \
  "${X264_FRAMES[@]}" -pix_fmt yuv420p -colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m \
  -color_range tv -f matroska
rgb_oracle color_bt601.mkv bt601 tv bgra 3 bgra
make color_bt709.mkv -f lavfi -i smptehdbars=size=1280x720:rate=25:duration=1 \
  "${X264_FRAMES[@]}" -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 \
  -color_range tv -f matroska
rgb_oracle color_bt709.mkv bt709 tv bgra 3 bgra
rgb_oracle color_bt709.mkv bt601 tv bgra 3 as601.bgra
make color_full.mkv -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 \
  "${X264_FRAMES[@]}" -pix_fmt yuv420p -colorspace bt709 -color_range pc -f matroska
rgb_oracle color_full.mkv bt709 pc bgra 3 bgra
rgb_oracle color_full.mkv bt709 tv bgra 3 astv.bgra
# --- end of video clips ---

# --- field clips ---
# Files shaped like those hosts meet in the field: elementary streams, stills,
# wrapped time stamps, stream-copied cuts, program streams, coarse time stamps,
# irregular frame times, interlaced and open-GOP video, broadcast MXF. Each
# comes with its oracles, named after the whole clip name:
#   CLIP.json                  ffprobe's view
#   CLIP.framemd5, CLIP.pts    every frame in presentation order in PIXFMT
#                              (the format the test asks the reader for) and
#                              the frame times; an empty .pts file where the
#                              stream has no time stamps
#   CLIP.aK.FMT                the full decode of audio track K in FMT
# Decoders whose output after a seek differs in the last bits (dither, noise
# generators) get a tonal signal, so that a one-sample shift is far above the
# noise; the others get the ramp, whose samples say where they are.
TONAL_STEREO="aevalsrc=exprs='0.4*sin(n*0.61)+0.3*mod(n\,9600)/9600|0.4*sin(n*0.47)+0.3*mod(n+4800\,9600)/9600'"
TONAL_51="aevalsrc=exprs='0.4*sin(n*0.61)+0.3*mod(n\,9600)/9600|0.4*sin(n*0.47)+0.3*mod(n+1600\,9600)/9600|0.4*sin(n*0.53)+0.3*mod(n+3200\,9600)/9600|0.4*sin(n*0.29)+0.3*mod(n+4800\,9600)/9600|0.4*sin(n*0.71)+0.3*mod(n+6400\,9600)/9600|0.4*sin(n*0.37)+0.3*mod(n+8000\,9600)/9600':channel_layout=5.1"
RAMP_51="aevalsrc=exprs='mod(n\,32768)/32768|mod(n+5000\,32768)/32768|mod(n+10000\,32768)/32768|mod(n+15000\,32768)/32768|mod(n+20000\,32768)/32768|mod(n+25000\,32768)/32768':channel_layout=5.1"
FIELD_X264=(-c:v libx264 -preset veryfast -sc_threshold 0 -pix_fmt yuv420p)

# field_oracle CLIP PIXFMT|- [AUDIO-FORMAT ...]: the oracles of a field clip.
field_oracle() {
  local clip=$1 pixfmt=$2
  shift 2
  probe "$clip"
  if [[ $pixfmt != - ]]; then
    make "$clip.framemd5" -i "$OUT/$clip" -map 0:v:0 -vf "scale=flags=bilinear,format=$pixfmt" -fps_mode passthrough -c:v rawvideo \
      -f framemd5
    if [[ ! -e "$OUT/$clip.pts" ]]; then
      ffprobe -v error -fflags +genpts -select_streams v:0 -show_entries frame=pts -of csv=p=0 "$OUT/$clip" |
        sed -n 's/^\(-\{0,1\}[0-9][0-9]*\).*/\1/p' >"$OUT/.tmp.$clip.pts"
      mv "$OUT/.tmp.$clip.pts" "$OUT/$clip.pts"
    fi
  fi
  local track=0
  for format in "$@"; do
    make "$clip.a$track.$format" -i "$OUT/$clip" -map "0:a:$track" -f "$format"
    # Where the decoded audio begins: the first frame's time after the
    # decoder dropped its priming or pre-skip.
    if [[ ! -e "$OUT/$clip.a$track.start" ]]; then
      ffprobe -v error -select_streams "a:$track" -show_entries frame=pts -read_intervals "%+#64" -of csv=p=0 \
        "$OUT/$clip" | sed -n '1s/^\(-\{0,1\}[0-9][0-9]*\).*/\1/p' >"$OUT/.tmp.$clip.a$track.start"
      mv "$OUT/.tmp.$clip.a$track.start" "$OUT/$clip.a$track.start"
    fi
    track=$((track + 1))
  done
}

# Elementary streams: no container, no duration, and for H.264 and HEVC no
# time stamps at all.
make field_es.h264 -f lavfi -i testsrc=size=320x240:rate=25:duration=4 "${FIELD_X264[@]}" -bf 2 -g 25 -f h264
field_oracle field_es.h264 yuv420p
make field_es.hevc -f lavfi -i testsrc=size=320x240:rate=25:duration=4 -c:v libx265 -preset ultrafast \
  -x265-params log-level=error:keyint=25:bframes=2 -pix_fmt yuv420p -f hevc
field_oracle field_es.hevc yuv420p
make field_es.m2v -f lavfi -i testsrc=size=320x240:rate=25:duration=4 -c:v mpeg2video -q:v 4 -bf 2 -g 12 \
  -f mpeg2video
field_oracle field_es.m2v yuv420p
make field_adts.aac -f lavfi -i "$AUDIO_STEREO:s=48000:d=4" -c:a aac -b:a 128k -aac_pns 0 -f adts
field_oracle field_adts.aac - f32le
make field_es.ac3 -f lavfi -i "$TONAL_STEREO:s=48000:d=4" -c:a ac3 -b:a 192k -f ac3
field_oracle field_es.ac3 - f32le
make field_es.eac3 -f lavfi -i "$TONAL_STEREO:s=48000:d=4" -c:a eac3 -b:a 192k -f eac3
field_oracle field_es.eac3 - f32le
make field_dv.dv -f lavfi -i testsrc=size=720x576:rate=25:duration=2 -f lavfi -i "$AUDIO_STEREO:s=48000:d=2" \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f dv
field_oracle field_dv.dv yuv420p s16le
# A single still picture: a one-frame video.
make field_still.png -f lavfi -i testsrc=size=320x240:rate=1:duration=1 -frames:v 1 -f image2 -c:v png
field_oracle field_still.png rgb24
make field_still.jpg -f lavfi -i testsrc=size=320x240:rate=1:duration=1 -frames:v 1 -f image2 -c:v mjpeg
field_oracle field_still.jpg yuv420p

# A transport stream whose 33-bit time stamps wrap about 3 s in: libavformat
# unwraps them, so everything before the wrap has negative times.
make field_wrap.ts -f lavfi -i testsrc=size=320x240:rate=25:duration=10 -f lavfi -i "$TONAL_STEREO:s=48000:d=10" \
  "${FIELD_X264[@]}" -bf 2 -g 25 -c:a mp2 -b:a 192k -output_ts_offset 95439.4 -f mpegts
field_oracle field_wrap.ts yuv420p s16le

# Cuts by stream copy from a 2 s GOP with three B-frames and AAC: the cut
# keeps the GOP's key frame and leading pictures, which an edit list hides;
# the audio's own edit list hides its priming.
make field_cut_src.mp4 -f lavfi -i testsrc=size=320x240:rate=25:duration=8 -f lavfi -i "$AUDIO_STEREO:s=48000:d=8" \
  "${FIELD_X264[@]}" -bf 3 -g 50 -keyint_min 50 -c:a aac -b:a 128k -aac_pns 0 -f mp4
for cut in 0.52 1.37 3.3; do
  make "field_cut_$cut.mp4" -ss "$cut" -i "$OUT/field_cut_src.mp4" -c copy -f mp4
  field_oracle "field_cut_$cut.mp4" yuv420p f32le
done

# The same source remuxed without edit lists, plainly and fragmented, as many
# recorders and streaming tools write MP4: the AAC priming then shows as a gap
# in the audio's stamps after its first frame (a first sample that lasts until
# the video starts). The audio oracle is the decode placed by its stamps, the
# gap filled with silence.
for variant in noedit frag; do
  case $variant in
    noedit) flags=(-use_editlist 0) ;;
    frag) flags=(-movflags frag_keyframe+empty_moov) ;;
  esac
  make "field_gap_$variant.mp4" -i "$OUT/field_cut_src.mp4" -c copy "${flags[@]}" -f mp4
  make "field_gap_$variant.mp4.a0.f32le" -i "$OUT/field_gap_$variant.mp4" -map 0:a:0 \
    -af aresample=async=1:min_hard_comp=0.001:first_pts=0 -f f32le
  field_oracle "field_gap_$variant.mp4" yuv420p f32le
done
# A gap of 0.3 s in the middle of an AAC track (stamps moved on at 2 s), as a
# recorder writes when its audio input drops out: reading through the gap and
# seeking into it both give silence until the audio resumes.
make field_gap_mid.m4a -f lavfi -i "$AUDIO_STEREO:s=48000:d=6" -af "asetpts='PTS+gte(T,2)*0.3/TB'" \
  -c:a aac -b:a 128k -aac_pns 0 -f mp4
make field_gap_mid.m4a.a0.f32le -i "$OUT/field_gap_mid.m4a" -map 0:a:0 \
  -af aresample=async=1:min_hard_comp=0.001:first_pts=0 -f f32le
field_oracle field_gap_mid.m4a - f32le

# MPEG-2 program stream, open GOPs of 15 with B-frames, and AC-3 in PES packets.
make field_ps_ac3.mpg -f lavfi -i testsrc=size=320x240:rate=25:duration=10 -f lavfi -i "$TONAL_STEREO:s=48000:d=10" \
  -c:v mpeg2video -q:v 4 -bf 2 -g 15 -pix_fmt yuv420p -c:a ac3 -b:a 192k -f vob
field_oracle field_ps_ac3.mpg yuv420p f32le

# FLV keeps milliseconds: AAC frames of 1024 samples at 44.1 kHz last 23.2 ms.
make field_flv_aac44.flv -f lavfi -i testsrc=size=320x240:rate=25:duration=8 -f lavfi -i "$AUDIO_STEREO:s=44100:d=8" \
  "${FIELD_X264[@]}" -bf 0 -g 50 -c:a aac -b:a 128k -aac_pns 0 -f flv
field_oracle field_flv_aac44.flv yuv420p f32le

# 100 frames at a nominal 25 fps in a 1/12800 time base: frames 28 and 29 one
# tick apart (14336 and 14337), then a gap of one second.
make field_irregular.mp4 -f lavfi -i testsrc=size=320x240:rate=25:duration=4 \
  -vf "settb=1/12800,setpts='if(lte(N,28),N*512,if(eq(N,29),14337,N*512+12800))'" -fps_mode passthrough \
  "${FIELD_X264[@]}" -bf 0 -g 25 -video_track_timescale 12800 -f mp4
field_oracle field_irregular.mp4 yuv420p

# Interlaced H.264 (MBAFF, top field first); field-coded pictures are not
# something libx264 makes.
make field_mbaff.mp4 -f lavfi -i testsrc=size=320x240:rate=50:duration=4 -vf tinterlace=interleave_top \
  "${FIELD_X264[@]}" -flags +ilme+ildct -x264-params tff=1 -bf 2 -g 25 -f mp4
field_oracle field_mbaff.mp4 yuv420p

# HEVC with open GOPs: CRA pictures followed by leading pictures, in MPEG-TS.
make field_hevc_open.ts -f lavfi -i testsrc=size=320x240:rate=25:duration=8 -c:v libx265 -preset ultrafast \
  -x265-params log-level=error:keyint=50:min-keyint=50:open-gop=1:bframes=3:scenecut=0 -pix_fmt yuv420p -f mpegts
field_oracle field_hevc_open.ts yuv420p

make field_av1.mp4 -f lavfi -i testsrc=size=320x240:rate=25:duration=4 -c:v libaom-av1 -cpu-used 8 -g 25 \
  -pix_fmt yuv420p -f mp4
field_oracle field_av1.mp4 yuv420p
make field_vp9.webm -f lavfi -i testsrc=size=320x240:rate=25:duration=4 -f lavfi -i "$TONAL_STEREO:s=48000:d=4" \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -pix_fmt yuv420p -c:a libopus -b:a 96k -f webm
field_oracle field_vp9.webm yuv420p f32le

# OP1a MXF as from a broadcast server: long-GOP MPEG-2 4:2:2 and eight mono
# 24-bit PCM tracks; track j's sample k holds (k + 4000 j) mod 32768.
if [[ ! -s "$OUT/field_mxf8.mxf" ]]; then
  eight_mono_tracks 6
  "${FF[@]}" -f lavfi -i testsrc=size=720x576:rate=25:duration=6 "${inputs[@]}" "${maps[@]}" \
    -c:v mpeg2video -pix_fmt yuv422p -b:v 20M -g 12 -bf 2 -flags +ildct+ilme -c:a pcm_s24le -f mxf \
    "$OUT/.tmp.field_mxf8.mxf"
  mv "$OUT/.tmp.field_mxf8.mxf" "$OUT/field_mxf8.mxf"
fi
field_oracle field_mxf8.mxf uyvy422 s32le s32le s32le s32le s32le s32le s32le s32le

# MOV with one 5.1 24-bit PCM track and a timecode track at 01:00:00:00.
make field_tc51.mov -f lavfi -i testsrc=size=320x240:rate=25:duration=4 -f lavfi -i "$RAMP_51:s=48000:d=4" \
  "${FIELD_X264[@]}" -bf 2 -g 25 -c:a pcm_s24le -timecode 01:00:00:00 -f mov
field_oracle field_tc51.mov yuv420p s32le

make field_vorbis.ogg -f lavfi -i "$AUDIO_STEREO:s=48000:d=5" -c:a libvorbis -q:a 4 -f ogg
field_oracle field_vorbis.ogg - f32le
make field_opus.opus -f lavfi -i "$TONAL_STEREO:s=48000:d=5" -c:a libopus -b:a 96k -f ogg
field_oracle field_opus.opus - f32le
make field_ac3_51.mp4 -f lavfi -i testsrc=size=320x240:rate=25:duration=5 -f lavfi -i "$TONAL_51:s=48000:d=5" \
  "${FIELD_X264[@]}" -bf 2 -g 25 -c:a ac3 -b:a 384k -f mp4
field_oracle field_ac3_51.mp4 yuv420p f32le
make field_alac.m4a -f lavfi -i "$AUDIO_STEREO:s=44100:d=5" -c:a alac -f ipod
field_oracle field_alac.m4a - s32le

# An MP3 with an embedded cover picture, which is artwork and no video track,
# and an audio-only Matroska file, whose duration only the container states.
if [[ ! -s "$OUT/field_cover.mp3" ]]; then
  "${FF[@]}" -f lavfi -i "$AUDIO_STEREO:s=44100:d=3" -f lavfi -i testsrc=size=64x64:rate=1:duration=1 \
    -map 0:a -map 1:v -frames:v 1 -c:a libmp3lame -b:a 128k -c:v png -disposition:v attached_pic \
    -id3v2_version 3 -f mp3 "$OUT/.tmp.field_cover.mp3"
  mv "$OUT/.tmp.field_cover.mp3" "$OUT/field_cover.mp3"
fi
field_oracle field_cover.mp3 - f32le
make field_audio.mka -f lavfi -i "$AUDIO_STEREO:s=48000:d=3" -c:a flac -sample_fmt s16 -f matroska
field_oracle field_audio.mka - s16le

# Thirty minutes of tiny pictures and mono 8 kHz PCM whose sample k holds
# k mod 32768 (the test computes that oracle): a file whose tables are long.
make field_long.mov -f lavfi -i testsrc=size=64x48:rate=25:duration=1800 -f lavfi -i "$(audio_mono 0 8000 1800)" \
  "${FIELD_X264[@]}" -preset ultrafast -bf 2 -g 50 -c:a pcm_s16le -f mov
field_oracle field_long.mov yuv420p

# --- field clips at the edges of the timeline ---
# Where stamps, frame sizes, rates or the file itself stop being regular.
# field_oracle_of CLIP REFERENCE PIXFMT: the video oracles of a clip whose
# essence is REFERENCE's but whose container says something else about it.
field_oracle_of() {
  local clip=$1 reference=$2
  [[ -s "$OUT/$clip.json" ]] || cp "$OUT/$reference.json" "$OUT/$clip.json"
  [[ -e "$OUT/$clip.pts" ]] || cp "$OUT/$reference.pts" "$OUT/$clip.pts"
  [[ -s "$OUT/$clip.framemd5" ]] || cp "$OUT/$reference.framemd5" "$OUT/$clip.framemd5"
}
# cut_file SOURCE CLIP PERCENT: the first PERCENT of SOURCE's bytes, as an
# interrupted copy or upload leaves it.
cut_file() {
  [[ -s "$OUT/$2" ]] && return 0
  head -c "$(($(stat -c %s "$OUT/$1") * $3 / 100))" "$OUT/$1" >"$OUT/.tmp.$2"
  mv "$OUT/.tmp.$2" "$OUT/$2"
}

# MPEG-2 PS with AC-3 whose muxer stamps one PES a frame ahead: the stamp
# belongs to the frame that begins in the PES, and the next frame repeats it.
make field_ps_jitter.mpg -f lavfi -i testsrc=size=320x240:rate=25:duration=10 \
  -f lavfi -i "$TONAL_STEREO:s=48000:d=10" -c:v mpeg2video -q:v 4 -g 12 -bf 2 -pix_fmt yuv420p \
  -c:a ac3 -b:a 192k -f vob
field_oracle field_ps_jitter.mpg yuv420p f32le

# IMA ADPCM in WAV: blocks of 1017 samples, four to a packet, so the decoder
# gives four frames per packet and only the first carries a stamp.
make field_adpcm.wav -f lavfi -i "$AUDIO_STEREO:s=48000:d=5" -c:a adpcm_ima_wav -f wav
field_oracle field_adpcm.wav - s16le

# ASF with WMV2 and WMA v2 at 22.05 kHz: the decoder swallows its first
# packet, so its first frame is stamped after the stream's start.
make field_wma.wmv -f lavfi -i testsrc=size=320x240:rate=25:duration=5 -f lavfi -i "$TONAL_STEREO:s=22050:d=5" \
  -c:v wmv2 -q:v 4 -c:a wmav2 -b:a 64k -f asf
field_oracle field_wma.wmv yuv420p f32le

# Tracks of different rates: AAC at 48 kHz and FLAC at 44.1 kHz in Matroska,
# and two 16-bit PCM tracks at 48 and 44.1 kHz in MOV. CLIP.aK.atR.f32le is
# track K resampled to R Hz by the ffmpeg program, the oracle of a selection
# delivered at another track's rate.
make field_rates.mkv -f lavfi -i testsrc=size=320x240:rate=25:duration=4 \
  -f lavfi -i "$TONAL_STEREO:s=48000:d=4" -f lavfi -i "aevalsrc=exprs='0.5*sin(n*0.37)':s=44100:d=4" \
  -map 0 -map 1 -map 2 "${FIELD_X264[@]}" -bf 2 -g 25 -c:a:0 aac -b:a:0 128k -aac_pns 0 -c:a:1 flac -f matroska
field_oracle field_rates.mkv yuv420p f32le s32le
make field_rates.mkv.a1.at48000.f32le -i "$OUT/field_rates.mkv" -map 0:a:1 -af aresample=48000 -f f32le
make field_rates_pcm.mov -f lavfi -i testsrc=size=320x240:rate=25:duration=4 \
  -f lavfi -i "aevalsrc=exprs='0.5*sin(n*0.29)':s=48000:d=4" -f lavfi -i "aevalsrc=exprs='0.5*sin(n*0.37)':s=44100:d=4" \
  -map 0 -map 1 -map 2 "${FIELD_X264[@]}" -bf 2 -g 25 -c:a pcm_s16le -f mov
field_oracle field_rates_pcm.mov yuv420p s16le s16le
make field_rates_pcm.mov.a1.at48000.f32le -i "$OUT/field_rates_pcm.mov" -map 0:a:1 -af aresample=48000 -f f32le

# ADTS that changes rate: 4 s at 44.1 kHz, then 4 s at 48 kHz (two recordings
# joined); the ffmpeg program converts what follows the change to 44.1 kHz.
if [[ ! -s "$OUT/field_rate_change.aac" ]]; then
  "${FF[@]}" -f lavfi -i "$TONAL_STEREO:s=44100:d=4" -c:a aac -b:a 128k -aac_pns 0 -f adts "$OUT/.tmp.rate_a.aac"
  "${FF[@]}" -f lavfi -i "$TONAL_STEREO:s=48000:d=4" -c:a aac -b:a 128k -aac_pns 0 -f adts "$OUT/.tmp.rate_b.aac"
  cat "$OUT/.tmp.rate_a.aac" "$OUT/.tmp.rate_b.aac" >"$OUT/.tmp.field_rate_change.aac"
  rm "$OUT/.tmp.rate_a.aac" "$OUT/.tmp.rate_b.aac"
  mv "$OUT/.tmp.field_rate_change.aac" "$OUT/field_rate_change.aac"
fi
field_oracle field_rate_change.aac - f32le

# MP3 with the encoder's gapless header: the stated duration includes the
# delay and padding that libavformat drops.
make field_gapless.mp3 -f lavfi -i "$TONAL_STEREO:s=44100:d=3" -c:a libmp3lame -b:a 128k -f mp3
field_oracle field_gapless.mp3 - f32le

# MPEG-1 system stream: MPEG-1 video with B-frames and MP2, PAL size, groups
# of 15 pictures; seeks land inside PES packets that begin with the tail of a
# picture before the one they are stamped for.
make field_mpeg1.mpg -f lavfi -i testsrc=size=720x576:rate=25:duration=10 -f lavfi -i "$TONAL_STEREO:s=44100:d=10" \
  -c:v mpeg1video -q:v 3 -g 15 -bf 2 -c:a mp2 -b:a 192k -f mpeg
field_oracle field_mpeg1.mpg yuv420p s16le

# An MP4 with its index in front, cut at half and at 60% of its bytes: the
# index names samples past the end of the file.
make field_whole.mp4 -f lavfi -i testsrc=size=320x240:rate=25:duration=12 -f lavfi -i "$TONAL_STEREO:s=48000:d=12" \
  "${FIELD_X264[@]}" -bf 2 -g 25 -c:a aac -b:a 128k -aac_pns 0 -movflags +faststart -f mp4
for percent in 50 60; do
  cut_file field_whole.mp4 "field_short$percent.mp4" "$percent"
  field_oracle "field_short$percent.mp4" yuv420p f32le
done

# OP1a MXF (long-GOP MPEG-2 4:2:2, two mono 24-bit PCM tracks) cut short, as a
# file still being written or an interrupted transfer leaves it: no footer,
# no index.
make field_mxf_whole.mxf -f lavfi -i testsrc=size=720x576:rate=25:duration=4 \
  -f lavfi -i "$(audio_mono 0 48000 4)" -f lavfi -i "$(audio_mono 4000 48000 4)" -map 0 -map 1 -map 2 \
  -c:v mpeg2video -pix_fmt yuv422p -b:v 20M -g 12 -bf 2 -flags +ildct+ilme -c:a pcm_s24le -f mxf
field_oracle field_mxf_whole.mxf uyvy422 s32le s32le
# At 47% the file ends inside a key picture: the oracle leaves that picture
# out, since a picture decoded from part of its bytes is damaged.
for percent in 37 47 81; do
  cut_file field_mxf_whole.mxf "field_mxf_short$percent.mxf" "$percent"
  make "field_mxf_short$percent.mxf.framemd5" -fflags +discardcorrupt -i "$OUT/field_mxf_short$percent.mxf" -map 0:v:0 \
    -vf "scale=flags=bilinear,format=uyvy422" -fps_mode passthrough -c:v rawvideo -f framemd5
  field_oracle "field_mxf_short$percent.mxf" uyvy422 s32le s32le
  # Without an index the pictures carry no stamps of their own, and the ffmpeg
  # program places them a frame late: each is where the whole file has it.
  awk -F', *' 'NR == FNR { if (!/^#/) at[$6] = $3; next } !/^#/ { print at[$6] }' \
    "$OUT/field_mxf_whole.mxf.framemd5" "$OUT/field_mxf_short$percent.mxf.framemd5" >"$OUT/.tmp.pts"
  mv "$OUT/.tmp.pts" "$OUT/field_mxf_short$percent.mxf.pts"
done

# The same MXF with one byte of the video track's edit rate flipped: it
# claims 25/9830401 frames a second, a clip of 39 million seconds. The
# oracles are the intact file's.
if [[ ! -s "$OUT/field_mxf_rate.mxf" ]]; then
  perl -0777 -pe 'my $n = 0; s/(\x4b\x01\x00\x08\x00\x00\x00\x19\x00)\x00(\x00\x01)/++$n == 2 ? "$1\x96$2" : "$1\x00$2"/ge' \
    "$OUT/field_mxf_whole.mxf" >"$OUT/.tmp.field_mxf_rate.mxf"
  mv "$OUT/.tmp.field_mxf_rate.mxf" "$OUT/field_mxf_rate.mxf"
fi
field_oracle_of field_mxf_rate.mxf field_mxf_whole.mxf
for track in 0 1; do
  for oracle in s32le start; do
    [[ -e "$OUT/field_mxf_rate.mxf.a$track.$oracle" ]] ||
      cp "$OUT/field_mxf_whole.mxf.a$track.$oracle" "$OUT/field_mxf_rate.mxf.a$track.$oracle"
  done
done

# Two programs in one transport stream; the second starts a second after the
# first, whose video and audio the reader reads.
make field_programs.ts -f lavfi -i testsrc=size=320x240:rate=25:duration=5 -f lavfi -i "$TONAL_STEREO:s=48000:d=5" \
  -itsoffset 1 -f lavfi -i testsrc=size=160x120:rate=25:duration=4 -itsoffset 1 -f lavfi -i "$TONAL_STEREO:s=48000:d=4" \
  -map 0 -map 1 -map 2 -map 3 "${FIELD_X264[@]}" -bf 2 -g 25 -c:a mp2 -b:a 192k \
  -program title=first:st=0:st=1 -program title=second:st=2:st=3 -f mpegts
field_oracle field_programs.ts yuv420p s16le s16le

# H.264 that changes picture size, 320x240 then 640x360, in one transport
# stream (two clips joined by the concat demuxer, stamps running on); the
# oracle scales every picture to the first size, as the reader does for a
# host that laid out its record at open.
if [[ ! -s "$OUT/field_size_change.ts" ]]; then
  for size in 320x240 640x360; do
    "${FF[@]}" -f lavfi -i testsrc=size=$size:rate=25:duration=2 "${FIELD_X264[@]}" -bf 2 -g 25 -f mp4 \
      "$OUT/.tmp.size_$size.mp4"
    echo "file '$OUT/.tmp.size_$size.mp4'"
  done >"$OUT/.tmp.size_change.txt"
  "${FF[@]}" -f concat -safe 0 -i "$OUT/.tmp.size_change.txt" -c copy -f mpegts "$OUT/.tmp.field_size_change.ts"
  rm "$OUT/.tmp.size_320x240.mp4" "$OUT/.tmp.size_640x360.mp4" "$OUT/.tmp.size_change.txt"
  mv "$OUT/.tmp.field_size_change.ts" "$OUT/field_size_change.ts"
fi
make field_size_change.ts.framemd5 -i "$OUT/field_size_change.ts" -map 0:v:0 \
  -vf "scale=320:240:flags=bilinear,format=yuv420p" -fps_mode passthrough -c:v rawvideo -f framemd5
field_oracle field_size_change.ts yuv420p

# --- joined recordings ---
# Two recordings joined end to end with `cat`, as recording servers and
# stitched segments leave them: the second one's stamps start again from the
# first one's start (an encoder restart), or run on 26 s later (a capture
# restarted). The second recording shows other pictures (testsrc from 10 s)
# and other sound. The ffmpeg program reads them one after the other: the
# oracles are its decode, and the frames at 25 fps from the first one's start.
# join_parts NAME CODEC-ARGUMENTS...: the two recordings, NAME.a.ts and NAME.b.ts
# (the second with OFFSET seconds added to its stamps, from JOIN_OFFSET).
join_parts() {
  local name=$1
  shift
  [[ -s "$OUT/.tmp.$name.a.ts" && -s "$OUT/.tmp.$name.b.ts" ]] && return 0
  "${FF[@]}" -f lavfi -i testsrc=size=320x240:rate=25:duration=4 -f lavfi -i "$TONAL_STEREO:s=48000:d=4" \
    "$@" -f mpegts "$OUT/.tmp.$name.a.ts"
  "${FF[@]}" -f lavfi -i testsrc=size=320x240:rate=25:duration=14 -f lavfi -i "$TONAL_STEREO:s=48000:d=14" \
    -vf trim=start=10,setpts=PTS-STARTPTS -af "atrim=start=10.3,asetpts=PTS-STARTPTS" "$@" \
    -output_ts_offset "$JOIN_OFFSET" -f mpegts "$OUT/.tmp.$name.b.ts"
}
join_oracle() { # CLIP AUDIO-FORMAT
  local clip=$1
  if [[ ! -e "$OUT/$clip.pts" ]]; then
    local first
    first=$(ffprobe -v error -select_streams v:0 -show_entries frame=pts -read_intervals "%+#64" -of csv=p=0 \
      "$OUT/$clip" | sed -n 's/^\([0-9][0-9]*\).*/\1/p' | sort -n | head -1)
    local frames
    frames=$(ffmpeg -nostdin -v error -i "$OUT/$clip" -map 0:v:0 -fps_mode passthrough -f framemd5 - | grep -vc '^#')
    awk -v first="$first" -v n="$frames" 'BEGIN { for (i = 0; i < n; i++) print first + 3600 * i }' \
      >"$OUT/.tmp.$clip.pts"
    mv "$OUT/.tmp.$clip.pts" "$OUT/$clip.pts"
  fi
  field_oracle "$clip" yuv420p "$2"
}
# join_audio_oracle CLIP A.ts B.ts FORMAT FRAME-BYTES: the sound of CLIP read
# as one timeline: the ffmpeg program's decode of the joined file, with the
# second recording's sound placed where its stamps put it against its own
# pictures, which run on right after the first recording's: what of it
# overlaps the first recording's sound is dropped, what is missing before it
# is silence. (48 kHz sound, stamps of 90 kHz.)
first_stamp() { # FILE STREAM ENTRY
  ffprobe -v error -select_streams "$2" -show_entries "packet=$3" -read_intervals "%+#1" -of csv=p=0 "$1" |
    sed -n 's/^\(-\{0,1\}[0-9][0-9]*\).*/\1/p' | head -1
}
join_audio_oracle() {
  local clip=$1 a=$2 b=$3 format=$4 frameBytes=$5
  [[ -s "$OUT/$clip.a0.$format" ]] && return 0
  local aAudio bAudio bVideo aEnd aSamples
  aAudio=$(first_stamp "$a" a:0 pts)
  bAudio=$(first_stamp "$b" a:0 pts)
  bVideo=$(first_stamp "$b" v:0 dts)
  # Where the first recording's pictures end: its last packet's decode time
  # and duration.
  aEnd=$(ffprobe -v error -select_streams v:0 -show_entries packet=dts,duration -of csv=p=0 "$a" |
    awk -F, 'NF >= 2 && $1 != "" { end = $1 + $2 } END { print end }')
  aSamples=$(($("${FF[@]}" -i "$a" -map 0:a:0 -f "$format" - | wc -c) / frameBytes))
  "${FF[@]}" -i "$OUT/$clip" -map 0:a:0 -f "$format" "$OUT/.tmp.$clip.joined"
  perl -e '
    my ($joined, $out, $aSamples, $frameBytes, $aAudio, $bAudio, $bVideo, $aEnd) = @ARGV;
    my $units = $bAudio + $aEnd - $bVideo - $aAudio;   # the second sound, shifted, from the first
    my $stamped = int(abs($units) * 48000 / 90000 + 0.5) * ($units < 0 ? -1 : 1);
    my $overlap = $aSamples - $stamped;
    local $/;
    open(my $in, "<:raw", $joined) or die; my $pcm = <$in>; close $in;
    my $head = substr($pcm, 0, $aSamples * $frameBytes);
    my $tail = substr($pcm, $aSamples * $frameBytes);
    $tail = $overlap > 0 ? substr($tail, $overlap * $frameBytes) : ("\0" x (-$overlap * $frameBytes)) . $tail;
    open(my $o, ">:raw", $out) or die; print $o $head, $tail; close $o;
  ' "$OUT/.tmp.$clip.joined" "$OUT/.tmp.$clip.a0.$format" "$aSamples" "$frameBytes" "$aAudio" "$bAudio" "$bVideo" \
    "$aEnd"
  rm "$OUT/.tmp.$clip.joined"
  mv "$OUT/.tmp.$clip.a0.$format" "$OUT/$clip.a0.$format"
}
for join in restart gap; do
  if [[ $join == restart ]]; then format=s16le frameBytes=4; else format=f32le frameBytes=8; fi
  if [[ ! -s "$OUT/field_join_$join.ts" || ! -s "$OUT/field_join_$join.ts.a0.$format" ]]; then
    rm -f "$OUT/field_join_$join.ts"
    if [[ $join == restart ]]; then
      JOIN_OFFSET=0 join_parts "$join" -c:v mpeg2video -q:v 4 -g 12 -bf 2 -c:a mp2 -b:a 192k
    else
      JOIN_OFFSET=26 join_parts "$join" "${FIELD_X264[@]}" -bf 2 -g 25 -c:a aac -b:a 128k -aac_pns 0
    fi
    cat "$OUT/.tmp.$join.a.ts" "$OUT/.tmp.$join.b.ts" >"$OUT/.tmp.field_join_$join.ts"
    mv "$OUT/.tmp.field_join_$join.ts" "$OUT/field_join_$join.ts"
    join_audio_oracle "field_join_$join.ts" "$OUT/.tmp.$join.a.ts" "$OUT/.tmp.$join.b.ts" "$format" "$frameBytes"
    rm "$OUT/.tmp.$join.a.ts" "$OUT/.tmp.$join.b.ts"
  fi
done
join_oracle field_join_restart.ts s16le
join_oracle field_join_gap.ts f32le

# --- field clips at the seams of recordings and files ---
# Ordinary H.264 files at rates off the usual table: a frame lasts 1/1, 1/2,
# 2/25, 1/20, 1/48 and 1/120 of a second.
for rate in 1 2 12.5 20 48 120; do
  case $rate in
    1) seconds=6 ;;
    2) seconds=4 ;;
    120) seconds=1 ;;
    *) seconds=2 ;;
  esac
  make "field_rate_$rate.mp4" -f lavfi -i "testsrc=size=320x240:rate=$rate:duration=$seconds" "${FIELD_X264[@]}" \
    -bf 2 -g 25 -f mp4
  field_oracle "field_rate_$rate.mp4" yuv420p
done

# Two programs of different codecs in one transport stream: H.264 320x240 and
# MP2, then MPEG-2 720x576 and AC-3 from a second later. The MPEG-2 slices of
# picture row 7 begin 00 00 01 07, as an H.264 sequence parameter set does in
# a byte stream; here one of them reads as a picture of 61952x7872.
make field_programs_mixed.ts -f lavfi -i testsrc=size=320x240:rate=25:duration=3 \
  -f lavfi -i "$TONAL_STEREO:s=48000:d=3" -itsoffset 1 -f lavfi -i testsrc2=size=720x576:rate=25:duration=2 \
  -itsoffset 1 -f lavfi -i "$TONAL_STEREO:s=48000:d=2" -map 0 -map 1 -map 2 -map 3 \
  "${FIELD_X264[@]}" -bf 2 -g 25 -c:v:1 mpeg2video -q:v:1 8 -bf:v:1 2 -g:v:1 12 \
  -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k -program title=a:st=0:st=1 -program title=b:st=2:st=3 -f mpegts
field_oracle field_programs_mixed.ts yuv420p s16le f32le

# Six recordings of 5 s, H.264 and AAC in MPEG-TS, joined with `cat`: each
# one's stamps start again, and each one's sound starts with its first
# picture (its first AAC frame, the encoder's priming, 1024 samples before).
# Recording J shows testsrc from 10 J s on and sounds a saw offset by 1600 J
# samples. Its own oracles: CLIP.partJ.json (ffprobe), CLIP.partJ.framemd5
# (its first picture) and CLIP.partJ.f32le (its sound decoded alone).
if [[ ! -s "$OUT/field_join6.ts" ]]; then
  for j in 0 1 2 3 4 5; do
    part="$OUT/.tmp.join6.$j.ts"
    "${FF[@]}" -f lavfi -i "testsrc=size=160x120:rate=25:duration=$((10 * j + 5))" \
      -f lavfi -i "aevalsrc=exprs='0.4*sin(n*0.61)+0.3*mod(n+1600*$j\,9600)/9600|0.4*sin(n*0.47)+0.3*mod(n+1600*$j+4800\,9600)/9600':s=48000:d=5" \
      -vf "trim=start=$((10 * j)),setpts=PTS-STARTPTS" "${FIELD_X264[@]}" -bf 2 -g 25 -c:a aac -b:a 128k -aac_pns 0 \
      -f mpegts "$part"
    ffprobe -v error -of json -show_format -show_streams "$part" >"$OUT/field_join6.ts.part$j.json"
    "${FF[@]}" -i "$part" -map 0:v:0 -frames:v 1 -vf "scale=flags=bilinear,format=yuv420p" -c:v rawvideo -f framemd5 \
      "$OUT/field_join6.ts.part$j.framemd5"
    "${FF[@]}" -i "$part" -map 0:a:0 -f f32le "$OUT/field_join6.ts.part$j.f32le"
  done
  cat "$OUT"/.tmp.join6.[0-5].ts >"$OUT/.tmp.field_join6.ts"
  rm "$OUT"/.tmp.join6.[0-5].ts
  mv "$OUT/.tmp.field_join6.ts" "$OUT/field_join6.ts"
fi

# MPEG-4 part 2 in AVI with packed B-pictures, as DivX 5 and Xvid wrote them:
# a P-picture shares its chunk with the B-picture after it in decode order, a
# six-byte uncoded picture fills the slot that frees, and the DivX user data
# ends in 'p'. The ffmpeg program unpacks them as it decodes; the frame times
# are its own (ffprobe's frame stamps come out of order on packed chunks).
if [[ ! -s "$OUT/field_packed.avi" ]]; then
  "${FF[@]}" -f lavfi -i testsrc=size=320x240:rate=25:duration=4 -c:v mpeg4 -q:v 4 -bf 2 -g 12 -flags +bitexact \
    -vtag XVID -f avi "$OUT/.tmp.unpacked.avi"
  perl -0777 -e '
    my $d = <STDIN>;
    my $m = index($d, "movi");
    my $end = $m + unpack("V", substr($d, $m - 4, 4));
    my @chunks;
    for (my $at = $m + 4; $at + 8 <= $end;) {
      my ($id, $size) = unpack("a4 V", substr($d, $at, 8));
      push @chunks, [$id, substr($d, $at + 8, $size)];
      $at += 8 + $size + ($size & 1);
    }
    # 0 I, 1 P, 2 B; -1 for a chunk without a picture.
    sub picture { my $at = index($_[0], "\x00\x00\x01\xb6"); $at < 0 ? -1 : ord(substr($_[0], $at + 4, 1)) >> 6 }
    my $uncoded = "\x00\x00\x01\xb6\x50\x4f";
    my (@packed, $owed);
    for (my $i = 0; $i < @chunks; ++$i) {
      my ($id, $data) = @{$chunks[$i]};
      if ($id =~ /dc$/) {
        $data =~ s/(\x00\x00\x01\xb6)/\x00\x00\x01\xb2DivX503b1393p$1/ if !@packed;
        my $type = picture($data);
        if ($type != 2) {
          if ($owed) { push @packed, [$id, $uncoded]; $owed = 0 }
          if ($type == 1 && $i + 1 < @chunks && picture($chunks[$i + 1][1]) == 2) {
            $data .= $chunks[++$i][1];
            $owed = 1;
          }
        }
      }
      push @packed, [$id, $data];
    }
    push @packed, ["00dc", $uncoded] if $owed;
    my ($movi, $index) = ("movi", "");
    for (@packed) {
      my ($id, $data) = @$_;
      $index .= pack("a4 V V V", $id, $id =~ /dc$/ && picture($data) == 0 ? 0x10 : 0, length $movi, length $data);
      $movi .= pack("a4 V", $id, length $data) . $data . (length($data) & 1 ? "\x00" : "");
    }
    my $out = substr($d, 0, $m - 8) . "LIST" . pack("V", length $movi) . $movi . "idx1" . pack("V", length $index) . $index;
    substr($out, 4, 4) = pack("V", length($out) - 8);
    print $out;' <"$OUT/.tmp.unpacked.avi" >"$OUT/.tmp.field_packed.avi"
  rm "$OUT/.tmp.unpacked.avi"
  mv "$OUT/.tmp.field_packed.avi" "$OUT/field_packed.avi"
fi
make field_packed.avi.framemd5 -i "$OUT/field_packed.avi" -map 0:v:0 -vf "scale=flags=bilinear,format=yuv420p" \
  -fps_mode passthrough -c:v rawvideo -f framemd5
if [[ ! -e "$OUT/field_packed.avi.pts" ]]; then
  awk -F', *' '!/^#/ { print $3 }' "$OUT/field_packed.avi.framemd5" >"$OUT/.tmp.field_packed.avi.pts"
  mv "$OUT/.tmp.field_packed.avi.pts" "$OUT/field_packed.avi.pts"
fi
field_oracle field_packed.avi yuv420p

# A stream-copy cut that starts on the pictures before a key picture
# (`-copyinkf`): the first 14 samples refer to pictures the file does not
# hold, and the first picture the ffmpeg program shows is the key picture,
# 0.6 s after the video's first sample.
make field_lead_in.mp4 -i "$OUT/field_cut_src.mp4" -ss 1.37 -c copy -copyinkf -f mp4
field_oracle field_lead_in.mp4 yuv420p f32le

# Chained Ogg: two Vorbis recordings joined with `cat`, 3 s at 44.1 kHz then
# 3 s at 48 kHz, and both at 44.1 kHz. The ffmpeg program reads one timeline
# and converts what follows a change to the first part's rate.
for chain in rates same; do
  if [[ ! -s "$OUT/field_chain_$chain.ogg" ]]; then
    second=48000
    [[ $chain == same ]] && second=44100
    "${FF[@]}" -f lavfi -i "$AUDIO_STEREO:s=44100:d=3" -c:a libvorbis -q:a 4 -f ogg "$OUT/.tmp.chain_a.ogg"
    "${FF[@]}" -f lavfi -i "$AUDIO_STEREO:s=$second:d=3" -c:a libvorbis -q:a 4 -f ogg "$OUT/.tmp.chain_b.ogg"
    cat "$OUT/.tmp.chain_a.ogg" "$OUT/.tmp.chain_b.ogg" >"$OUT/.tmp.field_chain_$chain.ogg"
    rm "$OUT/.tmp.chain_a.ogg" "$OUT/.tmp.chain_b.ogg"
    mv "$OUT/.tmp.field_chain_$chain.ogg" "$OUT/field_chain_$chain.ogg"
  fi
  field_oracle "field_chain_$chain.ogg" - f32le
done

# Two MP3 files joined with `cat`, 3 s at 44.1 kHz then 3 s at 48 kHz, each
# with its own ID3v2 tag and encoder header (an Info frame).
if [[ ! -s "$OUT/field_join_rates.mp3" ]]; then
  for rate in 44100 48000; do
    "${FF[@]}" -f lavfi -i "$TONAL_STEREO:s=$rate:d=3" -c:a libmp3lame -b:a 128k -f mp3 "$OUT/.tmp.join_$rate.mp3"
  done
  cat "$OUT/.tmp.join_44100.mp3" "$OUT/.tmp.join_48000.mp3" >"$OUT/.tmp.field_join_rates.mp3"
  rm "$OUT/.tmp.join_44100.mp3" "$OUT/.tmp.join_48000.mp3"
  mv "$OUT/.tmp.field_join_rates.mp3" "$OUT/field_join_rates.mp3"
fi
field_oracle field_join_rates.mp3 - f32le

# Files cut short: MPEG-2 and AC-3 in MPEG-TS cut at 35%, 55% and 75% of its
# bytes, and the MP4 with its index in front cut at 45% and 85%. The oracles
# are the ffmpeg program's decode of each cut file.
make field_whole_m2.ts -f lavfi -i testsrc=size=320x240:rate=25:duration=6 -f lavfi -i "$TONAL_STEREO:s=48000:d=6" \
  -c:v mpeg2video -q:v 4 -bf 2 -g 12 -pix_fmt yuv420p -c:a ac3 -b:a 192k -f mpegts
# A picture that the cut reached is not in the file, though the decoder
# conceals what is missing and the ffmpeg program shows it: the oracle of a
# cut file ends at its last picture identical to the whole file's picture of
# the same time.
keep_whole_pictures() {
  local cut=$1 whole=$2
  [[ -e "$OUT/$cut.whole" ]] && return 0
  local tmp="$OUT/.tmp.$cut"
  "${FF[@]}" -i "$OUT/$whole" -map 0:v:0 -vf "scale=flags=bilinear,format=yuv420p" -fps_mode passthrough \
    -c:v rawvideo -f framemd5 "$tmp.whole.framemd5"
  ffprobe -v error -fflags +genpts -select_streams v:0 -show_entries frame=pts -of csv=p=0 "$OUT/$whole" |
    sed -n 's/^\(-\{0,1\}[0-9][0-9]*\).*/\1/p' >"$tmp.whole.pts"
  # "pts md5" of every picture, in the order decoded.
  grep -v '^#' "$tmp.whole.framemd5" | awk -F', *' '{print $6}' | paste -d' ' "$tmp.whole.pts" - >"$tmp.whole.pairs"
  grep -v '^#' "$OUT/$cut.framemd5" | awk -F', *' '{print $6}' | paste -d' ' "$OUT/$cut.pts" - >"$tmp.pairs"
  # How many pictures lead up to the last whole one.
  local keep
  keep=$(awk 'NR == FNR { whole[$1] = $2; next } { n = FNR; good[n] = (whole[$1] == $2) }
              END { while (n > 0 && !good[n]) n--; print n }' "$tmp.whole.pairs" "$tmp.pairs")
  head -n "$keep" "$OUT/$cut.pts" >"$tmp.pts"
  { grep '^#' "$OUT/$cut.framemd5"; grep -v '^#' "$OUT/$cut.framemd5" | head -n "$keep"; } >"$tmp.framemd5"
  mv "$tmp.pts" "$OUT/$cut.pts"
  mv "$tmp.framemd5" "$OUT/$cut.framemd5"
  rm -f "$tmp.whole.framemd5" "$tmp.whole.pts" "$tmp.whole.pairs" "$tmp.pairs"
  touch "$OUT/$cut.whole"
}

for percent in 35 55 75; do
  cut_file field_whole_m2.ts "field_short_m2_$percent.ts" "$percent"
  field_oracle "field_short_m2_$percent.ts" yuv420p f32le
  keep_whole_pictures "field_short_m2_$percent.ts" field_whole_m2.ts
done
for percent in 45 85; do
  cut_file field_whole.mp4 "field_short$percent.mp4" "$percent"
  field_oracle "field_short$percent.mp4" yuv420p f32le
  keep_whole_pictures "field_short$percent.mp4" field_whole.mp4
done

# An AVI written to a pipe: the muxer cannot go back, so there is no idx1,
# the headers count no frames and the list sizes are placeholders. 6 s of
# MJPEG and mono 16 kHz PCM.
if [[ ! -s "$OUT/field_pipe.avi" ]]; then
  "${FF[@]}" -f lavfi -i testsrc=size=160x120:rate=25:duration=6 -f lavfi -i "$(audio_mono 0 16000 6)" \
    -c:v mjpeg -q:v 5 -pix_fmt yuvj420p -c:a pcm_s16le -f avi pipe:1 >"$OUT/.tmp.field_pipe.avi"
  mv "$OUT/.tmp.field_pipe.avi" "$OUT/field_pipe.avi"
fi
field_oracle field_pipe.avi yuv420p s16le

# 10-bit HEVC, for a host that asks for 8-bit BGRA: the oracle is the scale
# filter's conversion to BGRA.
make field_hevc10.mp4 -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v libx265 -preset ultrafast \
  -x265-params log-level=error:keyint=25:bframes=2 -pix_fmt yuv420p10le -f mp4
field_oracle field_hevc10.mp4 bgra
# --- end of field clips ---

# --- audio track bench clips ---
# A MOV as from a camera or server: 720p H.264 and eight mono 24-bit PCM
# tracks; and the video of it and of field_mxf8.mxf without the audio, for
# the bytes a video read costs with and without audio beside it.
if [[ ! -s "$OUT/bench_mov_8mono.mov" ]]; then
  eight_mono_tracks 10
  "${FF[@]}" -f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 "${inputs[@]}" "${maps[@]}" \
    "${FIELD_X264[@]}" -bf 2 -g 50 -b:v 8M -c:a pcm_s24le -f mov "$OUT/.tmp.bench_mov_8mono.mov"
  mv "$OUT/.tmp.bench_mov_8mono.mov" "$OUT/bench_mov_8mono.mov"
fi
make bench_mov_8mono.video.mov -i "$OUT/bench_mov_8mono.mov" -map 0:v -c copy -f mov
make field_mxf8.video.mxf -i "$OUT/field_mxf8.mxf" -map 0:v -c copy -f mxf
# --- end of audio track bench clips ---

# --- tool clips ---
# Frames 0, 1, 37, 62, 125, 130, 187 and 249 of h264_bframes.mp4 as RGB24, by
# the scale filter with BT.601 limited range: the stills and contact-sheet
# cells the host tool must write, in that order.
make h264_bframes.tool.rgb24 -i "$OUT/h264_bframes.mp4" -map 0:v:0 -fps_mode passthrough \
  -vf "select='eq(n\,0)+eq(n\,1)+eq(n\,37)+eq(n\,62)+eq(n\,125)+eq(n\,130)+eq(n\,187)+eq(n\,249)',scale=flags=bilinear:in_color_matrix=bt601:in_range=tv,format=rgb24" \
  -f rawvideo
# verify: lossy audio after seeks. A 440 Hz tone at half scale with pink
# noise at -10 dBFS, so that AAC's noise substitution and AC-3's dither have
# bands to work on; every clip is healthy and must pass verify.
TOOL_VIDEO="testsrc=size=160x120:rate=25:duration=4"
TOOL_TONE="sine=frequency=440:sample_rate=48000:duration=4"
TOOL_NOISE="anoisesrc=color=pink:amplitude=0.3:sample_rate=48000:duration=4:seed=3"
tool_lossy() { # NAME VIDEO-CODEC AUDIO-CODEC FORMAT EXTRA...
  local name=$1 video=$2 audio=$3 format=$4
  shift 4
  make "$name" -f lavfi -i "$TOOL_VIDEO" -f lavfi -i "$TOOL_TONE" -f lavfi -i "$TOOL_NOISE" \
    -filter_complex "[1:a][2:a]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo[a]" -map 0:v -map "[a]" \
    -c:v "$video" -c:a "$audio" "$@" -f "$format"
}
tool_lossy tool_aac.mp4 libx264 aac mp4 -preset ultrafast -b:a 128k
tool_lossy tool_aac.ts libx264 aac mpegts -preset ultrafast -b:a 128k
tool_lossy tool_hevc_aac.mp4 libx265 aac mp4 -preset ultrafast -x265-params log-level=error -b:a 128k
tool_lossy tool_ac3.mkv libx264 ac3 matroska -preset ultrafast -b:a 192k
tool_lossy tool_mp2.mpg mpeg2video mp2 vob -b:a 192k
tool_lossy tool_opus.mkv libx264 libopus matroska -preset ultrafast -b:a 96k
# verify: noise-like sound (crowds, rain, applause; here white noise at -40
# dBFS), on which AAC's noise substitution and AC-3's dither leave a block
# after a seek only a few dB below the signal: it must be judged by its time.
# AAC at 64 kbit/s regenerates most of it, so that one block is not enough.
TOOL_WHITE="anoisesrc=color=white:amplitude=0.01:sample_rate=48000:duration=4:seed=7"
tool_noise() { # NAME VIDEO-CODEC AUDIO-CODEC FORMAT EXTRA...
  local name=$1 video=$2 audio=$3 format=$4
  shift 4
  make "$name" -f lavfi -i "$TOOL_VIDEO" -f lavfi -i "$TOOL_WHITE" -map 0:v -map 1:a -ac 2 \
    -c:v "$video" -c:a "$audio" "$@" -f "$format"
}
tool_noise tool_noise_aac.mp4 libx264 aac mp4 -preset ultrafast -b:a 128k
tool_noise tool_noise_aac64.mp4 libx264 aac mp4 -preset ultrafast -b:a 64k
tool_noise tool_noise_ac3.mkv libx264 ac3 matroska -preset ultrafast -b:a 192k
tool_noise tool_noise_mp2.mpg mpeg2video mp2 vob -b:a 192k
tool_noise tool_noise_opus.mkv libx264 libopus matroska -preset ultrafast -b:a 96k
tool_noise tool_noise_vorbis.mkv libx264 libvorbis matroska -preset ultrafast -q:a 3
# MBAFF-coded interlaced H.264 with AC-3 in a transport stream.
make tool_noise_mbaff_ac3.ts -f lavfi -i testsrc=size=320x240:rate=25:duration=4 -f lavfi -i "$TOOL_WHITE" \
  -map 0:v -map 1:a -ac 2 -c:v libx264 -preset ultrafast -flags +ildct+ilme -x264-params mbaff=1 -pix_fmt yuv420p \
  -c:a ac3 -b:a 192k -f mpegts
# The in-order decode of tool_ac3.mkv's audio, for the comparison's own tests.
make tool_ac3.f32le -i "$OUT/tool_ac3.mkv" -map 0:a:0 -f f32le

# Source timecode: a MOV timecode track from 01:00:00:00 (8 s at 25 fps), an
# MXF material package from 10:00:00:00, drop-frame 29.97 fps MOV starting
# two frames before a dropped minute boundary, and MPEG-2 with drop-frame
# timecode only in its GOP headers.
make tool_timecode.mov -f lavfi -i testsrc=size=160x120:rate=25:duration=8 \
  -f lavfi -i "aevalsrc=exprs='mod(n\,32768)/32768':s=48000:d=8" \
  -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a pcm_s16le -timecode 01:00:00:00 -f mov
make tool_timecode.mxf -f lavfi -i testsrc=size=160x120:rate=25:duration=2 \
  -c:v mpeg2video -q:v 4 -pix_fmt yuv422p -timecode 10:00:00:00 -f mxf
make tool_dropframe.mov -f lavfi -i testsrc=size=160x120:rate=30000/1001:duration=2 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -timecode "00:00:59;28" -f mov
make tool_gop_timecode.ts -f lavfi -i testsrc=size=160x120:rate=30000/1001:duration=2 \
  -c:v mpeg2video -q:v 4 -g 15 -gop_timecode "01:00:00;00" -drop_frame_timecode 1 -f mpegts

# probe: a stream description to report. 10-bit 4:2:2 interlaced H.264 with
# BT.709 colour, a 90-degree display rotation (set while copying, where the
# MOV muxer takes the rotate tag), an AAC and an AC-3 track.
if [[ ! -s "$OUT/tool_described.mov" ]]; then
  "${FF[@]}" -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "sine=d=2:sample_rate=48000" \
    -f lavfi -i "sine=frequency=660:d=2:sample_rate=44100" -map 0 -map 1 -map 2 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv422p10le -colorspace bt709 -color_primaries bt709 \
    -color_trc bt709 -color_range tv -flags +ildct+ilme -top 1 -field_order tt -b:v 300k \
    -c:a:0 aac -c:a:1 ac3 -f mov "$OUT/.tmp.described.mov"
  "${FF[@]}" -i "$OUT/.tmp.described.mov" -map 0 -c copy -metadata:s:v:0 rotate=90 -f mov "$OUT/.tmp.tool_described.mov"
  rm -f "$OUT/.tmp.described.mov"
  mv "$OUT/.tmp.tool_described.mov" "$OUT/tool_described.mov"
fi
# A container tag under the reader's own key prefix, which the reader must drop.
make tool_planted_tag.mov -f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v libx264 -preset ultrafast \
  -metadata "velmora:timecode=12:34:56:00" -metadata "VELMORA:video.codec=fake" -movflags use_metadata_tags -f mov
# Display rotation: h264_bframes.mp4 with each quarter turn set while copying
# (the MOV muxer takes the rotate tag), and frames 0 and 37 of each as the
# ffmpeg program shows them, turned for display before the conversion above.
for turn in 90 180 270; do
  make "tool_rotate_$turn.mov" -i "$OUT/h264_bframes.mp4" -map 0 -c copy -metadata:s:v:0 "rotate=$turn" -f mov
  make "tool_rotate_$turn.mov.rgb24" -i "$OUT/tool_rotate_$turn.mov" -map 0:v:0 -fps_mode passthrough \
    -vf "select='eq(n\,0)+eq(n\,37)',scale=flags=bilinear:in_color_matrix=bt601:in_range=tv,format=rgb24" -f rawvideo
done
# A tag whose value holds a newline, a terminal escape sequence and a C1 control.
make tool_control_tag.mkv -f lavfi -i "sine=d=1:sample_rate=8000" -c:a pcm_s16le \
  -metadata "comment=$(printf 'one\ntwo\033[31mred\302\233x')" -f matroska
for clip in tool_described.mov tool_aac.mp4 tool_ac3.mkv tool_mp2.mpg tool_opus.mkv; do probe "$clip"; done
# --- end of tool clips ---

# --- benchmark clips ---
# H.264 at 1280x720, 25 fps, 10 s, B-frames and a key frame every 2 s: the
# size at which decoder threads and per-frame copies show in bench/.
make bench_h264_720p.mp4 -f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 \
  -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p \
  -movflags +faststart -f mp4
# Large enough for decoder threads by default: the tests follow the threads
# through bursts of seeks and back to reading against this oracle.
oracle bench_h264_720p.mp4
# The random-access and decoder-thread figures: 1080p H.264 with three
# B-frames and a key frame every 5 s, 1080 MPEG-2 long GOP (15 pictures, two
# B-frames) in a transport stream, 1080p HEVC with a 5 s key-frame interval,
# and SD H.264 where threads cost more than they gain.
make bench_h264_1080p.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=12 \
  -c:v libx264 -preset veryfast -bf 3 -g 125 -keyint_min 125 -sc_threshold 0 -pix_fmt yuv420p \
  -movflags +faststart -f mp4
make bench_mpeg2_1080.ts -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=6 \
  -c:v mpeg2video -b:v 15M -maxrate 20M -bufsize 9M -bf 2 -g 15 -pix_fmt yuv420p -f mpegts
# Broadcast recordings without an index, for random access by bytes: 1080
# MPEG-2 in closed groups of 12, and 1080p H.264 with 2 s groups and B-frames,
# both in transport streams.
make bench_mpeg2_1080_gop12.ts -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=12 \
  -c:v mpeg2video -b:v 15M -maxrate 20M -bufsize 9M -bf 2 -g 12 -flags +cgop -sc_threshold 1000000000 -pix_fmt yuv420p -f mpegts
make bench_h264_1080p.ts -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=12 \
  -c:v libx264 -preset veryfast -bf 3 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p -f mpegts
make bench_hevc_1080p.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v libx265 -preset ultrafast \
  -x265-params log-level=error:keyint=125:min-keyint=125:bframes=3:scenecut=0 -pix_fmt yuv420p -f mp4
make bench_h264_sd.mp4 -f lavfi -i testsrc2=size=720x576:rate=25:duration=10 \
  -c:v libx264 -preset veryfast -bf 3 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p -f mp4
# Variable frame rate: 25 fps, 50 fps from 2 s to 3 s and from 5 s to 6 s, in
# a 1/1000 time base, with B-frames; beside h264_bframes.mp4 (25 fps), it shows
# what irregular frame times cost. Its oracle lets the tests check it too.
make bench_vfr.mp4 -f lavfi -i testsrc=size=320x240:rate=50:duration=8 \
  -vf "select='gte(mod(t\,3)\,2)+not(mod(n\,2))'" -fps_mode vfr -c:v libx264 -preset veryfast -bf 2 -g 50 \
  -sc_threshold 0 -pix_fmt yuv420p -video_track_timescale 1000 -f mp4
oracle bench_vfr.mp4
make bench_vfr.bgra.framemd5 -i "$OUT/bench_vfr.mp4" -map 0:v:0 -vf "scale=flags=bilinear,format=bgra" \
  -fps_mode passthrough -c:v rawvideo -f framemd5
# 4000 frames of 160x120 H.264 (a key picture every 2 s) as a raw elementary
# stream and the same stream in MP4: a walk backward in each.
make bench_walk.h264 -f lavfi -i testsrc=size=160x120:rate=25:duration=160 -c:v libx264 -preset ultrafast \
  -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p -f h264
make bench_walk.mp4 -f h264 -r 25 -i "$OUT/bench_walk.h264" -c copy -f mp4
# --- end of benchmark clips ---

# --- confinement and resource clips ---
# Small files whose valid headers declare what would take gigabytes, each
# within what FFmpeg itself accepts: small clips made by ffmpeg with their
# headers rewritten.
# patch NAME SOURCE PERL-CODE: applies PERL-CODE to the whole of SOURCE ($_).
patch() {
  local name=$1 source=$2 code=$3
  [[ -s "$OUT/$name" ]] && return 0
  perl -MCompress::Zlib -0777 -pe "$code" "$source" >"$OUT/.tmp.$name"
  mv "$OUT/.tmp.$name" "$OUT/$name"
}
RESOURCE_TMP="$OUT/.tmp.resource"
if [[ ! -s "$OUT/huge_picture.png" || ! -s "$OUT/huge_picture.gif" || ! -s "$OUT/huge_sample_rate.wav" ||
      ! -s "$OUT/huge_channel_count.wav" ]]; then
  mkdir -p "$RESOURCE_TMP"
  "${FF[@]}" -f lavfi -i color=c=red:size=64x48 -frames:v 1 -c:v png -f image2 "$RESOURCE_TMP/small.png"
  "${FF[@]}" -f lavfi -i testsrc=size=64x48:rate=5:duration=1 -f gif "$RESOURCE_TMP/small.gif"
  "${FF[@]}" -f lavfi -i "sine=d=1:sample_rate=8000" -c:a pcm_s16le -f wav "$RESOURCE_TMP/small.wav"
  # A 16000x16000 RGB PNG (IHDR rewritten, its CRC recomputed): 768 MB a picture.
  patch huge_picture.png "$RESOURCE_TMP/small.png" \
    'substr($_,16,8)=pack("NN",16000,16000); substr($_,29,4)=pack("N",crc32(substr($_,12,17)))'
  # A GIF whose logical screen is 16000x16000, which the decoder paints in full.
  patch huge_picture.gif "$RESOURCE_TMP/small.gif" 'substr($_,6,4)=pack("vv",16000,16000)'
  # One second of 8 kHz mono PCM whose header says 2 GHz, and 512 channels
  # (FFmpeg's most): buffers sized from the header would take gigabytes.
  patch huge_sample_rate.wav "$RESOURCE_TMP/small.wav" 'substr($_,24,8)=pack("VV",2000000000,4000000000)'
  patch huge_channel_count.wav "$RESOURCE_TMP/small.wav" \
    'substr($_,22,2)=pack("v",512); substr($_,28,4)=pack("V",8000*1024); substr($_,32,2)=pack("v",1024)'
  rm -rf "$RESOURCE_TMP"
fi
# A 16000x16000 Y4M header followed by 64 KiB: 384 MB a picture.
if [[ ! -s "$OUT/huge_picture.y4m" ]]; then
  { printf 'YUV4MPEG2 W16000 H16000 F25:1 Ip A1:1 C420jpeg\nFRAME\n'; head -c 65536 /dev/zero; } \
    >"$OUT/.tmp.huge_picture.y4m"
  mv "$OUT/.tmp.huge_picture.y4m" "$OUT/huge_picture.y4m"
fi
# 1000 tracks (FFmpeg's own limit), and 16 tracks of 7.1 at 192 kHz.
make many_streams.mkv -f lavfi -t 0.02 -i anullsrc=r=8000:cl=mono \
  $(for i in $(seq 1000); do printf -- '-map 0:a '; done) -c:a pcm_s16le -f matroska
make loud_tracks.mkv $(for i in $(seq 16); do printf -- '-f lavfi -t 0.05 -i anullsrc=r=192000:cl=7.1 '; done) \
  $(for i in $(seq 0 15); do printf -- "-map $i:a "; done) -c:a pcm_s16le -f matroska
# Within every limit above, but costly in what a reader holds: 8192x8192
# pictures of four codecs (gray, so a few KB each), H.264 declaring 16
# reference pictures, and 64 such streams in one file.
BIG=(-f lavfi -i color=c=gray:size=8192x8192:rate=25)
make big_refs_h264.mp4 "${BIG[@]}" -frames:v 30 -c:v libx264 -preset ultrafast -x264-params ref=16 \
  -pix_fmt yuv420p -f mp4
make big_hevc.mp4 "${BIG[@]}" -frames:v 3 -c:v libx265 -preset ultrafast -x265-params log-level=error \
  -pix_fmt yuv420p -tag:v hvc1 -f mp4
make big_av1.mkv "${BIG[@]}" -frames:v 3 -c:v libaom-av1 -cpu-used 8 -usage realtime -f matroska
make big_vp9.webm "${BIG[@]}" -frames:v 3 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 100k -f webm
make big_refs_short.mp4 "${BIG[@]}" -frames:v 2 -c:v libx264 -preset ultrafast -x264-params ref=16 \
  -pix_fmt yuv420p -f mp4
make big_streams.mkv -i "$OUT/big_refs_short.mp4" $(for i in $(seq 64); do printf -- '-map 0:v '; done) \
  -c copy -f matroska
# One MJPEG picture in MOV whose sample tables claim 89 million samples.
if [[ ! -s "$OUT/sample_claim.mov" ]]; then
  mkdir -p "$RESOURCE_TMP"
  "${FF[@]}" -f lavfi -i color=c=blue:size=64x48 -frames:v 1 -c:v mjpeg -f mov "$RESOURCE_TMP/one.mov"
  # stsz (constant size) and stts each count one sample: both now claim 89 000 000.
  patch sample_claim.mov "$RESOURCE_TMP/one.mov" \
    's/stsz(.{8})\x00\x00\x00\x01/stsz$1\x05\x4e\x08\x40/s; s/stts(.{8})\x00\x00\x00\x01/stts$1\x05\x4e\x08\x40/s'
  rm -rf "$RESOURCE_TMP"
fi
# Real files at the top of what the default budget lets through: one second
# of 8K 10-bit HEVC and one picture of 4K ProRes 4444.
make hevc_8k_10bit.mp4 -f lavfi -i testsrc2=size=7680x4320:rate=25 -frames:v 2 -c:v libx265 -preset ultrafast \
  -x265-params log-level=error -pix_fmt yuv420p10le -tag:v hvc1 -f mp4
make prores4444_4k.mov -f lavfi -i testsrc2=size=4096x2160:rate=25 -frames:v 2 -c:v prores_ks -profile:v 4444 \
  -pix_fmt yuva444p10le -f mov
# Four seconds whose headers claim far more than the file holds: an Ogg
# Vorbis whose last page's granule is forged (its CRC recomputed), a FLAC whose
# STREAMINFO counts 2^36-1 samples (397 h at 48 kHz), and an MJPEG AVI whose
# headers count 2^31-1 frames.
if [[ ! -s "$OUT/forged_granule.ogg" || ! -s "$OUT/forged_total.flac" || ! -s "$OUT/forged_frames.avi" ]]; then
  mkdir -p "$RESOURCE_TMP"
  "${FF[@]}" -f lavfi -i "sine=sample_rate=48000:duration=4" -c:a libvorbis -f ogg "$RESOURCE_TMP/four.ogg"
  "${FF[@]}" -f lavfi -i "sine=sample_rate=48000:duration=4" -c:a flac -f flac "$RESOURCE_TMP/four.flac"
  "${FF[@]}" -f lavfi -i testsrc=size=160x120:rate=25:duration=4 -c:v mjpeg -f avi "$RESOURCE_TMP/four.avi"
  patch forged_granule.ogg "$RESOURCE_TMP/four.ogg" '
    my $at = rindex($_, "OggS");
    substr($_, $at + 6, 8) = pack("Q<", 1 << 52);
    my $size = 27 + ord(substr($_, $at + 26, 1));
    for my $segment (0 .. ord(substr($_, $at + 26, 1)) - 1) { $size += ord(substr($_, $at + 27 + $segment, 1)) }
    substr($_, $at + 22, 4) = "\0" x 4;
    my $crc = 0;
    for my $byte (unpack("C*", substr($_, $at, $size))) {
      $crc ^= $byte << 24;
      for my $bit (1 .. 8) { $crc = $crc & 0x80000000 ? (($crc << 1) ^ 0x04c11db7) & 0xffffffff : ($crc << 1) & 0xffffffff }
    }
    substr($_, $at + 22, 4) = pack("V", $crc);'
  patch forged_total.flac "$RESOURCE_TMP/four.flac" \
    'substr($_, 21, 1) = chr(ord(substr($_, 21, 1)) | 0x0f); substr($_, 22, 4) = "\xff" x 4'
  patch forged_frames.avi "$RESOURCE_TMP/four.avi" '
    for my $chunk ("avih", "strh") {
      my $at = index($_, $chunk) + 8 + ($chunk eq "avih" ? 16 : 32);
      substr($_, $at, 4) = pack("V", 2147483647);
    }'
  rm -rf "$RESOURCE_TMP"
fi
# Data followed by zeros (space allocated ahead by a recorder, a copy padded
# by a tool or an attacker): 4 MiB of written zeros, then a 1 GiB hole, which
# takes no disk.
zero_tail() {
  head -c 4194304 /dev/zero >>"$1"
  truncate -s +1G "$1"
}
derive zero_tail.h264 field_es.h264 zero_tail
derive zero_tail.ts mpeg2_ntsc.ts zero_tail
derive zero_tail.mxf field_mxf_short37.mxf zero_tail
# --- end of confinement and resource clips ---

echo "$SUM" >"$STAMP"
