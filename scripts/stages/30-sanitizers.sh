#!/usr/bin/env bash
# Every test under AddressSanitizer with UndefinedBehaviorSanitizer, then the
# threaded tests (block-adaptive conversions, concurrent calls, load) under
# ThreadSanitizer. Any sanitizer report fails the run.
set -euo pipefail
cd "${TONECUT_ROOT:-$(dirname "$0")/../..}"
: "${TONECUT_JOBS:=$(nproc)}"
bash scripts/ensure-packages.sh g++ cmake make libgtest-dev

step() {
  local start=$SECONDS
  "$@"
  echo "--- $* : $(( SECONDS - start )) s"
}

step cmake --preset asan
step cmake --build --preset asan -j "$TONECUT_JOBS"
step ctest --preset asan -j "$TONECUT_JOBS"

step cmake --preset tsan
step cmake --build --preset tsan -j "$TONECUT_JOBS" --target tonecut_tests
step ctest --preset tsan -j "$TONECUT_JOBS"
