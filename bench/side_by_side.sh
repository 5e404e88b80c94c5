#!/usr/bin/env bash
# Runs the side-by-side benchmark (module, plain FFmpeg, FFMS2) on the test
# clips and prints the results as Markdown: the machine, then one table per
# figure. Every side runs in the same process and iteration, so read the
# ratios; absolute times move with the machine's load.
#   bench/side_by_side.sh [BUILD_FOLDER]     (default: build)
# The build folder must have been configured with benchmarks on and its test
# media generated (ctest -R generate_test_media).
set -euo pipefail

BUILD=${1:-build}
BENCH="$BUILD/bench/side_by_side_bench"
MEMORY="$BUILD/bench/reader_memory"
MEDIA="$BUILD/media"
for f in "$BENCH" "$MEMORY" "$MEDIA/bench_h264_720p.mp4" "$MEDIA/bench_h264_1080p.mp4" "$MEDIA/bench_vfr.mp4"; do
  [[ -e "$f" ]] || { echo "side_by_side.sh: missing $f (build with benchmarks, generate the media)" >&2; exit 2; }
done

# A two-hour recording and a ten-second one made the same way, for the cost
# of opening a long transport stream; too large for the test media, made once.
for clip in "bench_long10s.ts 10" "bench_long2h.ts 7200"; do
  set -- $clip
  [[ -s "$MEDIA/$1" ]] && continue
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc=size=64x48:rate=25:duration=$2" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" -c:v mpeg2video -q:v 8 -g 12 -bf 2 \
    -c:a mp2 -b:a 64k -f mpegts "$MEDIA/.tmp.$1"
  mv "$MEDIA/.tmp.$1" "$MEDIA/$1"
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Every side on one thread; then the module's own thread choice against one
# thread and one per core, in one process (those benchmarks set it themselves).
VELMORA_FFMPEG_READER_THREADS=1 "$BENCH" --benchmark_filter='^(Video|Open|Audio)' --benchmark_format=json \
  >"$WORK/threads1.json" 2>/dev/null
env -u VELMORA_FFMPEG_READER_THREADS "$BENCH" --benchmark_filter='^Threads' --benchmark_format=json \
  >"$WORK/threads.json" 2>/dev/null
for clip in h264_bframes.mp4 h264_gop10.mkv mpeg2_ntsc.ts bench_h264_720p.mp4 bench_h264_1080p.mp4; do
  for side in module plain ffms2; do
    printf '%s %s %s\n' "$clip" "$side" "$(VELMORA_FFMPEG_READER_THREADS=1 "$MEMORY" "$side" "$MEDIA/$clip")"
  done
done >"$WORK/memory.txt"

python3 - "$WORK" <<'PY'
import json, sys, os, re, subprocess
work = sys.argv[1]
def load(name):
    with open(os.path.join(work, name)) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        name = re.sub(r"/iterations:\d+$", "", b["name"])
        out[name] = b
    return out, data["context"]
one, context = load("threads1.json")
auto, _ = load("threads.json")
cpu = "unknown"
with open("/proc/cpuinfo") as f:
    for line in f:
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
nproc = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
print(f"Machine: {cpu}, nproc {nproc}; run {context.get('date', '')}. "
      "The machine is shared and noisy: compare the ratios, which are measured in the same iteration, "
      "not the absolute times.\n")
def f(v, digits=3):
    return "n/a" if v is None else f"{v:.{digits}f}"
def ratio(a, b, digits=2):
    return "n/a" if a is None or not b else f"{a / b:.{digits}f}"
def rows(prefix, table):
    return sorted((k[len(prefix):], v) for k, v in table.items() if k.startswith(prefix))

print("All sides on one decoder thread (VELMORA_FFMPEG_READER_THREADS=1) except in the last tables.\n")
print("### Sequential delivery of every frame (ms per picture of the clip; speed = plain time / side's time for the whole clip, 1.00 = as fast as plain)\n")
print("| clip | output | plain | module | module speed | FFMS2 | FFMS2 speed | frames delivered (plain/module/FFMS2) |")
print("|---|---|---|---|---|---|---|---|")
for key, b in rows("VideoSequential/", one):
    output, clip = key.split("/", 1)
    print(f"| {clip} | {output} | {f(b.get('plain_ms_per_frame'))} | {f(b.get('module_ms_per_frame'))} | "
          f"{f(b.get('module_speed'), 2)} | {f(b.get('ffms2_ms_per_frame'))} | {f(b.get('ffms2_speed'), 2)} | "
          f"{int(b.get('plain_frames', 0))}/{int(b.get('module_frames', 0))}/{int(b.get('ffms2_frames', 0))} |")

vfr = [(o, one.get(f"VideoSequential/{o}/bench_vfr.mp4"), one.get(f"VideoSequential/{o}/h264_bframes.mp4"))
       for o in ("native", "bgra")]
if any(v and c for _, v, c in vfr):
    print("\n### Variable against constant frame rate (module speed relative to plain decoding, from the table above)\n")
    print("| output | bench_vfr.mp4 (25/50 fps) | h264_bframes.mp4 (25 fps) | variable / constant |")
    print("|---|---|---|---|")
    for output, v, c in vfr:
        if v and c:
            print(f"| {output} | {f(v.get('module_speed'), 2)} | {f(c.get('module_speed'), 2)} | "
                  f"{ratio(v.get('module_speed'), c.get('module_speed'))} |")

print("\n### Random access (100 requests, fixed seed; ms; every side one thread)\n")
print("| clip | module request median / p95 | plain median / p95 | FFMS2 median / p95 | module / FFMS2 median | "
      "pictures per request: module / without skipping / plain / ideal | module Seek median / p95 |")
print("|---|---|---|---|---|---|---|")
for clip, b in rows("VideoRandom/", one):
    print(f"| {clip} | {f(b.get('module_median_ms'), 2)} / {f(b.get('module_p95_ms'), 2)} | "
          f"{f(b.get('plain_median_ms'), 2)} / {f(b.get('plain_p95_ms'), 2)} | "
          f"{f(b.get('ffms2_median_ms'), 2)} / {f(b.get('ffms2_p95_ms'), 2)} | "
          f"{ratio(b.get('module_median_ms'), b.get('ffms2_median_ms'))} | "
          f"{f(b.get('pictures_per_request'), 1)} / {f(b.get('every_pictures_per_request'), 1)} / "
          f"{f(b.get('plain_pictures_per_request'), 1)} / {f(b.get('ideal_pictures'), 1)} | "
          f"{f(b.get('module_seek_median_ms'), 2)} / {f(b.get('module_seek_p95_ms'), 2)} |")

print("\n### Random access by bytes in transport streams: what a request costs the module (from the table above)\n")
print("| clip | module / FFMS2 median | demuxer seeks per request | KiB read per request | pictures unlike FFMS2's |")
print("|---|---|---|---|---|")
for clip, b in rows("VideoRandom/", one):
    if not clip.endswith(".ts"):
        continue
    print(f"| {clip} | {ratio(b.get('module_median_ms'), b.get('ffms2_median_ms'))} | "
          f"{f(b.get('module_seeks_per_request'), 2)} | {f(b.get('module_kib_per_request'), 0)} | "
          f"{int(b.get('module_pictures_unlike_ffms2', 0))} |")
long = one.get("Open/long_recording")
if long:
    print(f"\nOpening a two-hour transport stream against a ten-second one made the same way (64x48 MPEG-2 + MP2, "
          f"median of 10 each, alternating): {f(long.get('long_open_ms'), 2)} ms against "
          f"{f(long.get('short_open_ms'), 2)} ms, {f(long.get('long_over_short'), 2)}x; "
          f"{f(long.get('long_open_kib'), 0)} KiB read against {f(long.get('short_open_kib'), 0)} KiB.")

print("\n### Time to open (median of 10, ms)\n")
print("| clip | module Open | plain open (demuxer + decoder) | FFMS2 indexing | FFMS2 source from index |")
print("|---|---|---|---|---|")
for clip, b in rows("Open/", one):
    if clip == "long_recording":
        continue
    print(f"| {clip} | {f(b.get('module_open_ms'), 2)} | {f(b.get('plain_open_ms'), 2)} | "
          f"{f(b.get('ffms2_index_ms'), 2)} | {f(b.get('ffms2_open_ms'), 2)} |")

print("\n### Audio, every track in 1024-sample blocks, opening included (ms per clip; several tracks: combined blocks)\n")
print("| clip | plain | module | module speed | FFMS2 | FFMS2 speed | module Seek + one block median / p95 |")
print("|---|---|---|---|---|---|---|")
for clip, b in rows("AudioSequential/", one):
    s = one.get("AudioSeek/" + clip, {})
    print(f"| {clip} | {f(b.get('plain_ms'), 2)} | {f(b.get('module_ms'), 2)} | {f(b.get('module_speed'), 2)} | "
          f"{f(b.get('ffms2_ms'), 2)} | {f(b.get('ffms2_speed'), 2)} | "
          f"{f(s.get('module_seek_median_ms'), 2)} / {f(s.get('module_seek_p95_ms'), 2)} |")

print("\n### Decoder threads: the module's own choice (no setting) against one thread and one per core, in one process\n")
capacity = auto.get("Threads/capacity", {}).get("capacity")
print(f"What a second thread added on the machine at the start of these runs (the same arithmetic on one thread, "
      f"then on two at once; 2.00 = two idle cores): {f(capacity, 2)}. The three readers take turns every 8 frames.\n")
print("| figure | clip | automatic | one thread | one per core | automatic gain (one / automatic) | one-per-core gain (one / one per core) |")
print("|---|---|---|---|---|---|---|")
for clip, b in rows("Threads/sequential/", auto):
    print(f"| sequential ms/frame (native) | {clip} | {f(b.get('auto_ms_per_frame'))} | {f(b.get('one_ms_per_frame'))} | "
          f"{f(b.get('cores_ms_per_frame'))} | {f(b.get('auto_gain'), 2)} | {f(b.get('cores_gain'), 2)} |")
for clip, b in rows("Threads/random/", auto):
    print(f"| random request median ms | {clip} | {f(b.get('auto_median_ms'), 2)} | {f(b.get('one_median_ms'), 2)} | "
          f"{f(b.get('cores_median_ms'), 2)} | {ratio(b.get('one_median_ms'), b.get('auto_median_ms'))} | "
          f"{ratio(b.get('one_median_ms'), b.get('cores_median_ms'))} |")

print("\n### Peak resident memory of one open reader (KiB growth; 25 frames delivered as BGRA)\n")
print("| clip | module | plain | FFMS2 (index included) |")
print("|---|---|---|---|")
memory = {}
with open(os.path.join(work, "memory.txt")) as f:
    for line in f:
        parts = line.split()
        if len(parts) == 3:
            memory.setdefault(parts[0], {})[parts[1]] = parts[2]
for clip, sides in memory.items():
    print(f"| {clip} | {sides.get('module', 'n/a')} | {sides.get('plain', 'n/a')} | {sides.get('ffms2', 'n/a')} |")
PY
