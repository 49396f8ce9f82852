"""Builds the extension module through the project's CMake build.

The package lives in python/ of the tonecut repository and its extension is
linked to the library's and the tool's code (_tonecut to the pages
layer, _tool_command_line to the tool's command line for the batch), so the build configures the
whole repository (without tests and benchmarks) and builds only the module.
Works offline: pip install --no-build-isolation ./python. Nothing is
written into the source tree: the build and the package's metadata go to a
private temporary directory, removed when the build ends.
"""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent
# One version for the library, the tool and the package: the CMake project's.
VERSION = re.search(r"project\(tonecut VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DTONECUT_BUILD_TESTS=OFF",
            "-DTONECUT_BUILD_BENCH=OFF",
            "-DTONECUT_BUILD_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "tonecut_python", "-j", jobs], check=True)
        # Building _tonecut builds the module of the tool's command line too.
        name = ext.name.rsplit(".", 1)[1]
        built = list((build / "python" / "tonecut").glob(f"{name}*.so"))
        if not built:
            sys.exit(f"the extension module {name} was not built: are python3-dev, python3-numpy and pybind11 "
                     "installed?")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


# A directory of this build's own (mode 0700, a fresh name), so that neither
# python/build/ nor python/tonecut.egg-info/ appears in the checkout.
SCRATCH = tempfile.mkdtemp(prefix="tonecut-build-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)

setup(
    version=VERSION,
    ext_modules=[Extension("tonecut._tonecut", sources=[]), Extension("tonecut._tool_command_line", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": os.path.join(SCRATCH, "build")}, "egg_info": {"egg_base": SCRATCH}},
)
