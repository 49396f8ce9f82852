"""tonecut.binarize on an A4 grey page at 300 dpi against the library's own call on the same page.

The C call is GrayToBinary through convert_dib (the page as an 8-bit DIB in, the 1-bit DIB out);
binarize takes the same page as a NumPy array and returns one bool per pixel. Interleaved repeats,
medians, the load beside them. Run with the package on the path:

    PYTHONPATH=build/default/python taskset -c 0,1 /usr/bin/python3 bench/python_binarize.py [repeats]
"""
import os
import statistics
import struct
import sys
import time

import numpy

import tonecut
from tonecut import _tonecut


def page(width=2480, height=3508):
    """Paper with a gradient and noise, lines of dark strokes."""
    rng = numpy.random.default_rng(1)
    grey = numpy.full((height, width), 215, numpy.int16)
    grey += (numpy.arange(width) // 80).astype(numpy.int16)[None, :]
    grey += rng.integers(-12, 12, size=(height, width), dtype=numpy.int16)
    for top in range(200, height - 200, 60):
        grey[top:top + 30, 150:width - 150:7] = 40
    return grey.clip(0, 255).astype(numpy.uint8)


def dib(grey):
    """The page as an 8-bit bottom-up DIB with a grey table."""
    height, width = grey.shape
    stride = (width + 3) // 4 * 4
    rows = numpy.zeros((height, stride), numpy.uint8)
    rows[:, :width] = grey[::-1]
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, 0, 11811, 11811, 256, 0)
    table = bytes(b for i in range(256) for b in (i, i, i, 0))
    return header + table + rows.tobytes()


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    grey = page()
    data = dib(grey)
    binarize = lambda: tonecut.binarize(grey)
    call = lambda: _tonecut.convert_dib(data, "GrayToBinary", 2, 0, 5, 8, 0, None)
    times = {"binarize": [], "C call": []}
    processor = {"binarize": [], "C call": []}  # every thread of the process, less moved by a busy machine
    for _ in range(repeats):
        for name, run in (("binarize", binarize), ("C call", call)):
            start, started = time.perf_counter(), time.process_time()
            run()
            times[name].append(time.perf_counter() - start)
            processor[name].append(time.process_time() - started)
    load = os.getloadavg()[0]
    medians = {name: statistics.median(values) * 1e3 for name, values in times.items()}
    cpu = {name: statistics.median(values) * 1e3 for name, values in processor.items()}
    print(f"A4 grey page, {repeats} interleaved repeats, medians; load average {load:.1f}")
    for name, ms in medians.items():
        print(f"  {name:10s} {ms:7.2f} ms, processor time {cpu[name]:7.2f} ms")
    print(f"  binarize / C call: {medians['binarize'] / medians['C call']:.2f} (target <= 1.3),"
          f" processor time {cpu['binarize'] / cpu['C call']:.2f}")


if __name__ == "__main__":
    main()
