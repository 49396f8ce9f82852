#!/usr/bin/python3
"""Draws the README's before-and-after pictures of --clean.

Each picture is three strips of the same small page, one above the other:
the scan, the tool's default result and the result with --clean. The pages
are drawn as ocr_check.py draws its very faint and shadowed pages.

    /usr/bin/python3 bench/clean_pictures.py --tool build/ci/tools/tonecut --out docs
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageFilter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ocr_check  # noqa: E402

SIZE = (640, 160)


def small_page(kind, seed):
    lines = ocr_check.page_text(seed)[:3]
    cover = ocr_check.coverage(lines, size=SIZE, font_size=26, pitch=40, top=34)
    if kind == "faint":
        return ocr_check.finish(ocr_check.compose(np.full(cover.shape, 222.0), 195.0, cover), seed, 2.0)
    h, w = cover.shape
    y, x = np.mgrid[0:h, 0:w]
    # A hand's shadow over the top left, the margin above the text included.
    wedge = Image.fromarray(np.where(x < 0.6 * w - 1.6 * y, 255, 0).astype(np.uint8))
    light = 1.0 - 0.7 * np.asarray(wedge.filter(ImageFilter.GaussianBlur(4)), dtype=np.float64) / 255.0
    return ocr_check.finish(ocr_check.compose(236.0 * light, 40.0 * light, cover), seed, 2.0)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default="build/ci/tools/tonecut")
    parser.add_argument("--out", default="docs")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tonecut-pictures-") as work:
        for kind, seed in (("faint", 71), ("shadow", 72)):
            scan = small_page(kind, seed)
            source = os.path.join(work, f"{kind}.bmp")
            scan.save(source)
            strips = [scan.convert("L")]
            for options in ([], ["--clean"]):
                out = os.path.join(work, f"{kind}-out.png")
                subprocess.run([args.tool, "-q", *options, source, "-o", out], check=True)
                strips.append(Image.open(out).convert("L"))
            picture = Image.new("L", (SIZE[0], 3 * SIZE[1] + 8), 128)
            for i, strip in enumerate(strips):
                picture.paste(strip, (0, i * (SIZE[1] + 4)))
            picture.save(os.path.join(args.out, f"clean-{kind}.png"), optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
