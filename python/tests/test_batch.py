import os
import re
import subprocess
import sys
import threading
import time

import pytest

from conftest import EXAMPLES, make_page, run_tool, tool_path, write_pnm

distributed = pytest.importorskip("distributed")


def batch(*args):
    return subprocess.run([sys.executable, "-m", "tonecut.batch", *map(str, args)], capture_output=True,
                          text=True, timeout=300)


@pytest.fixture
def collection(tmp_path):
    """Good pages of several kinds, a damaged one, one that is not a page, two
    inputs of the same name, which the tool refuses to write twice, and a
    page named as the second page of a two-page TIFF is written, which takes
    that page's name (twice: the TIFF's own name ends as a page's does)."""
    from PIL import Image

    pages = tmp_path / "in"
    (pages / "more").mkdir(parents=True)
    inputs = list(EXAMPLES)
    for i, shape in enumerate([(60, 80), (200, 150), (150, 333)]):
        inputs.append(write_pnm(pages / f"generated{i}.pnm", make_page(*shape, channels=1 + 2 * (i % 2), seed=i)))
    (pages / "damaged.bmp").write_bytes(EXAMPLES[0].read_bytes()[:100])
    (pages / "notes.txt").write_text("not a page")
    write_pnm(pages / "more" / "generated0.pgm", make_page(70, 70, seed=9))
    two = [Image.fromarray(make_page(90, 120, seed=seed)) for seed in (11, 12)]
    two[0].save(pages / "two.tif", save_all=True, append_images=two[1:])
    write_pnm(pages / "more" / "two-p2.pgm", make_page(50, 60, seed=13))
    two[0].save(pages / "ab-p1.tif", save_all=True, append_images=two[1:])  # its second page is ab-p1-p2
    write_pnm(pages / "more" / "ab-p1-p2.pgm", make_page(50, 60, seed=14))
    inputs += [pages / "damaged.bmp", pages / "two.tif", pages / "notes.txt", pages / "more" / "generated0.pgm",
               pages / "more" / "two-p2.pgm", pages / "ab-p1.tif", pages / "more" / "ab-p1-p2.pgm"]
    return inputs


# Where the batch runs (threads of this process, worker processes, a
# cluster's scheduler), how it groups the files, and whether -f names the
# outputs or each input's format does: one file a task still settles every
# claim on an output name as the tool does within its run.
@pytest.mark.parametrize("where, grouping, format, claimed", [
    ("local", [], ["-f", "png"], ["two-p2.png", "ab-p1-p2.png"]),
    ("local", ["--group-files", "1", "--nthreads", "1"], ["-f", "png"], ["two-p2.png", "ab-p1-p2.png"]),
    ("local", ["--group-files", "1"], [], ["generated0.pbm"]),
    ("scheduler", ["--group-bytes", "1"], ["-f", "png"], ["two-p2.png", "ab-p1-p2.png"]),
])
def test_batch_writes_what_the_tool_writes(collection, tmp_path, where, grouping, format, claimed):
    options = ["--method", "global", "--shift", "1", *format]
    tool = run_tool(*collection, "-d", tmp_path / "tool", *options, check=False)
    options.append("-q")  # as run_tool runs the tool: the reasons, without the warnings
    if where == "local":
        ran = batch(*collection, "-d", tmp_path / "batch", "-j", "3", *grouping, *options)
    else:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address="127.0.0.1:0",
                                      worker_dashboard_address="127.0.0.1:0") as cluster:
            ran = batch("--scheduler", cluster.scheduler_address, *collection, "-d", tmp_path / "batch", *grouping,
                        *options)

    assert ran.returncode == tool.returncode == 3, ran.stderr
    def reasons(ran, out):
        return sorted(ran.stderr.replace(str(tmp_path / out), "OUTDIR").splitlines())

    assert reasons(ran, "batch") == reasons(tool, "tool")
    assert any("damaged.bmp: " in line for line in ran.stderr.splitlines())
    for name in claimed:
        assert any(f"{name} is already the output of " in line for line in ran.stderr.splitlines()), name
    written = sorted(os.listdir(tmp_path / "tool"))
    assert len(written) == len(EXAMPLES) + 7 and sorted(os.listdir(tmp_path / "batch")) == written
    for name in written:
        assert (tmp_path / "batch" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes(), name


def test_batch_usage_errors_and_an_existing_output(tmp_path):
    for arguments, reason in [
        ([EXAMPLES[0]], "-d OUTDIR"),
        ([EXAMPLES[0], "-d", tmp_path / "out", "--method", "fixed"], "threshold"),
        ([EXAMPLES[0], "-o", tmp_path / "one.bmp"], "directory"),
        ([EXAMPLES[0], "-d", tmp_path / "out", "--scheduler"], "address"),
        ([EXAMPLES[0], "-d", tmp_path / "out", "--group-files", "0"], "at least 1"),
        ([EXAMPLES[0], "-d", tmp_path / "out", "--group-bytes", "lots"], "size in bytes"),
        ([EXAMPLES[0], "-d", tmp_path / "out", "--nthreads"], "needs a value"),
    ]:
        ran = batch(*arguments)
        assert ran.returncode == 2 and reason in ran.stderr, (arguments, ran.stderr)
    # A refused page leaves the output of an earlier run alone.
    out = tmp_path / "out"
    out.mkdir()
    (out / "page.bmp").write_bytes(b"earlier")
    (tmp_path / "page.bmp").write_bytes(b"BM damaged")
    ran = batch(tmp_path / "page.bmp", "-d", out, "-j", "1")
    assert ran.returncode == 1 and (out / "page.bmp").read_bytes() == b"earlier"


def on_terminal(command):
    """Runs `command` with standard error on a terminal; its status and what it showed there."""
    pty = pytest.importorskip("pty")
    controller, terminal = pty.openpty()
    try:
        ran = subprocess.run(list(map(str, command)), stderr=terminal, stdout=subprocess.DEVNULL, timeout=300)
        os.close(terminal)
        terminal = None
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal is closed once everything is read
                break
            if not chunk:
                break
            shown += chunk
    finally:
        if terminal is not None:
            os.close(terminal)
        os.close(controller)
    return ran.returncode, shown


def test_progress_bar_on_a_terminal_only(collection, tmp_path):
    status, shown = on_terminal([sys.executable, "-m", "tonecut.batch", *EXAMPLES, "-d", tmp_path / "out", "-j", "2"])
    assert status == 0
    assert f"] {len(EXAMPLES)} of {len(EXAMPLES)} pages".encode() in shown
    assert b" left" in shown, "the time left is shown while pages remain"
    # The bar is cleared at the end and the tool's summary left.
    assert re.search(rb"\r\x1b\[K%d pages converted, 0 refused, 0 failed in [0-9.]+ s\r?\n$" % len(EXAMPLES), shown)
    # Pages refused, failed and beyond the first of a file are counted as the tool counts them.
    summary = rb"\r\x1b\[K(\d+ pages? converted, \d+ refused, \d+ failed) in "
    tool_status, tool_shown = on_terminal([tool_path(), *collection, "-d", tmp_path / "tool", "-f", "png"])
    status, shown = on_terminal([sys.executable, "-m", "tonecut.batch", *collection, "-d", tmp_path / "batch",
                                 "-f", "png", "--group-files", "2"])
    assert status == tool_status == 3
    assert re.findall(summary, shown) == re.findall(summary, tool_shown) != [], (shown, tool_shown)


def test_batch_takes_the_cleaning_options_and_tells_degenerate_pages(tmp_path):
    pages = [write_pnm(tmp_path / "page.ppm", make_page(150, 211, channels=3, seed=5)),
             write_pnm(tmp_path / "blank.pgm", make_page(140, 150, seed=6) * 0 + 245)]
    options = ["--dropout", "max", "--method", "auto", "--despeckle", "3", "--adjoin-diff-level", "4", "--clean"]
    tool = run_tool(*pages, "-d", tmp_path / "tool", *options, check=False)
    ran = batch(*pages, "-d", tmp_path / "batch", "-j", "2", *options)
    assert ran.returncode == tool.returncode == 0, ran.stderr
    # As the tool says it (run_tool passes -q): the degenerate page is written all the same.
    assert "blank.pgm: warning: 100 % of the page came out black" in ran.stderr
    for name in os.listdir(tmp_path / "tool"):
        assert (tmp_path / "batch" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes(), name


def test_more_files_than_tasks_in_flight_from_a_list(tmp_path):
    pages = tmp_path / "pages"
    pages.mkdir()
    names = []
    for i in range(150):  # more than the 64 tasks that wait at the scheduler at once with two workers
        names.append(write_pnm(pages / f"p{i:03d}.pgm", make_page(24, 30 + i % 7, seed=i)))
    listing = tmp_path / "inputs.txt"
    listing.write_text("\n".join(map(str, names[1:])) + "\n\n")
    ran = batch(names[0], "--from", listing, "-d", tmp_path / "batch", "-j", "2", "--method", "global")
    assert ran.returncode == 0, ran.stderr
    run_tool(*names, "-d", tmp_path / "tool", "--method", "global")
    written = sorted(os.listdir(tmp_path / "tool"))
    assert len(written) == 150 and sorted(os.listdir(tmp_path / "batch")) == written
    for name in written:
        assert (tmp_path / "batch" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes(), name
    assert batch("--from", tmp_path / "missing.txt", "-d", tmp_path / "x").returncode == 2


def test_each_input_is_opened_once(tmp_path):
    """By the worker that converts it: a FIFO gives its page once, to one reader."""
    page = write_pnm(tmp_path / "page.pgm", make_page(120, 90, seed=3))
    fifo = tmp_path / "stream.pgm"
    os.mkfifo(fifo)
    data = page.read_bytes()

    def feed():
        time.sleep(1.5)  # the batch waits a while for this page, with nothing else to do
        with open(fifo, "wb") as stream:  # blocks until a reader opens it
            stream.write(data)

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    ran = batch(fifo, page, "-d", tmp_path / "batch", "-j", "2")
    writer.join(timeout=60)
    assert ran.returncode == 0, ran.stderr
    run_tool(page, "-d", tmp_path / "tool", "-f", "bmp")
    assert (tmp_path / "batch" / "stream.bmp").read_bytes() == (tmp_path / "tool" / "page.bmp").read_bytes()


def test_a_page_without_a_resolution_is_told_as_the_tool_tells_it(tmp_path):
    page = str(write_pnm(tmp_path / "page.pgm", make_page(120, 90, seed=3)))
    for quiet, told in (([], "page.pgm: warning: no resolution: the PDF page takes 300 dpi"), (["-q"], None)):
        tool = subprocess.run([tool_path(), page, "-d", tmp_path / "tool", "-f", "pdf", *quiet], capture_output=True,
                              text=True)
        ran = batch(page, "-d", tmp_path / "batch", "-f", "pdf", "-j", "1", *quiet)
        assert ran.returncode == tool.returncode == 0, ran.stderr
        assert ran.stderr == tool.stderr and (told in ran.stderr if told else ran.stderr == ""), ran.stderr
