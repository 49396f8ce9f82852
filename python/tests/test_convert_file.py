import re
import numpy

import pytest

import tonecut
from conftest import EXAMPLES, make_page, run_tool, write_pnm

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
        (tmp_path / "missing.bmp", existing, {}, ValueError, "No such file"),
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
    options = ["--dropout", "max", "--method", "auto", "--flat-share", "0.5", "--despeckle", "3"]
    tonecut.convert_file(source, tmp_path / "ours.pbm", dropout="max", method="auto", flat_share=0.5, despeckle=3)
    run_tool(*options, source, "-o", tmp_path / "theirs.pbm")
    assert (tmp_path / "ours.pbm").read_bytes() == (tmp_path / "theirs.pbm").read_bytes()

    blank = write_pnm(tmp_path / "blank.pgm", numpy.full((140, 150), 245, numpy.uint8))
    with pytest.warns(UserWarning, match="blank.pgm: warning: .* came out black"):
        tonecut.convert_file(blank, tmp_path / "black.pbm", adjoin_diff_level=4)
    assert (tmp_path / "black.pbm").exists()
