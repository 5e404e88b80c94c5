#!/usr/bin/env bash
# Many readers open at once: what each holds after reading a frame and an
# audio block, and once idle; what waking costs beside a random request; and
# what Open costs with the automatic thread choice beside one thread. Prints
# Markdown tables (bench/RESULTS.md, "Many readers at once").
#   bench/idle_readers.sh [BUILD_FOLDER] [COUNTS]    (default: build, "1 50 200 1000")
# The build folder must have been configured with benchmarks on; the clip, a
# short 1080p H.264 with AAC, is made in BUILD_FOLDER/media on first use.
set -euo pipefail

BUILD=${1:-build}
COUNTS=${2:-"1 50 200 1000"}
BENCH="$BUILD/bench/idle_readers_bench"
CLIP="$(cd "$BUILD" && pwd)/media/idle_1080p_aac.mp4"
[[ -x "$BENCH" ]] || { echo "idle_readers.sh: missing $BENCH (build with benchmarks)" >&2; exit 2; }

# 4 s of 1080p at 25 fps, a key frame every 2 s and three B-frames; stereo
# AAC from the encoder's defaults (noise substitution on).
if [[ ! -s "$CLIP" ]]; then
  mkdir -p "$(dirname "$CLIP")"
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=4 \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
    -c:v libx264 -preset veryfast -bf 3 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p \
    -c:a aac -b:a 128k -ac 2 -movflags +faststart "$CLIP.part.mp4"
  mv "$CLIP.part.mp4" "$CLIP"
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
echo "idle_readers.sh: runs in $WORK" >&2

# Each side and count in a process of its own: memory one side freed would
# count for the next. The peers hold every reader open at once, so they stop
# where they would not fit beside the other work on the machine.
for n in $COUNTS; do
  env -u VELMORA_FFMPEG_READER_THREADS "$BENCH" module "$n" "$CLIP" >>"$WORK/module.jsonl"
done
VELMORA_FFMPEG_READER_THREADS=1 "$BENCH" module 200 "$CLIP" >>"$WORK/module1.jsonl"
for n in $COUNTS; do
  if ((n <= 200)); then "$BENCH" plain "$n" "$CLIP" >>"$WORK/plain.jsonl"; fi
  if ((n <= 50)); then "$BENCH" ffms2 "$n" "$CLIP" >>"$WORK/ffms2.jsonl"; fi
done
env -u VELMORA_FFMPEG_READER_THREADS "$BENCH" open-time 200 "$CLIP" >>"$WORK/open.jsonl"

python3 - "$WORK" <<'PY'
import json, os, subprocess, sys
work = sys.argv[1]
def load(name):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]
cpu = "unknown"
with open("/proc/cpuinfo") as f:
    for line in f:
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
nproc = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
print(f"Machine: {cpu}, nproc {nproc}. Shared and noisy: read the ratios, measured in one process.\n")
def f(v, d=2):
    return "n/a" if v is None else f"{v:.{d}f}"

print("### What the process holds per reader (1080p H.264 with AAC; resident MiB per reader; threads and descriptors in all)\n")
print("| side | readers | after a frame and a block: MiB / threads / descriptors | idle: MiB / threads / descriptors | Open, ms per reader |")
print("|---|---|---|---|---|")
rows = [("module", r) for r in load("module.jsonl")] + [("module, one thread", r) for r in load("module1.jsonl")] + \
       [("plain libav, one thread", r) for r in load("plain.jsonl")] + [("FFMS2 with its index, one thread", r) for r in load("ffms2.jsonl")]
for side, r in rows:
    idle = (f"{f(r['idle_resident_mib_per_reader'])} / {int(r['idle_threads'])} / {int(r['idle_descriptors'])}"
            if "idle_resident_mib_per_reader" in r else "(holds everything)")
    print(f"| {side} | {int(r['readers'])} | {f(r['reading_resident_mib_per_reader'])} / {int(r['reading_threads'])} / "
          f"{int(r['reading_descriptors'])} | {idle} | {f(r['open_ms_per_reader'])} |")

print("\n### Waking: the next frame and the next audio block of each idle reader, in random order, beside random requests in the same run (ms)\n")
print("| threads | readers | next frame, woken: median / p95 | random frame request, median | woken / random | next block, woken: median / p95 | random block (seek + block), median | woken equal to awake (checked) |")
print("|---|---|---|---|---|---|---|---|")
for label, rs in (("automatic", load("module.jsonl")), ("one", load("module1.jsonl"))):
    for r in rs:
        ratio = r["wake_frame_median_ms"] / r["random_frame_median_ms"] if r["random_frame_median_ms"] else None
        print(f"| {label} | {int(r['readers'])} | {f(r['wake_frame_median_ms'], 1)} / {f(r['wake_frame_p95_ms'], 1)} | "
              f"{f(r['random_frame_median_ms'], 1)} | {f(ratio)} | {f(r['wake_block_median_ms'])} / {f(r['wake_block_p95_ms'])} | "
              f"{f(r['random_block_median_ms'])} | {int(r['wake_exact'])} of {int(r['wake_checked'])} |")

for r in load("open.jsonl"):
    print(f"\n### Opening {int(r['readers'])} readers one after another (median of 3 rounds, in one process)\n")
    print("| automatic threads, ms per reader | one thread, ms per reader | automatic / one thread |")
    print("|---|---|---|")
    print(f"| {f(r['automatic_open_ms_per_reader'])} | {f(r['one_thread_open_ms_per_reader'])} | "
          f"{f(r['automatic_over_one_thread'])} |")
PY
