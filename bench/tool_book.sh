#!/usr/bin/env bash
# The tool making one PDF of a book of A4 JPEG pages (300 dpi colour scans
# written by tonecut_write_page) at -j 1, -j 2 and -j 4, pinned to the
# processors given: pages per second, the speed-up over -j 1, system time
# and peak memory from /usr/bin/time, medians of interleaved repeats. Every
# run's PDF must equal the -j 1 one byte for byte (SOURCE_DATE_EPOCH pins
# its date).
#   bench/tool_book.sh BUILD_DIR [PAGES] [REPEATS] [CPUS]
# e.g. bench/tool_book.sh build/default 200 5 0-3
set -euo pipefail
build=${1:?build directory}
pages=${2:-200}
repeats=${3:-5}
cpus=${4:-0-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
"$build/bench/tonecut_write_page" "$work/in/p0000.jpg" A4 rgb24
for ((i = 1; i < pages; ++i)); do cp "$work/in/p0000.jpg" "$(printf '%s/in/p%04d.jpg' "$work" "$i")"; done
cat "$work"/in/*.jpg > /dev/null  # in the page cache for every run
export SOURCE_DATE_EPOCH=1700000000

run() {  # jobs: one timed run, one line "j elapsed user sys peakKB"
  local jobs=$1
  /usr/bin/time -f "$jobs %e %U %S %M" -o "$work/time" \
    taskset -c "$cpus" "$build/tools/tonecut" -q -j "$jobs" "$work"/in/*.jpg -o "$work/book-$jobs.pdf"
  cat "$work/time"
  cmp -s "$work/book-1.pdf" "$work/book-$jobs.pdf" || { echo "-j $jobs wrote other bytes than -j 1" >&2; exit 1; }
}

run 1 > /dev/null  # the reference PDF, and warm
for ((r = 0; r < repeats; ++r)); do
  for jobs in 1 2 4; do run "$jobs"; done
done > "$work/runs"

echo "command: taskset -c $cpus, $pages A4 JPEG pages ($(stat -c %s "$work/in/p0000.jpg") bytes each) into one" \
  "PDF, $repeats interleaved repeats, medians; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-6s %9s %9s %9s %9s %9s\n' run "seconds" "pages/s" "vs -j 1" "sys/run" "peak MB"
/usr/bin/python3 - "$work/runs" "$pages" <<'PY'
import statistics, sys
runs, pages = {}, int(sys.argv[2])
for line in open(sys.argv[1]):
    jobs, elapsed, user, system, peak = line.split()
    runs.setdefault(jobs, []).append((float(elapsed), float(system), int(peak)))
med = lambda rows, i: statistics.median(r[i] for r in rows)
one = med(runs["1"], 0)
for jobs, rows in runs.items():
    seconds = med(rows, 0)
    print(f"  -j {jobs:3s} {seconds:9.2f} {pages / seconds:9.1f} {one / seconds:8.2f}x "
          f"{med(rows, 1) / seconds:9.0%} {med(rows, 2) / 1024:9.1f}")
PY
