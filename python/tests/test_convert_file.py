import json
import os
import re
import subprocess
import sys
import warnings

import numpy

import pytest

import tonecut
from conftest import EXAMPLES, make_page, read_bmp_pixels, read_pbm, run_tool, write_pnm

def build_formats():
    """What this build of the tool reads and writes, from its --version."""
    version = run_tool("--version").stdout
    reads = re.search(r"Reads ([^;]*);", version).group(1).split(", ")
    writes = re.search(r"writes ([^.]*)\.", version).group(1).split(", ")
    return reads, writes


def test_every_format_gives_the_tool_s_bytes(tmp_path):
    reads, writes = build_formats()
    sources = list(EXAMPLES) + [write_pnm(tmp_path / "generated.ppm", make_page(150, 211, channels=3, seed=9))]
    if "JPEG" in reads:
        image = pytest.importorskip("PIL.Image")
        image.fromarray(make_page(140, 170, channels=3, seed=8), "RGB").save(tmp_path / "photo.jpg", quality=85)
        sources.append(tmp_path / "photo.jpg")
    for source in sources:
        for format in writes:
            for options, keywords in [([], {}), (["--method", "global", "--shift", "1"], {"method": "global", "shift": 1})]:
                ours = tmp_path / f"ours.{format}"
                theirs = tmp_path / f"theirs.{format}"
                tonecut.convert_file(source, ours, **keywords)
                run_tool(*options, source, "-o", theirs)
                assert ours.read_bytes() == theirs.read_bytes(), (source.name, format, options)


def test_multi_page_input(tmp_path):
    image = pytest.importorskip("PIL.Image")
    source = tmp_path / "pages.tif"
    grey = image.fromarray(make_page(140, 150, seed=2), "L")
    colour = image.fromarray(make_page(90, 200, channels=3, seed=3), "RGB")
    grey.save(source, save_all=True, append_images=[colour], compression="tiff_lzw")
    for name in ["ours", "theirs"]:
        (tmp_path / name).mkdir()
    tonecut.convert_file(source, tmp_path / "ours" / "out.png")
    run_tool(source, "-o", tmp_path / "theirs" / "out.png")
    written = sorted(p.name for p in (tmp_path / "theirs").iterdir())
    assert written == ["out-p1.png", "out-p2.png"]
    for name in written:
        assert (tmp_path / "ours" / name).read_bytes() == (tmp_path / "theirs" / name).read_bytes()
    tonecut.convert_file(source, tmp_path / "ours" / "all.tiff")
    run_tool(source, "-o", tmp_path / "theirs" / "all.tiff")
    assert (tmp_path / "ours" / "all.tiff").read_bytes() == (tmp_path / "theirs" / "all.tiff").read_bytes()


def test_a_long_input_is_held_one_page_at_a_time(tmp_path):
    # 30 white 1-bit pages of 8000 x 4000 (4 MB each once read) with a bar
    # that moves from page to page, as Group 4: a few KB on disk.
    image = pytest.importorskip("PIL.Image")
    draw = pytest.importorskip("PIL.ImageDraw")
    if not os.path.exists("/proc/self/status"):
        pytest.skip("no /proc/self/status to read a process's peak memory from")
    kinds = []
    for k in range(3):
        page = image.new("1", (8000, 4000), 1)
        draw.Draw(page).rectangle([100 + 900 * k, 200 + 1000 * k, 700 + 900 * k, 900 + 1000 * k], fill=0)
        kinds.append(page)
    pages = [kinds[i % 3] for i in range(30)]
    pages[0].save(tmp_path / "one.tif", compression="group4")
    pages[0].save(tmp_path / "long.tif", save_all=True, append_images=pages[1:], compression="group4")
    del kinds, pages, page

    # In a process of its own, a one-page input of the same size first, so
    # that the long input's peak is measured over one page's. The peak is
    # the process's own resident high-water mark: getrusage's ru_maxrss
    # carries over the test runner's across fork and exec.
    script = (
        "import json, re, sys, tonecut\n"
        "status = lambda: open('/proc/self/status').read()\n"
        "peak = lambda: int(re.search(r'VmHWM:\\s*(\\d+) kB', status()).group(1))\n"
        "growth = {}\n"
        "for format in sys.argv[2:]:\n"
        "    tonecut.convert_file(f'{sys.argv[1]}/one.tif', f'{sys.argv[1]}/one-ours.{format}')\n"
        "    before = peak()\n"
        "    tonecut.convert_file(f'{sys.argv[1]}/long.tif', f'{sys.argv[1]}/long-ours.{format}')\n"
        "    growth[format] = peak() - before\n"
        "print(json.dumps(growth))\n"
    )
    formats = [format for format in ["tiff", "pdf"] if format in build_formats()[1]]
    result = subprocess.run([sys.executable, "-c", script, str(tmp_path), *formats], capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    growth = json.loads(result.stdout)
    for format in formats:
        run_tool(tmp_path / "long.tif", "-o", tmp_path / f"long-theirs.{format}")
        ours = (tmp_path / f"long-ours.{format}").read_bytes()
        assert ours == (tmp_path / f"long-theirs.{format}").read_bytes(), format
        # Holding every page would add 120 MB; one page at a time adds about 4.
        assert growth[format] < 40_000, (format, growth[format], "KB over a one-page input")


def test_failures_leave_existing_outputs_alone(tmp_path):
    existing = tmp_path / "out.bmp"
    existing.write_bytes(b"keep me")
    damaged = tmp_path / "damaged.bmp"
    damaged.write_bytes(EXAMPLES[0].read_bytes()[:60])
    not_a_page = tmp_path / "notes.txt"
    not_a_page.write_text("not a page")
    cases = [
        (damaged, existing, {}, ValueError, "damaged.bmp"),
        (not_a_page, existing, {}, ValueError, "not a BMP"),
        (tmp_path / "missing.bmp", existing, {}, FileNotFoundError, "missing.bmp: .*No such file"),
        (EXAMPLES[0], existing, {"method": "fixed"}, ValueError, "threshold"),
        (EXAMPLES[0], existing, {"format": "gif"}, ValueError, "bmp, tiff"),
        (EXAMPLES[0], tmp_path / "no-such-dir" / "out.bmp", {}, OSError, "cannot write"),
        (existing, existing, {}, OSError, "is the input"),
    ]
    for source, target, keywords, error, reason in cases:
        with pytest.raises(error, match=reason):
            tonecut.convert_file(source, target, **keywords)
        assert existing.read_bytes() == b"keep me", source
    assert sorted(p.name for p in tmp_path.iterdir()) == ["damaged.bmp", "notes.txt", "out.bmp"]
    for keywords in [{"jobs": 2}, {"output": "x"}, {"method": 1.5}]:
        with pytest.raises(TypeError):
            tonecut.convert_file(EXAMPLES[0], existing, **keywords)


def test_cleaning_options_as_the_tool_and_degenerate_pages_warned(tmp_path):
    source = write_pnm(tmp_path / "page.ppm", make_page(150, 211, channels=3, seed=4))
    for keywords, options in [
            ({"dropout": "max", "method": "auto", "flat_share": 0.5, "despeckle": 3},
             ["--dropout", "max", "--method", "auto", "--flat-share", "0.5", "--despeckle", "3"]),
            ({"clean": True}, ["--clean"])]:
        tonecut.convert_file(source, tmp_path / "ours.pbm", **keywords)
        run_tool(*options, source, "-o", tmp_path / "theirs.pbm")
        assert (tmp_path / "ours.pbm").read_bytes() == (tmp_path / "theirs.pbm").read_bytes(), options

    blank = write_pnm(tmp_path / "blank.pgm", numpy.full((140, 150), 245, numpy.uint8))
    with pytest.warns(UserWarning, match="blank.pgm: warning: .* came out black"):
        tonecut.convert_file(blank, tmp_path / "black.pbm", adjoin_diff_level=4)
    assert (tmp_path / "black.pbm").exists()
    # So is a PDF page without a resolution, as the tool tells it.
    with pytest.warns(UserWarning, match="page.ppm: warning: no resolution: .*give the resolution with dpi=$"):
        tonecut.convert_file(source, tmp_path / "page.pdf")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tonecut.convert_file(source, tmp_path / "page.pdf", dpi=300)


def test_one_default_whichever_way_a_page_comes(tmp_path):
    # A one-channel page takes the tool's default through the tool, binarize,
    # convert_file and the batch alike.
    sample = next(path for path in EXAMPLES if read_bmp_pixels(path).ndim == 2)
    run_tool(sample, "-o", tmp_path / "tool.pbm")
    expected = (tmp_path / "tool.pbm").read_bytes()
    assert (tonecut.binarize(read_bmp_pixels(sample)) == read_pbm(tmp_path / "tool.pbm")).all()
    tonecut.convert_file(sample, tmp_path / "file.pbm")
    assert (tmp_path / "file.pbm").read_bytes() == expected
    pytest.importorskip("distributed")
    ran = subprocess.run([sys.executable, "-m", "tonecut.batch", str(sample), "-d", str(tmp_path / "batch"), "-f",
                          "pbm", "-j", "1", "-q"], capture_output=True, text=True, timeout=300)
    assert ran.returncode == 0, ran.stderr
    assert (tmp_path / "batch" / f"{sample.stem}.pbm").read_bytes() == expected
