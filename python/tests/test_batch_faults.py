"""The batch on a cluster of its own processes that the tests start and kill:
a `dask scheduler` and `dask worker` processes on 127.0.0.1. A FIFO among the
inputs holds a group in the middle of its work for as long as a test needs
(the worker blocks opening it until the test writes the page into it)."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest

from conftest import make_page, run_tool, write_pnm

pytest.importorskip("distributed")

WAIT = 60  # the longest any step may take before the test fails


def wait_for(condition, what, seconds=WAIT):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.05)


class Cluster:
    """A scheduler and workers as separate processes; stopped at the end."""

    def __init__(self, where):
        self.where = where
        self.file = where / "scheduler.json"
        self.processes = []
        self.scheduler = self._start([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                      "--port", "0", "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                                      "--scheduler-file", str(self.file)])
        wait_for(lambda: self.file.exists() and self.file.stat().st_size > 0, "the scheduler")
        self.address = json.loads(self.file.read_text())["address"]

    def _start(self, command, **options):
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True, **options)
        self.processes.append(process)
        return process

    def worker(self, user=None):
        """A worker of one thread without a nanny, so that killing it kills it;
        `user` (an entry of pwd) runs it as another user."""
        command = [sys.executable, "-m", "distributed.cli.dask_worker", self.address, "--host", "127.0.0.1",
                   "--nthreads", "1", "--no-nanny", "--no-dashboard", "--dashboard-address", "127.0.0.1:0"]
        place = Path(tempfile.mkdtemp(dir=self.where))
        place.chmod(0o777)
        env = dict(os.environ, HOME=str(place), DASK_TEMPORARY_DIRECTORY=str(place))
        if user is not None:
            command = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", *command]
        return self._start(command + ["--local-directory", str(place)], env=env)

    def workers(self):
        from distributed import Client

        with Client(self.address, timeout=10) as client:
            return len(client.scheduler_info()["workers"])

    def wait_for_workers(self, count):
        wait_for(lambda: self.workers() == count, f"{count} workers")

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait(timeout=WAIT)


@pytest.fixture
def place():
    """A directory that every user can read, for workers of other users."""
    where = Path(tempfile.mkdtemp(prefix="tonecut-batch-faults-"))
    where.chmod(0o755)
    yield where
    shutil.rmtree(where, ignore_errors=True)


@pytest.fixture
def cluster(place):
    running = Cluster(place)
    yield running
    running.stop()


def pages(where, count, stall_at=None):
    """`count` small grey pages; the one at `stall_at` is a FIFO, and its page's
    bytes are returned with the list, to be fed to it."""
    where.mkdir(parents=True, exist_ok=True)
    names, held = [], None
    for i in range(count):
        path = where / f"p{i:02d}.pgm"
        write_pnm(path, make_page(40 + i, 50, seed=i))
        if i == stall_at:
            held = path.read_bytes()
            path.unlink()
            os.mkfifo(path)
        names.append(path)
    return names, held


def feed(fifo, data):
    """Writes `data` into `fifo` once a reader has it open, on a thread."""

    def write():
        end = time.monotonic() + WAIT
        while time.monotonic() < end:
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # no reader yet
                time.sleep(0.02)
                continue
            os.set_blocking(fd, True)
            try:
                os.write(fd, data)
            except BrokenPipeError:
                pass
            finally:
                os.close(fd)
            return

    thread = threading.Thread(target=write, daemon=True)
    thread.start()
    return thread


def start_batch(*args, silent_seconds=None):
    """The batch in a process of its own; `silent_seconds` replaces how long
    a scheduler may take to answer."""
    command = [sys.executable, "-m", "tonecut.batch"]
    if silent_seconds is not None:
        command = [sys.executable, "-c", "import sys, tonecut.batch as batch; "
                   f"batch.SCHEDULER_SILENT_SECONDS = {silent_seconds}; sys.exit(batch.run(sys.argv[1:]))"]
    # A shell that runs this suite in the background leaves SIGINT ignored, and Python then keeps it ignored:
    # give the batch the default disposition, as a terminal's foreground job has it.
    return subprocess.Popen([*command, *map(str, args)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, start_new_session=True,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


def converted_names(stderr):
    """The inputs that -v reports written, each as often as it is reported."""
    return [match.group(1) for match in re.finditer(r"^tonecut: (\S+) -> ", stderr, re.M)]


def same_as_tool(inputs, out, tmp, *options):
    """Every output in `out` that the tool writes for `inputs` is the same."""
    run_tool(*inputs, "-d", tmp, *options, check=False)
    for name in os.listdir(tmp):
        assert (Path(out) / name).read_bytes() == (Path(tmp) / name).read_bytes(), name


def test_a_worker_killed_in_a_group_has_it_run_again(cluster, place):
    first = cluster.worker()
    cluster.wait_for_workers(1)
    inputs, held = pages(place / "in", 10, stall_at=3)
    out = place / "out"
    batch = start_batch("--scheduler", cluster.address, *inputs, "-d", out, "-v")
    # The first group is under way: the pages before the FIFO are written.
    wait_for(lambda: all((out / f"p{i:02d}.pbm").exists() for i in range(3)), "the first pages")
    first.kill()
    first.wait(timeout=WAIT)
    cluster.worker()
    writer = feed(inputs[3], held)
    _, stderr = batch.communicate(timeout=WAIT)
    writer.join(timeout=WAIT)
    assert batch.returncode == 0, stderr
    # Each file is told once, though the first ones were written twice.
    assert sorted(converted_names(stderr)) == sorted(map(str, inputs)), stderr
    assert len(os.listdir(out)) == 10
    same_as_tool(inputs[:3] + inputs[4:], out, place / "tool")
    # The FIFO's page, written as BMP as the tool writes a stream's.
    (place / "regular").mkdir()
    (place / "regular" / "p03.pgm").write_bytes(held)
    same_as_tool([place / "regular" / "p03.pgm"], out, place / "tool-fifo", "-f", "bmp")


# Killed, or stopped as a scheduler whose host is gone is: its connection stays open, and it never answers.
@pytest.mark.parametrize("loss", [signal.SIGKILL, signal.SIGSTOP])
def test_a_lost_scheduler_ends_the_batch_telling_what_was_done(cluster, place, loss):
    worker = cluster.worker()
    cluster.wait_for_workers(1)
    inputs, _ = pages(place / "in", 10, stall_at=2)
    # An input of the first one's name, in its group: the one output counts for one of them.
    (place / "in" / "more").mkdir()
    twin = write_pnm(place / "in" / "more" / "p00.pgm", make_page(30, 30))
    out = place / "out"
    batch = start_batch("--scheduler", cluster.address, *inputs, twin, "-d", out, "-v", silent_seconds=5)
    wait_for(lambda: all((out / f"p{i:02d}.pbm").exists() for i in range(2)), "the first pages")
    cluster.scheduler.send_signal(loss)
    killed = time.monotonic()
    _, stderr = batch.communicate(timeout=WAIT)
    assert time.monotonic() - killed < 15, "the batch ends soon after"
    worker.kill()
    assert batch.returncode == 3, stderr
    assert "Traceback" not in stderr
    assert "the scheduler was lost: 2 of 11 files converted" in stderr, stderr
    assert sorted(converted_names(stderr)) == sorted(map(str, inputs[:2]))
    lost = re.findall(r"^tonecut: (\S+): not converted: the scheduler was lost$", stderr, re.M)
    assert sorted(lost) == sorted(map(str, inputs[2:] + [twin])), stderr


def test_a_cluster_without_workers_ends_the_batch(cluster, place):
    inputs, _ = pages(place / "in", 3)
    start = time.monotonic()
    ran = subprocess.run([sys.executable, "-c", "import sys, tonecut.batch as batch; batch.NO_WORKER_SECONDS = 1; "
                          "sys.exit(batch.run(sys.argv[1:]))", "--scheduler", cluster.address, *inputs, "-d",
                          place / "out"], capture_output=True, text=True, timeout=WAIT)
    assert time.monotonic() - start < 20
    assert ran.returncode == 3 and "Traceback" not in ran.stderr
    assert "tonecut.batch: no worker at the scheduler for 1 s: 0 of 3 files converted, the others not" in ran.stderr
    assert ran.stderr.count(": not converted: no worker at the scheduler for 1 s") == 3, ran.stderr


def test_an_unreachable_scheduler_is_told_at_once(tmp_path):
    with socket.socket() as reserved:  # a port that nothing listens on
        reserved.bind(("127.0.0.1", 0))
        address = "tcp://127.0.0.1:%d" % reserved.getsockname()[1]
        page = write_pnm(tmp_path / "p.pgm", make_page(40, 40))
        start = time.monotonic()
        ran = subprocess.run([sys.executable, "-m", "tonecut.batch", "--scheduler", address, page, "-d",
                              tmp_path / "out"], capture_output=True, text=True, timeout=WAIT)
    assert time.monotonic() - start < 10
    assert ran.returncode == 3 and "Traceback" not in ran.stderr
    assert ran.stderr.strip().splitlines() == [f"tonecut: cannot reach the scheduler at {address}: "
                                               + ran.stderr.split(": ", 2)[2].strip()]


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root, to run one worker as another user")
def test_a_worker_that_cannot_write_the_output_directory_fails_its_files_only(cluster, place):
    cluster.worker()
    import pwd

    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("no user 'nobody' to run a worker as")
    cluster.worker(user=nobody)
    cluster.wait_for_workers(2)
    inputs, _ = pages(place / "in", 40)
    out = place / "out"
    out.mkdir(mode=0o755)  # root's: the other user's worker cannot write there
    ran = subprocess.run([sys.executable, "-m", "tonecut.batch", "--scheduler", cluster.address, *inputs, "-d", out,
                          "-v"], capture_output=True, text=True, timeout=WAIT)
    assert ran.returncode == 3, ran.stderr
    written = set(converted_names(ran.stderr))
    failed = set(re.findall(r"^tonecut: (\S+): cannot write .*Permission denied$", ran.stderr, re.M))
    assert written and failed, ran.stderr
    assert written | failed == set(map(str, inputs)) and not written & failed
    assert sorted(os.listdir(out)) == sorted(Path(name).stem + ".pbm" for name in written)


# Threads of the batch's own process, and worker processes of their own.
@pytest.mark.parametrize("shape", [["-j", "1"], ["-j", "2", "--nthreads", "1"]])
def test_ctrl_c_ends_the_batch_with_one_line(tmp_path, shape):
    inputs, held = pages(tmp_path / "in", 6, stall_at=1)
    out = tmp_path / "out"
    batch = start_batch(*inputs, "-d", out, *shape)
    wait_for(lambda: (out / "p00.pbm").exists(), "the first page")
    os.killpg(batch.pid, signal.SIGINT)  # as a terminal sends it: to the whole process group
    writer = feed(inputs[1], held)  # lets the worker go, whatever it was doing
    _, stderr = batch.communicate(timeout=WAIT)
    writer.join(timeout=WAIT)
    assert batch.returncode == 130
    told = re.fullmatch(r"tonecut\.batch: interrupted: (\d) of 6 files converted\n", stderr)
    assert told, stderr
    # The page in place before Ctrl-C counts, though its group never came back.
    assert 1 <= int(told.group(1)) <= len(os.listdir(out))

    def gone():
        try:
            os.killpg(batch.pid, 0)
        except ProcessLookupError:
            return True
        return False

    wait_for(gone, "the workers to end")
