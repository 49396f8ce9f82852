#!/usr/bin/env bash
# tonecut.dll for 32-bit and for 64-bit Windows, cross-built with mingw-w64
# and tested under Wine: the export and import tables, and Windows host
# programs that load the DLL and compare its conversions with the Linux
# build's. The 32-bit build runs in a 32-bit Wine prefix, the 64-bit one in a
# 64-bit prefix under Wine's 64-bit loader.
set -euo pipefail
cd "${TONECUT_ROOT:-$(dirname "$0")/../..}"
jobs=${TONECUT_JOBS:-$(nproc)}
bash scripts/ensure-packages.sh g++ cmake make \
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 \
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64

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

presets=(windows windows64)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" -DTONECUT_GOLDEN_DIR="$golden" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# A fresh Wine prefix for every build and run, with one wineserver that stays
# up while its tests run. Started before wineboot, it keeps Wine's own services running
# for the tests: test programs that start in parallel in a new server session
# can hang while those services come up, and without a persistent server every
# test program starts and ends a server of its own, which ctest waits for.
# WINEARCH fixes each prefix's kind: with the 64-bit loader installed, Wine
# would otherwise make every new prefix a 64-bit one.
export WINEDEBUG=-all
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

# The README's lines that install a Windows build and compile, link and run
# a C host against it, as written for the 32-bit build and with the 64-bit
# names for the other, into a temporary prefix instead of /opt; then the
# installed .def is the one for the build's machine.
readme_host=$(sed -n '/<!-- windows-host -->/,/<!-- \/windows-host -->/p' README.md | sed -n '/^```sh$/,/^```$/p' | sed '1d;$d')
installed_host() {
  local commands=$readme_host prefix=$work/$1
  [ -n "$commands" ] || { echo "no Windows host commands in the README"; return 1; }
  if [ "$1" = windows64 ]; then
    commands=$(sed 's|build/windows |build/windows64 |; s|i686-w64-mingw32|x86_64-w64-mingw32|; s|tonecut-win32|tonecut-win64|g' <<<"$commands")
  fi
  commands=${commands//\/opt\/tonecut-win[36][24]/$prefix}
  echo "--- the installed $1 build, through the README's commands"
  bash -euo pipefail -c "$commands" || return 1
  local export='ColorToBinary@12 @1'
  [ "$1" = windows64 ] && export='ColorToBinary @1'
  grep -qx "  $export" "$prefix/lib/tonecut.def" || { echo "the installed tonecut.def lacks '$export'"; return 1; }
}
status=0
for preset in "${presets[@]}"; do
  case $preset in
    windows) arch=win32 ;;
    windows64) arch=win64 ;;
  esac
  export WINEPREFIX=$PWD/build/$preset/wine WINEARCH=$arch
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineserver -p
  start=$(date +%s%N)
  wineboot -i >/dev/null 2>&1
  echo "Wine prefix ($arch) created in $((($(date +%s%N) - start) / 1000000)) ms"
  ctest --preset "$preset" -j "$jobs" || status=1
  installed_host "$preset" || status=1
  wineserver -k 2>/dev/null || true
done
exit $status
