#!/usr/bin/env bash
# Builds the library and the tool, then converts every page in examples/ into
# a 1-bit BMP in out/examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-packages.sh g++ cmake make libgtest-dev libbenchmark-dev
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
mkdir -p out/examples
if [ -x build/default/tools/tonecut ]; then
  build/default/tools/tonecut examples/*.bmp -d out/examples
  ls -l out/examples
else
  echo "The command-line tool is not built yet; the library built in build/default."
fi
