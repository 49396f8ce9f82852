#!/usr/bin/env bash
# tonecut.dll for 32-bit Windows, cross-built with mingw-w64 and tested under
# Wine: the export and import tables, and a Windows host program that loads
# the DLL and compares its conversions with the Linux build's.
set -euo pipefail
cd "${TONECUT_ROOT:-$(dirname "$0")/../..}"
jobs=${TONECUT_JOBS:-$(nproc)}
bash scripts/ensure-packages.sh g++ cmake make g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386

# The Linux build's conversions of the test pages (10-unit.sh builds
# make_golden; build it here when this stage runs alone).
if [ ! -x build/ci/tests/windows/make_golden ]; then
  bash scripts/ensure-packages.sh libgtest-dev libbenchmark-dev
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j "$jobs" --target make_golden
fi
golden=$PWD/build/windows/golden
rm -rf "$golden"
mkdir -p build/windows
build/ci/tests/windows/make_golden "$golden"

cmake --preset windows -DTONECUT_GOLDEN_DIR="$golden" >/dev/null
cmake --build --preset windows -j "$jobs"

# A fresh Wine prefix for every run, with one wineserver that stays up for the
# whole stage. Started before wineboot, it keeps Wine's own services running
# for the tests: test programs that start in parallel in a new server session
# can hang while those services come up, and without a persistent server every
# test program starts and ends a server of its own, which ctest waits for.
export WINEPREFIX=$PWD/build/windows/wine WINEDEBUG=-all
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
start=$(date +%s%N)
wineboot -i >/dev/null 2>&1
echo "Wine prefix created in $(( ($(date +%s%N) - start) / 1000000 )) ms"
ctest --preset windows -j "$jobs"
