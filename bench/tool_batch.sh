#!/usr/bin/env bash
# The tool against the short OpenCV program (opencv_pages) on a batch of
# page files, pinned to two processors: pages per second, peak memory,
# system time and page faults from /usr/bin/time, medians of interleaved
# repeats.
#   bench/tool_batch.sh BUILD_DIR [PAGES] [REPEATS] [CPUS]
# e.g. bench/tool_batch.sh build/default 100 5 0,1
set -euo pipefail
build=${1:?build directory}
pages=${2:-100}
repeats=${3:-5}
cpus=${4:-0,1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
"$build/bench/tonecut_write_page" "$work/in/p0000.bmp" A4 rgb24
for ((i = 1; i < pages; ++i)); do cp "$work/in/p0000.bmp" "$(printf '%s/in/p%04d.bmp' "$work" "$i")"; done
cat "$work"/in/*.bmp > /dev/null  # in the page cache for every run

run() {  # name command...: one timed run, one line "name elapsed user sys peakKB faults"
  local name=$1
  shift
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f "$name %e %U %S %M %R" -o "$work/time" taskset -c "$cpus" "$@" > /dev/null
  cat "$work/time"
}

for ((r = 0; r < repeats; ++r)); do
  for jobs in 1 2 4; do run "tonecut-j$jobs" "$build/tools/tonecut" -q -j "$jobs" "$work"/in/*.bmp -d "$work/out"; done
  if [[ -x "$build/bench/opencv_pages" ]]; then run opencv "$build/bench/opencv_pages" "$work/out" "$work"/in/*.bmp; fi
done > "$work/runs"

echo "command: taskset -c $cpus, $pages A4 24-bit BMP pages, $repeats interleaved repeats, medians"
printf '  %-12s %9s %9s %10s %12s %13s\n' run "pages/s" "sys/run" "peak MB" "faults/page" "vs opencv"
/usr/bin/python3 - "$work/runs" "$pages" <<'PY'
import statistics, sys
runs, pages = {}, int(sys.argv[2])
for line in open(sys.argv[1]):
    name, elapsed, user, system, peak, faults = line.split()
    runs.setdefault(name, []).append((float(elapsed), float(system), int(peak), int(faults)))
med = lambda rows, i: statistics.median(r[i] for r in rows)
opencv = pages / med(runs["opencv"], 0) if "opencv" in runs else float("nan")
for name, rows in runs.items():
    rate = pages / med(rows, 0)
    print(f"  {name:12s} {rate:9.1f} {med(rows, 1) / med(rows, 0):9.0%} {med(rows, 2) / 1024:10.1f} "
          f"{med(rows, 3) / pages:12.0f} {rate / opencv:12.2f}x")
PY
