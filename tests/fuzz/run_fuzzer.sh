#!/usr/bin/env bash
# run_fuzzer.sh regressions FUZZER FOLDER         replays every kept input once
# run_fuzzer.sh run FUZZER MEDIA WORK SECONDS [ARTIFACTS]
#   fuzzes for SECONDS, seeded with the first 16 KiB of every test clip; a
#   crashing input is written to ARTIFACTS (default: WORK/artifacts). WORK
#   keeps the corpus, so runs in chunks continue one another.
set -euo pipefail
mode=$1 fuzzer=$2
case $mode in
  regressions)
    shopt -s nullglob
    inputs=("$3"/*)
    if ((${#inputs[@]} == 0)); then echo "no regression inputs"; exit 0; fi
    exec "$fuzzer" -rss_limit_mb=4096 "${inputs[@]}"
    ;;
  run)
    media=$3 work=$4 seconds=$5 artifacts=${6:-$4/artifacts}
    mkdir -p "$work/corpus" "$artifacts"
    # Every clip the media script writes seeds the run, whatever its kind:
    # all files there but the oracles written beside the clips (ffprobe's
    # JSON, frame times and checksums, raw decoded samples and pictures).
    for clip in "$media"/*; do
      [[ -f "$clip" ]] || continue
      case $clip in *.json | *.pts | *.framemd5 | *.md5 | *.s16 | *.s16le | *.f32le | *.bgra | *.bgra64 | *.rgb24) continue ;; esac
      head -c 16384 "$clip" >"$work/corpus/seed-$(basename "$clip")"
    done
    # An input is reported as slow only where it would fail: on a machine
    # shared with builds, a second of work can take ten.
    exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -timeout=60 -report_slow_units=60 \
      -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/"
    ;;
  *)
    echo "usage: run_fuzzer.sh regressions|run ..." >&2
    exit 2
    ;;
esac
