#!/usr/bin/env bash
# The installed library: installs build/ci (built by 10-unit.sh) into a
# temporary prefix and builds a small C host against it, once through the
# CMake package and once through pkg-config, and runs both.
set -euo pipefail
cd "${TONECUT_ROOT:-$(dirname "$0")/../..}"
bash scripts/ensure-packages.sh gcc cmake make pkg-config
if [ ! -f build/ci/CMakeCache.txt ]; then
  cmake --preset ci >/dev/null
fi
cmake --build --preset ci -j "${TONECUT_JOBS:-$(nproc)}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install build/ci --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libtonecut.so' -print -quit)")
for file in include/tonecut/tonecut.h bin/tonecut; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
soname=$(readelf -d "$libdir/libtonecut.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ -e "$libdir/$soname" ] || { echo "no file for the SONAME '$soname'"; exit 1; }
echo "installed into $prefix (SONAME $soname)"

echo "--- CMake package"
cmake -S tests/install/cmake -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake-build/convert_page"

echo "--- pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046  # the flags are meant to split into words
cc -std=c99 -Wall -Wextra -Werror -o "$work/convert_page" tests/install/convert_page.c \
  $(pkg-config --cflags --libs tonecut)
LD_LIBRARY_PATH=$libdir "$work/convert_page"

echo "--- the installed tool"
"$prefix/bin/tonecut" --version
