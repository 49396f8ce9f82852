#!/usr/bin/env bash
# Builds the command-line tool (only the library and the tool, in
# build/examples) and converts every page in examples/ into a 1-bit BMP in
# out/examples/, then says where the tool is.
set -euo pipefail
cd "$(dirname "$0")/.."
# The format libraries too, so that the tool reads and writes every format.
bash scripts/ensure-packages.sh g++ cmake make libtiff-dev libpng-dev libjpeg-dev
# Configure quietly but for the line that says which formats the tool has
# (a status line, or a warning's indented text when formats are missing).
if ! log=$(cmake -S . -B build/examples -DCMAKE_BUILD_TYPE=Release -DTONECUT_BUILD_TESTS=OFF \
             -DTONECUT_BUILD_BENCH=OFF -DTONECUT_BUILD_PYTHON=OFF 2>&1); then
  echo "$log"
  exit 1
fi
grep -E '^(-- |  )tonecut: ' <<<"$log" | sed -E 's/^(-- |  )//' || true
cmake --build build/examples --target tonecut_tool -j "${TONECUT_JOBS:-$(nproc)}"
mkdir -p out/examples
build/examples/tools/tonecut --verbose examples/*.bmp -d out/examples
# Where the tool is, and how to call it by name as the README's examples do.
echo "the tool: $PWD/build/examples/tools/tonecut"
echo "to call it as tonecut in this shell: export PATH=\"$PWD/build/examples/tools:\$PATH\""
