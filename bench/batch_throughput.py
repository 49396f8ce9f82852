#!/usr/bin/env python3
"""Pages per second of `python3 -m tonecut.batch` on a local Dask cluster
against the tool's own -j, on the same collection and the same cores.

    taskset -c 0,1 /usr/bin/python3 bench/batch_throughput.py --tool build/default/tools/tonecut \
        --python build/default/python [--workers 2] [--repeats 5]

Two collections: many small pages (the sample pages, copied; scheduling
dominates) and a few A4 pages at 300 dpi (conversion dominates). Each run
writes into a fresh directory; runs of the two alternate, and the medians are
shown, of wall time and of processor time (every process of a run, workers
included: the fairer figure on a busy machine). A batch run includes starting its local cluster; the start-up alone is
measured on an empty collection and shown too.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy

ROOT = Path(__file__).resolve().parent.parent


def a4_page(seed):
    rng = numpy.random.default_rng(seed)
    height, width = 3508, 2480
    y, x = numpy.mgrid[0:height, 0:width]
    page = 170 + 70 * x / width - 30 * y / height + rng.normal(0, 10, (height, width))
    for top in range(200, height - 200, 60):
        page[top: top + 25, 200: width - 200] -= rng.uniform(80, 140, (25, width - 400)) * \
            (rng.random((1, width - 400)) < 0.45)
    return numpy.clip(page, 0, 255).astype(numpy.uint8)


def write_pgm(path, pixels):
    path.write_bytes(b"P5 %d %d 255\n" % (pixels.shape[1], pixels.shape[0]) + pixels.tobytes())


def child_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(command, env):
    """Wall seconds and processor seconds (of the command and every process it waited for)."""
    start, cpu = time.monotonic(), child_cpu_seconds()
    ran = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if ran.returncode != 0:
        sys.exit(f"{command[0]} ... failed with status {ran.returncode}: {ran.stderr[-2000:]}")
    return time.monotonic() - start, child_cpu_seconds() - cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--python", required=True, help="the folder that holds the tonecut package")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--small", type=int, default=400, help="small pages in the first collection")
    parser.add_argument("--a4", type=int, default=24, help="A4 pages in the second collection")
    args = parser.parse_args()
    env = dict(os.environ, PYTHONPATH=os.path.abspath(args.python))

    work = Path(tempfile.mkdtemp(prefix="tonecut-batch-bench-"))
    try:
        collections = {}
        small = work / "small"
        small.mkdir()
        samples = sorted((ROOT / "examples").glob("*.bmp"))
        for i in range(args.small):
            shutil.copyfile(samples[i % len(samples)], small / f"page{i:05d}.bmp")
        collections["small (384 x 191, 448 x 172)"] = sorted(map(str, small.iterdir()))
        a4 = work / "a4"
        a4.mkdir()
        for i in range(args.a4):
            write_pgm(a4 / f"a4-{i:03d}.pgm", a4_page(i))
        collections["A4 300 dpi grey (2480 x 3508)"] = sorted(map(str, a4.iterdir()))

        jobs = str(args.workers)
        batch = [sys.executable, "-m", "tonecut.batch", "-q"]
        empty = work / "none"
        empty.mkdir()
        startup = []
        for name, files in collections.items():
            tool_times, batch_times = [], []
            for repeat in range(args.repeats):
                out = work / f"out-{repeat}"
                out.mkdir()
                runs = [("tool", [args.tool, "-q", "-j", jobs, *files, "-d", str(out / "tool")], tool_times),
                        ("batch", [*batch, "-j", jobs, *files, "-d", str(out / "batch")], batch_times)]
                for _, command, times in runs[:: 1 if repeat % 2 == 0 else -1]:
                    times.append(timed(command, env))
                shutil.rmtree(out)
            tool_rate = len(files) / statistics.median(t[0] for t in tool_times)
            batch_rate = len(files) / statistics.median(t[0] for t in batch_times)
            tool_cpu = 1000 * statistics.median(t[1] for t in tool_times) / len(files)
            batch_cpu = 1000 * statistics.median(t[1] for t in batch_times) / len(files)
            print(f"{name}, {len(files)} files, {jobs} workers: tool -j {jobs} {tool_rate:.1f} pages/s, "
                  f"batch on a local cluster {batch_rate:.1f} pages/s ({batch_rate / tool_rate:.2f} of the tool); "
                  f"processor time per page {tool_cpu:.1f} ms against {batch_cpu:.1f} ms")
        # The fixed cost of a batch: a cluster started and stopped around one tiny page.
        write_pgm(empty / "tiny.pgm", numpy.full((8, 8), 200, numpy.uint8))
        for repeat in range(args.repeats):
            startup.append(timed([*batch, "-j", jobs, str(empty / "tiny.pgm"), "-d", str(work / "tiny")], env))
        print(f"batch start-up and shut-down with {jobs} workers: {statistics.median(t[0] for t in startup):.2f} s, "
              f"{statistics.median(t[1] for t in startup):.2f} s of processor time")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
