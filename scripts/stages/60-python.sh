#!/usr/bin/env bash
# The Python package: builds the extension in build/ci and runs its tests with
# Debian's interpreter (a python3 first on PATH may lack Debian's modules),
# then installs it both ways, by `cmake --install` and by pip, and imports it
# from each. The OCRmyPDF plugin's tests run OCRmyPDF with Tesseract's English
# data on pages drawn in a DejaVu font, and read its output with poppler's tools.
set -euo pipefail
cd "${TONECUT_ROOT:-$(dirname "$0")/../..}"
bash scripts/ensure-packages.sh g++ cmake make libtiff-dev libpng-dev python3 python3-dev python3-numpy \
  python3-pybind11 pybind11-dev python3-pytest python3-pil python3-distributed python3-setuptools \
  python3-wheel python3-pip python3-venv ocrmypdf tesseract-ocr tesseract-ocr-eng poppler-utils fonts-dejavu-core
python=/usr/bin/python3
jobs=${TONECUT_JOBS:-$(nproc)}

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs" --target tonecut_python tonecut_tool
[ -f build/ci/python/tonecut/__init__.py ] || { echo "the Python package was not configured"; exit 1; }

echo "--- tests"
PYTHONPATH=$PWD/build/ci/python TONECUT_TOOL=$PWD/build/ci/tools/tonecut \
  "$python" -m pytest -q -p no:cacheprovider python/tests

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
check='import numpy, tonecut, tonecut.batch
page = numpy.full((130, 140), 220, numpy.uint8); page[60:70] = 20
ink = tonecut.binarize(page)
assert ink[65].all() and not ink[:50].any()
print("imported", tonecut.__file__, tonecut.__version__)'
# OCRmyPDF finds the installed plugin and lists its options.
plugin_found() { "$1" -m ocrmypdf --plugin tonecut.ocrmypdf --help | grep -- --tonecut-pages >/dev/null; }

echo "--- cmake --install"
cmake --install build/ci --prefix "$work/prefix" --component python >/dev/null
site=$(dirname "$(dirname "$(find "$work/prefix" -path '*/tonecut/__init__.py' -print -quit)")")
(cd "$work" && PYTHONPATH=$site "$python" -c "$check")
(cd "$work" && PYTHONPATH=$site plugin_found "$python")

echo "--- pip install --no-build-isolation ./python"
"$python" -m venv --system-site-packages "$work/venv"
CMAKE_BUILD_PARALLEL_LEVEL=$jobs "$work/venv/bin/python" -m pip install -q --no-index --no-build-isolation \
  ./python
(cd "$work" && "$work/venv/bin/python" -c "$check")
if [ -e python/build ] || compgen -G 'python/*.egg-info' >/dev/null; then
  echo "the pip build wrote into the source tree (python/build or python/*.egg-info)"
  exit 1
fi
(cd "$work" && plugin_found "$work/venv/bin/python")
