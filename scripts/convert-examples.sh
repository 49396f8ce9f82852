#!/usr/bin/env bash
# Builds the command-line tool (only the library and the tool, in
# build/examples) and converts every page in examples/ into a 1-bit BMP in
# out/examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
# The format libraries too, so that the tool reads and writes every format.
bash scripts/ensure-packages.sh g++ cmake make libtiff-dev libpng-dev libjpeg-dev
# Configure quietly but for the line that says which formats the tool has.
if ! log=$(cmake -S . -B build/examples -DCMAKE_BUILD_TYPE=Release -DTONECUT_BUILD_TESTS=OFF \
             -DTONECUT_BUILD_BENCH=OFF -DTONECUT_BUILD_PYTHON=OFF 2>&1); then
  echo "$log"
  exit 1
fi
grep 'tonecut: the tool' <<<"$log" | sed 's/^-- //'
cmake --build build/examples --target tonecut_tool -j "${TONECUT_JOBS:-$(nproc)}"
mkdir -p out/examples
build/examples/tools/tonecut --verbose examples/*.bmp -d out/examples
