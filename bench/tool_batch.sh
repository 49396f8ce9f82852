#!/usr/bin/env bash
# The tool against the short OpenCV program (opencv_pages) on batches of
# page files, pinned to the given processors: BMP to PNG against OpenCV's
# BMP to PNG, and JPEG to TIFF (Group 4) against OpenCV's JPEG to PNG.
# Pages per second, peak memory, system time and page faults from
# /usr/bin/time, medians of interleaved repeats, the load beside them.
#   bench/tool_batch.sh BUILD_DIR [PAGES] [REPEATS] [CPUS]
# e.g. bench/tool_batch.sh build/default 100 5 0,1
set -euo pipefail
build=${1:?build directory}
pages=${2:-100}
repeats=${3:-5}
cpus=${4:-0,1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bmp" "$work/jpeg"
"$build/bench/tonecut_write_page" "$work/bmp/p0000.bmp" A4 rgb24
have_opencv=0
if [[ -x "$build/bench/opencv_pages" ]]; then
  have_opencv=1
  "$build/bench/opencv_pages" --jpeg "$work/bmp/p0000.bmp" "$work/jpeg/p0000.jpg"
fi
for ((i = 1; i < pages; ++i)); do
  cp "$work/bmp/p0000.bmp" "$(printf '%s/bmp/p%04d.bmp' "$work" "$i")"
  if ((have_opencv)); then cp "$work/jpeg/p0000.jpg" "$(printf '%s/jpeg/p%04d.jpg' "$work" "$i")"; fi
done
cat "$work"/bmp/* "$work"/jpeg/* > /dev/null 2>&1 || true  # in the page cache for every run

run() {  # name command...: one timed run, one line "name elapsed user sys peakKB faults"
  local name=$1
  shift
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f "$name %e %U %S %M %R" -o "$work/time" taskset -c "$cpus" "$@" > /dev/null
  cat "$work/time"
}

for ((r = 0; r < repeats; ++r)); do
  for jobs in 1 2 4; do
    run "bmp-png-j$jobs" "$build/tools/tonecut" -q -j "$jobs" -f png "$work"/bmp/*.bmp -d "$work/out"
  done
  if ((have_opencv)); then
    run "jpeg-tiff-j1" "$build/tools/tonecut" -q -j 1 "$work"/jpeg/*.jpg -d "$work/out"
    run "opencv-bmp-png" "$build/bench/opencv_pages" "$work/out" "$work"/bmp/*.bmp
    run "opencv-jpeg-png" "$build/bench/opencv_pages" "$work/out" "$work"/jpeg/*.jpg
  fi
done > "$work/runs"

echo "command: taskset -c $cpus, $pages A4 24-bit pages, $repeats interleaved repeats, medians; $(uptime)"
printf '  %-16s %9s %9s %10s %12s %13s\n' run "pages/s" "sys/run" "peak MB" "faults/page" "vs opencv"
/usr/bin/python3 - "$work/runs" "$pages" <<'PY'
import statistics, sys
runs, pages = {}, int(sys.argv[2])
for line in open(sys.argv[1]):
    name, elapsed, user, system, peak, faults = line.split()
    runs.setdefault(name, []).append((float(elapsed), float(system), int(peak), int(faults)))
med = lambda rows, i: statistics.median(r[i] for r in rows)
rate = lambda name: pages / med(runs[name], 0) if name in runs else float("nan")
for name, rows in runs.items():
    # Each run of the tool against OpenCV on the same input format.
    peer = "opencv-jpeg-png" if name.startswith("jpeg") else "opencv-bmp-png"
    print(f"  {name:16s} {rate(name):9.1f} {med(rows, 1) / med(rows, 0):9.0%} {med(rows, 2) / 1024:10.1f} "
          f"{med(rows, 3) / pages:12.0f} {rate(name) / rate(peer):12.2f}x")
PY
