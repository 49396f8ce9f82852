#!/usr/bin/env bash
# The library and its tests, warnings as errors.
set -euo pipefail
bash scripts/ensure-packages.sh g++ cmake make libgtest-dev libbenchmark-dev libtiff-dev libpng-dev libjpeg-dev libtiff-tools pngcheck qpdf poppler-utils
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$TONECUT_JOBS"
ctest --preset ci -j "$TONECUT_JOBS"
