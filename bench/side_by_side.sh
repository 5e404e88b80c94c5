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
for f in "$BENCH" "$MEMORY" "$MEDIA/bench_h264_720p.mp4"; do
  [[ -e "$f" ]] || { echo "side_by_side.sh: missing $f (build with benchmarks, generate the media)" >&2; exit 2; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

VELMORA_FFMPEG_READER_THREADS=1 "$BENCH" --benchmark_format=json >"$WORK/threads1.json" 2>/dev/null
VELMORA_FFMPEG_READER_THREADS=0 "$BENCH" --benchmark_filter='^Video' --benchmark_format=json \
  >"$WORK/threads0.json" 2>/dev/null
for clip in h264_bframes.mp4 h264_gop10.mkv mpeg2_ntsc.ts bench_h264_720p.mp4; do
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
zero, _ = load("threads0.json")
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
def rows(prefix, table):
    return sorted((k[len(prefix):], v) for k, v in table.items() if k.startswith(prefix))

print("### Sequential delivery of every frame (ms per frame; speed = plain / side, 1.00 = as fast as plain)\n")
print("| clip | output | plain | module | module speed | FFMS2 | FFMS2 speed | frames (plain/module/FFMS2) |")
print("|---|---|---|---|---|---|---|---|")
for key, b in rows("VideoSequential/", one):
    output, clip = key.split("/", 1)
    print(f"| {clip} | {output} | {f(b.get('plain_ms_per_frame'))} | {f(b.get('module_ms_per_frame'))} | "
          f"{f(b.get('module_speed'), 2)} | {f(b.get('ffms2_ms_per_frame'))} | {f(b.get('ffms2_speed'), 2)} | "
          f"{int(b.get('plain_frames', 0))}/{int(b.get('module_frames', 0))}/{int(b.get('ffms2_frames', 0))} |")

print("\n### Random access (100 requests, fixed seed; ms)\n")
print("| clip | module request median / p95 | module Seek median / p95 | FFMS2 request median / p95 | pictures decoded per request (module) | ideal (distance from previous key frame + 1) |")
print("|---|---|---|---|---|---|")
for clip, b in rows("VideoRandom/", one):
    print(f"| {clip} | {f(b.get('module_median_ms'), 2)} / {f(b.get('module_p95_ms'), 2)} | "
          f"{f(b.get('module_seek_median_ms'), 2)} / {f(b.get('module_seek_p95_ms'), 2)} | "
          f"{f(b.get('ffms2_median_ms'), 2)} / {f(b.get('ffms2_p95_ms'), 2)} | "
          f"{f(b.get('pictures_per_request'), 1)} | {f(b.get('ideal_pictures'), 1)} |")

print("\n### Time to open (median of 10, ms)\n")
print("| clip | module Open | plain open (demuxer + decoder) | FFMS2 indexing | FFMS2 source from index |")
print("|---|---|---|---|---|")
for clip, b in rows("Open/", one):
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

print("\n### Decoder threads: VELMORA_FFMPEG_READER_THREADS=0 (one per core) against 1 (all sides follow the setting)\n")
print("| figure | clip | threads 1 | threads 0 | gain (1 / 0) |")
print("|---|---|---|---|---|")
for key, b in rows("VideoSequential/", one):
    z = zero.get("VideoSequential/" + key)
    if z:
        a, c = b.get("module_ms_per_frame"), z.get("module_ms_per_frame")
        print(f"| sequential ms/frame ({key.split('/')[0]}) | {key.split('/', 1)[1]} | {f(a)} | {f(c)} | {f(a / c, 2)} |")
for clip, b in rows("VideoRandom/", one):
    z = zero.get("VideoRandom/" + clip)
    if z:
        a, c = b.get("module_median_ms"), z.get("module_median_ms")
        print(f"| random request median ms | {clip} | {f(a, 2)} | {f(c, 2)} | {f(a / c, 2)} |")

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
