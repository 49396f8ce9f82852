#!/usr/bin/env python3
"""Pages per second of `python3 -m tonecut.batch` against the tool's own -j,
on the same collections and the same processors.

    /usr/bin/python3 bench/batch_throughput.py --tool build/ci/tools/tonecut --python build/ci/python \
        --cores 8,9,10,11 --spare-core 12 [--repeats 3] [--small 400] [--a4 100]

Three collections: 400 small pages (the sample pages, copied; scheduling
dominates), 100 A4 pages at 300 dpi as grey JPEG and 100 as colour JPEG
(decoding and conversion dominate). On the N processors of --cores, each
pinned with taskset:

- the tool, `tonecut -j N`;
- the batch on a local cluster, `python3 -m tonecut.batch -j N` (the whole
  command: starting the cluster, converting, stopping it);
- the batch against a cluster already running on the same N processors
  (`dask scheduler` and `dask worker --nworkers P --nthreads T`, started as
  the README says), for each worker shape P x T with P * T = N.

Every variant also converts a collection of one page, so that its fixed cost
(starting Python, the cluster or the client) is measured apart: the rate
beyond it is (pages - 1) / (time - time of one page). Processor time counts
every process of a run (the workers and the scheduler included).

Last, two "hosts": a `dask scheduler` on --spare-core with one `dask worker`
of N/2 threads on half of --cores, and another with two such workers, each
on its own half; the batch (also on --spare-core) runs against the one and
the other in turn, on the A4 grey collection three times over (--hosts-only
runs this alone).

Runs alternate between the variants; medians of --repeats runs are shown.
"""

import argparse
import json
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
TICKS = os.sysconf("SC_CLK_TCK")


def a4_page(seed):
    rng = numpy.random.default_rng(seed)
    height, width = 3508, 2480
    y, x = numpy.mgrid[0:height, 0:width]
    page = 170 + 70 * x / width - 30 * y / height + rng.normal(0, 10, (height, width))
    for top in range(200, height - 200, 60):
        page[top: top + 25, 200: width - 200] -= rng.uniform(80, 140, (25, width - 400)) * \
            (rng.random((1, width - 400)) < 0.45)
    return numpy.clip(page, 0, 255).astype(numpy.uint8)


def colour_page(seed):
    grey = a4_page(seed).astype(numpy.int16)
    tint = numpy.array([12, -6, -20], numpy.int16)
    return numpy.clip(grey[:, :, None] + tint, 0, 255).astype(numpy.uint8)


def write_jpeg(path, pixels):
    from PIL import Image

    Image.fromarray(pixels).save(path, quality=90, dpi=(300, 300))


def child_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def tree_cpu_seconds(roots):
    """Processor time of the processes `roots` and all their descendants now alive."""
    parents, times = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
        times[int(entry)] = (int(fields[11]) + int(fields[12])) / TICKS
    total, wanted = 0.0, set(roots)
    for pid in times:
        ancestor = pid
        while ancestor not in wanted and ancestor in parents and ancestor > 1:
            ancestor = parents[ancestor]
        if ancestor in wanted:
            total += times[pid]
    return total


def run_timed(command, env, cluster=None):
    """Wall seconds and processor seconds of the command, its children and the cluster's processes."""
    roots = cluster.pids() if cluster else []
    start, cpu, held = time.monotonic(), child_cpu_seconds(), tree_cpu_seconds(roots)
    ran = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if ran.returncode != 0:
        sys.exit(f"{command[:3]} ... failed with status {ran.returncode}: {ran.stderr[-2000:]}")
    return wall, child_cpu_seconds() - cpu + tree_cpu_seconds(roots) - held


def pinned(cores, command):
    return ["taskset", "-c", ",".join(map(str, cores)), *command]


class Cluster:
    """`dask scheduler` and `dask worker` processes, as a user starts them on hosts of their own."""

    def __init__(self, work, env, scheduler_cores):
        self.env, self.work = env, work
        self.file = Path(tempfile.mkstemp(dir=work, suffix=".json")[1])
        self.file.unlink()
        self.scheduler = subprocess.Popen(
            pinned(scheduler_cores, ["dask", "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                     "--dashboard-address", "127.0.0.1:0",
                                     "--scheduler-file", str(self.file)]),
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.workers = []
        end = time.monotonic() + 60
        while not (self.file.exists() and self.file.stat().st_size > 0):
            if time.monotonic() > end:
                sys.exit("the scheduler did not start")
            time.sleep(0.05)
        self.address = json.loads(self.file.read_text())["address"]

    def add_worker(self, cores, processes, threads):
        self.workers.append(subprocess.Popen(
            pinned(cores, ["dask", "worker", self.address, "--host", "127.0.0.1", "--nworkers", str(processes),
                           "--nthreads", str(threads), "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                           "--local-directory", str(self.work)]),
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def wait_for(self, threads):
        from distributed import Client

        with Client(self.address, timeout=30) as client:
            end = time.monotonic() + 60
            while sum(client.nthreads().values()) < threads:
                if time.monotonic() > end:
                    sys.exit("the workers did not start")
                time.sleep(0.1)

    def pids(self):
        return [self.scheduler.pid] + [worker.pid for worker in self.workers]

    def stop(self):
        for process in [*self.workers, self.scheduler]:
            process.terminate()
        for process in [*self.workers, self.scheduler]:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def median_of(times, field):
    return statistics.median(t[field] for t in times)


def report(name, files, results, one):
    """One line a variant: rate, rate beyond the fixed cost, processor time per page."""
    lines = []
    base = None
    for variant, times in results.items():
        wall, cpu = median_of(times, 0), median_of(times, 1)
        fixed = median_of(one[variant], 0)
        rate = files / wall
        beyond = (files - 1) / (wall - fixed) if wall > fixed else float("inf")
        if base is None:
            base = (rate, beyond)
        lines.append(f"  {variant:34s} {rate:7.1f} pages/s ({rate / base[0]:.2f})  beyond its fixed "
                     f"{fixed:.2f} s: {beyond:7.1f} pages/s ({beyond / base[1]:.2f})  "
                     f"{1000 * cpu / files:6.1f} ms processor time a page")
    print(f"{name}, {files} files:")
    print("\n".join(lines), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--python", required=True, help="the folder that holds the tonecut package")
    parser.add_argument("--cores", required=True, help="the N processors to compare on, such as 8,9,10,11")
    parser.add_argument("--spare-core", type=int, required=True,
                        help="a processor for the scheduler and the batch in the two-host run")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--small", type=int, default=400, help="small pages in the first collection")
    parser.add_argument("--a4", type=int, default=100, help="A4 pages in each JPEG collection")
    parser.add_argument("--skip-shapes", action="store_true", help="only the default worker shape")
    parser.add_argument("--hosts-only", action="store_true", help="only the two-host run")
    args = parser.parse_args()
    cores = [int(core) for core in args.cores.split(",")]
    n = len(cores)
    env = dict(os.environ, PYTHONPATH=os.path.abspath(args.python))
    print(f"$ {' '.join(sys.argv)}\nload: {Path('/proc/loadavg').read_text().split()[:3]}", flush=True)

    work = Path(tempfile.mkdtemp(prefix="tonecut-batch-bench-"))
    try:
        collections = {}
        small = work / "small"
        small.mkdir()
        samples = sorted((ROOT / "examples").glob("*.bmp"))
        for i in range(args.small):
            shutil.copyfile(samples[i % len(samples)], small / f"page{i:05d}.bmp")
        collections["small pages (the samples, 384 x 191 and 448 x 172 BMP)"] = sorted(small.iterdir())
        for kind, make in (("grey", a4_page), ("colour", colour_page))[: 1 if args.hosts_only else 2]:
            folder = work / f"a4-{kind}"
            folder.mkdir()
            distinct = [folder / f"distinct-{i}.jpg" for i in range(min(10, args.a4))]
            for i, path in enumerate(distinct):
                write_jpeg(path, make(i))
            for i in range(args.a4):
                shutil.copyfile(distinct[i % len(distinct)], folder / f"a4-{i:04d}.jpg")
            for path in distinct:
                path.unlink()
            collections[f"A4 300 dpi {kind} JPEG (2480 x 3508)"] = sorted(folder.iterdir())

        batch = [sys.executable, "-m", "tonecut.batch", "-q"]
        shapes = [(n, 1)] if args.skip_shapes else [(p, n // p) for p in range(n, 0, -1) if n % p == 0]
        if args.hosts_only:
            collections, shapes = {name: files for name, files in collections.items() if "grey" in name}, []
        clusters = {}
        for processes, threads in shapes:
            cluster = Cluster(work, env, cores)
            cluster.add_worker(cores, processes, threads)
            cluster.wait_for(processes * threads)
            clusters[f"batch, running cluster {processes} x {threads}"] = cluster
        try:
            for name, files in collections.items() if not args.hosts_only else []:
                variants = {f"tool -j {n}": lambda files, out: (pinned(cores, [args.tool, "-q", "-j", str(n),
                                                                               *map(str, files), "-d", out]), None),
                            f"batch -j {n}, local cluster": lambda files, out: (
                                pinned(cores, [*batch, "-j", str(n), *map(str, files), "-d", out]), None)}
                for label, cluster in clusters.items():
                    variants[label] = lambda files, out, cluster=cluster: (
                        pinned(cores, [*batch, "--scheduler", cluster.address, *map(str, files), "-d", out]), cluster)
                results = {label: [] for label in variants}
                one = {label: [] for label in variants}
                for repeat in range(args.repeats):
                    order = list(variants.items())
                    order = order if repeat % 2 == 0 else order[::-1]
                    for label, make in order:
                        for chosen, times in ((files, results[label]), (files[:1], one[label])):
                            out = work / "out"
                            command, cluster = make(chosen, str(out))
                            times.append(run_timed(command, env, cluster))
                            shutil.rmtree(out)
                report(name, len(files), results, one)
        finally:
            for cluster in clusters.values():
                cluster.stop()

        # Two hosts: adding a worker adds its processors. One cluster with one
        # worker and one with two (the first on the same processors), idle in
        # turn, so that runs on the two alternate.
        half = n // 2
        grey = next(files for name, files in collections.items() if "grey" in name)
        # Three times the collection (hard links), so that the work outweighs
        # the fixed cost and the tail of the last groups.
        many = work / "many"
        many.mkdir()
        files = []
        for copy in range(3):
            for path in grey:
                files.append(many / f"{copy}-{path.name}")
                os.link(path, files[-1])
        shapes = {}
        try:
            for workers in (1, 2):
                cluster = Cluster(work, env, [args.spare_core])
                shapes[workers] = cluster
                for worker in range(workers):
                    cluster.add_worker(cores[worker * half: (worker + 1) * half], 1, half)
                cluster.wait_for(workers * half)
            times = {(workers, count): [] for workers in (1, 2) for count in (len(files), 1)}
            for repeat in range(args.repeats):
                for workers in (1, 2) if repeat % 2 == 0 else (2, 1):
                    for chosen in (files, files[:1]):
                        out = work / "out"
                        times[workers, len(chosen)].append(run_timed(pinned([args.spare_core], [
                            *batch, "--scheduler", shapes[workers].address, *map(str, chosen), "-d", str(out)]),
                            env, shapes[workers]))
                        shutil.rmtree(out)
            rates = {}
            for workers in (1, 2):
                wall, fixed = median_of(times[workers, len(files)], 0), median_of(times[workers, 1], 0)
                rates[workers] = (len(files) / wall, (len(files) - 1) / (wall - fixed),
                                  1000 * median_of(times[workers, len(files)], 1) / len(files))
            print(f"two hosts, {len(files)} A4 grey JPEG pages, `dask worker --nworkers 1 --nthreads {half}` each: "
                  f"one worker {rates[1][0]:.1f} pages/s, two workers {rates[2][0]:.1f} pages/s "
                  f"({rates[2][0] / rates[1][0]:.2f} x); beyond the fixed cost {rates[1][1]:.1f} and "
                  f"{rates[2][1]:.1f} pages/s ({rates[2][1] / rates[1][1]:.2f} x); processor time a page "
                  f"{rates[1][2]:.1f} and {rates[2][2]:.1f} ms")
        finally:
            for cluster in shapes.values():
                cluster.stop()
        print(f"load: {Path('/proc/loadavg').read_text().split()[:3]}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
