#!/usr/bin/env bash
# Each libFuzzer target for a bounded time (TONECUT_FUZZ_SECONDS, 60 by
# default) under AddressSanitizer and UndefinedBehaviorSanitizer, starting
# from the seed corpus in fuzz/corpus/. New inputs stay in build/fuzz/work/;
# any crash fails the stage and is to be kept as a named file in
# tests/data/crashers/<target>-<what>.bin, which the tests replay.
set -euo pipefail
cd "${TONECUT_ROOT:-$(dirname "$0")/../..}"
: "${TONECUT_JOBS:=$(nproc)}"
# The file readers' target reads TIFF, PNG and JPEG through the machine's
# libraries.
bash scripts/ensure-packages.sh clang-14 libclang-rt-14-dev cmake make libtiff-dev libpng-dev libjpeg-dev

seconds=${TONECUT_FUZZ_SECONDS:-60}
targets=(color_to_binary gray_to_binary make_binary_image expand_rle file_readers)
work=build/fuzz/work

# The build preset makes only the fuzz targets: clang leaves the sanitizer
# runtimes out of shared libraries, which libtonecut.so (linked with
# --no-undefined) would need.
start=$SECONDS
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$TONECUT_JOBS"
echo "--- fuzz build: $(( SECONDS - start )) s"

# The three conversion targets share one seed corpus: their inputs have the
# same form (fuzz/fuzz_input.h). The file readers' seeds are the tests'
# sample files (tests/pages/formats/make_reader_seeds.cpp writes them).
seeds_of() {
  case $1 in
    expand_rle | file_readers) echo "fuzz/corpus/$1" ;;
    *) echo fuzz/corpus/convert ;;
  esac
}

run_target() {
  local target=$1
  mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/artifacts/$target/" \
    "$work/corpus/$target" "$(seeds_of "$target")" >"$work/$target.log" 2>&1
}

# One target per core: a fuzzer runs on one thread.
parallel=$(( TONECUT_JOBS < 1 ? 1 : TONECUT_JOBS ))
status=0
pids=()
names=()
for target in "${targets[@]}"; do
  rm -rf "$work/artifacts/$target"
  run_target "$target" &
  pids+=($!)
  names+=("$target")
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || { echo "fuzz_${names[0]}: FAILED"; status=1; }
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "fuzz_${names[$i]}: FAILED"; status=1; }
done

for target in "${targets[@]}"; do
  log=$work/$target.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  echo "fuzz_$target: ${runs:-?} runs, ${rate:-?} exec/s, corpus $(ls "$work/corpus/$target" | wc -l) files"
  for artifact in "$work/artifacts/$target"/*; do
    [ -e "$artifact" ] || continue
    echo "  finding: $artifact (keep it as tests/data/crashers/$target-<what>.bin)"
    # The harness's own complaint, or the sanitizer's summary.
    grep -m1 -E "^$target: |runtime error:" "$log" | sed 's/^/  /' || true
    grep -m1 -E '^SUMMARY:' "$log" | sed 's/^/  /' || true
    status=1
  done
done
exit $status
