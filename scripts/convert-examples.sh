#!/usr/bin/env bash
# Builds the command-line tool (only the library and the tool, in
# build/examples) and converts every page in examples/ into a 1-bit BMP in
# out/examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-packages.sh g++ cmake make
cmake -S . -B build/examples -DCMAKE_BUILD_TYPE=Release \
  -DTONECUT_BUILD_TESTS=OFF -DTONECUT_BUILD_BENCH=OFF >/dev/null
cmake --build build/examples --target tonecut_tool -j "${TONECUT_JOBS:-$(nproc)}"
mkdir -p out/examples
build/examples/tools/tonecut --verbose examples/*.bmp -d out/examples
