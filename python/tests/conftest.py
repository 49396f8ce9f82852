"""Shared pieces of the package's tests: the command-line tool to compare
with, the sample pages, small generated pages and readers for the tool's
outputs."""

import os
import subprocess
from pathlib import Path

import numpy
import pytest

# PDFs carry their creation date: one fixed date, so that the package's and
# the tool's files of one page are byte for byte the same whenever each is written.
os.environ.setdefault("SOURCE_DATE_EPOCH", "1700000000")

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = sorted((ROOT / "examples").glob("*.bmp"))


def tool_path():
    path = os.environ.get("TONECUT_TOOL") or str(ROOT / "build" / "ci" / "tools" / "tonecut")
    if not os.access(path, os.X_OK):
        pytest.skip(f"the command-line tool is not built ({path}); set TONECUT_TOOL")
    return path


def run_tool(*args, check=True):
    return subprocess.run([tool_path(), "-q", *map(str, args)], check=check, capture_output=True, text=True)


def read_pbm(path):
    """A raw PBM (P4) as a bool array, True for black."""
    data = Path(path).read_bytes()
    fields = data.split(maxsplit=3)
    assert fields[0] == b"P4"
    width, height = int(fields[1]), int(fields[2])
    raster = data[data.index(fields[2], 2) + len(fields[2]) + 1:]
    rows = numpy.frombuffer(raster[: (width + 7) // 8 * height], numpy.uint8).reshape(height, -1)
    return numpy.unpackbits(rows, axis=1)[:, :width].astype(bool)


def tool_ink(source, *options, tmp_path):
    """What the tool makes of a page file, as a bool array."""
    out = tmp_path / (Path(source).stem + "-tool.pbm")
    run_tool(*options, source, "-o", out)
    return read_pbm(out)


def write_pnm(path, pixels):
    """H x W grey as PGM, H x W x 3 as PPM."""
    magic = b"P5" if pixels.ndim == 2 else b"P6"
    Path(path).write_bytes(b"%s %d %d 255\n" % (magic, pixels.shape[1], pixels.shape[0]) + pixels.tobytes())
    return path


def read_bmp_pixels(path):
    """The pixels of an 8-bit (through its palette) or 24-bit uncompressed BMP, top row first."""
    data = Path(path).read_bytes()
    offset = int.from_bytes(data[10:14], "little")
    header = int.from_bytes(data[14:18], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    bits = int.from_bytes(data[28:30], "little")
    stride = (bits * width + 31) // 32 * 4
    rows = numpy.frombuffer(data[offset: offset + stride * abs(height)], numpy.uint8).reshape(abs(height), stride)
    if height > 0:
        rows = rows[::-1]
    if bits == 24:
        return rows[:, : 3 * width].reshape(abs(height), width, 3)[:, :, ::-1].copy()
    assert bits == 8
    table = numpy.frombuffer(data[14 + header: offset], numpy.uint8).reshape(-1, 4)
    assert (table[:, 0] == table[:, 1]).all() and (table[:, 1] == table[:, 2]).all(), "a grey palette"
    return table[rows[:, :width], 0]


def make_page(height, width, channels=1, seed=0):
    """Paper brighter towards one corner, dark strokes and noise: a page on
    which the methods disagree and block edges matter."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width]
    paper = 150 + 90 * (x / max(width - 1, 1)) * (1 - 0.5 * y / max(height - 1, 1))
    page = paper + rng.normal(0, 12, (height, width))
    for top in range(8, height - 4, 23):
        page[top: top + 3, 5: width - 5] -= rng.uniform(60, 140)
    for left in range(7, width - 2, 41):
        page[:, left: left + 2] -= 70
    page = numpy.clip(page, 0, 255).astype(numpy.uint8)
    if channels == 1:
        return page
    tint = rng.integers(-25, 25, (1, 1, channels)).astype(numpy.int16)
    colour = numpy.clip(page[:, :, None].astype(numpy.int16) + tint, 0, 255).astype(numpy.uint8)
    if channels == 4:
        colour[:, :, 3] = rng.integers(0, 256, (height, width), dtype=numpy.uint8)
    return colour


# Pages of several sizes: below 128 in one direction (the global method
# takes over), heights that are not multiples of 64, widths with a partial
# byte and a page wider than 4096 pixels (wider blocks).
GENERATED = [
    ("small", (40, 90)),
    ("thin", (300, 100)),
    ("odd", (203, 331)),
    ("wide", (130, 4173)),
]

# The tool's options and the same conversion as binarize's keywords.
METHODS = [
    ("adaptive", [], {}),
    ("adaptive-levels", ["--bw-level", "6", "--adjoin-diff-level", "6"], {"bw_level": 6, "adjoin_diff_level": 6}),
    ("global", ["--method", "global"], {"method": "global"}),
    ("global-shift", ["--method", "global", "--shift", "-2"], {"method": "global", "shift": -2}),
    ("fixed", ["--method", "fixed", "--threshold", "7"], {"method": "fixed", "threshold": 7}),
    ("auto", ["--method", "auto"], {"method": "auto"}),
    ("auto-cleaned",
     ["--method", "auto", "--flat-share", "0.5", "--dropout", "max", "--despeckle", "3"],
     {"method": "auto", "flat_share": 0.5, "dropout": "max", "despeckle": 3}),
]


@pytest.fixture
def tool():
    return tool_path()
