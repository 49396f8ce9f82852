#!/usr/bin/env bash
# The library and its tests, warnings as errors; and the C and C++ sources as
# .clang-format lays them out.
set -euo pipefail
cd "${TONECUT_ROOT:-$(dirname "$0")/../..}"
: "${TONECUT_JOBS:=$(nproc)}"
bash scripts/ensure-packages.sh g++ cmake make libgtest-dev libbenchmark-dev libtiff-dev libpng-dev libjpeg-dev libtiff-tools pngcheck qpdf poppler-utils clang-format
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$TONECUT_JOBS"
ctest --preset ci -j "$TONECUT_JOBS"
# Any file that clang-format would change is named with the first change.
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
