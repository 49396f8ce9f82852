#!/usr/bin/env bash
# Builds and runs every test: each stage in scripts/stages/, in order. A stage
# installs what it needs when it is missing. Any failing stage fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
export TONECUT_ROOT=$PWD
export TONECUT_JOBS=${TONECUT_JOBS:-$(nproc)}
status=0
passed=0
failed=0
for stage in scripts/stages/*.sh; do
  echo "=== ${stage##*/} ==="
  start=$(date +%s)
  if bash "$stage"; then
    echo "=== ${stage##*/}: passed in $(( $(date +%s) - start )) s ==="
    passed=$((passed + 1))
  else
    echo "=== ${stage##*/}: FAILED after $(( $(date +%s) - start )) s ==="
    status=1
    failed=$((failed + 1))
  fi
done
echo "stages: $passed passed, $failed failed"
exit $status
