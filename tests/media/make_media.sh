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

# --- tool clips ---
# Frames 0, 1, 37, 62, 125, 130, 187 and 249 of h264_bframes.mp4 as RGB24, by
# the scale filter with BT.601 limited range: the stills and contact-sheet
# cells the host tool must write, in that order.
make h264_bframes.tool.rgb24 -i "$OUT/h264_bframes.mp4" -map 0:v:0 -fps_mode passthrough \
  -vf "select='eq(n\,0)+eq(n\,1)+eq(n\,37)+eq(n\,62)+eq(n\,125)+eq(n\,130)+eq(n\,187)+eq(n\,249)',scale=flags=bilinear:in_color_matrix=bt601:in_range=tv,format=rgb24" \
  -f rawvideo
# --- end of tool clips ---

# --- benchmark clips ---
# H.264 at 1280x720, 25 fps, 10 s, B-frames and a key frame every 2 s: the
# size at which decoder threads and per-frame copies show in bench/.
make bench_h264_720p.mp4 -f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 \
  -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p \
  -movflags +faststart -f mp4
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
# --- end of confinement and resource clips ---

echo "$SUM" >"$STAMP"
