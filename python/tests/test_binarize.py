import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest

import tonecut
from conftest import EXAMPLES, GENERATED, METHODS, make_page, read_bmp_pixels, tool_ink, tool_path, write_pnm

PIL = pytest.importorskip("PIL.Image")


def first_difference(ours, theirs):
    if ours.shape != theirs.shape:
        return f"shape {ours.shape} against {theirs.shape}"
    y, x = numpy.argwhere(ours != theirs)[0]
    return f"first difference at (x, y) = ({x}, {y}): {ours[y, x]} against {theirs[y, x]}"


def assert_same_ink(ours, theirs, label=""):
    assert ours.shape == theirs.shape and (ours == theirs).all(), f"{label} {first_difference(ours, theirs)}"


@pytest.mark.parametrize("name,options,keywords", METHODS, ids=[m[0] for m in METHODS])
@pytest.mark.parametrize("sample", EXAMPLES, ids=[p.stem for p in EXAMPLES])
def test_sample_pages_match_the_tool(sample, name, options, keywords, tmp_path):
    pixels = read_bmp_pixels(sample)
    rules = ["colour", "grey"] if pixels.ndim == 2 and name.startswith("adaptive") else ["colour"]
    for rule in rules:
        extra = ["--rule", rule] if rule == "grey" else []
        expected = tool_ink(sample, *options, *extra, tmp_path=tmp_path)
        assert_same_ink(tonecut.binarize(pixels, rule=rule, **keywords), expected)


@pytest.mark.parametrize("channels", [1, 3, 4], ids=["grey", "rgb", "rgba"])
@pytest.mark.parametrize("name,shape", GENERATED, ids=[g[0] for g in GENERATED])
def test_generated_pages_match_the_tool(name, shape, channels, tmp_path):
    page = make_page(*shape, channels=channels, seed=len(name))
    if channels == 4:
        source = tmp_path / "page.png"
        PIL.fromarray(page, "RGBA").save(source)
    else:
        source = write_pnm(tmp_path / "page.pnm", page)
    for method, options, keywords in METHODS[::2]:
        rule = "grey" if channels == 1 and method in ("adaptive", "auto-cleaned") else "colour"
        extra = ["--rule", "grey"] if rule == "grey" else []
        expected = tool_ink(source, *options, *extra, tmp_path=tmp_path)
        assert_same_ink(tonecut.binarize(page, rule=rule, **keywords), expected)


def test_one_channel_pages_take_the_tool_s_default_rule(tmp_path):
    # The same default through the tool, arrays (H x W, H x W x 1), Pillow
    # images and analyze: the colour rule, which differs from the grey rule
    # on these pages.
    for sample in [path for path in EXAMPLES if read_bmp_pixels(path).ndim == 2]:
        pixels = read_bmp_pixels(sample)
        expected = tool_ink(sample, tmp_path=tmp_path)
        assert (tonecut.binarize(pixels, rule="grey") != expected).any(), sample.name
        for page in (pixels, pixels[:, :, None], PIL.fromarray(pixels, "L")):
            ink = tonecut.binarize(page)
            assert_same_ink(~numpy.asarray(ink) if isinstance(ink, PIL.Image) else ink, expected, sample.name)
        assert tonecut.analyze(pixels).rule == "colour"


def test_any_memory_layout_gives_the_same_bits():
    base = make_page(150, 170, channels=3, seed=3)
    views = {
        "fortran order": numpy.asfortranarray(base),
        "every other column of a wider page": numpy.repeat(base, 2, axis=1)[:, ::2],
        "upside down": base[::-1],
        "mirrored": base[:, ::-1],
        "transposed": base.transpose(1, 0, 2),
        "channels of a BGR page reversed": numpy.ascontiguousarray(base[:, :, ::-1])[:, :, ::-1],
        "three channels of four": numpy.dstack([base, base[:, :, :1]])[:, :, :3],
    }
    for name, view in views.items():
        assert_same_ink(tonecut.binarize(view), tonecut.binarize(numpy.ascontiguousarray(view)), name)
    grey = base[:, :, 1]
    assert_same_ink(tonecut.binarize(grey[:, :, None]), tonecut.binarize(numpy.ascontiguousarray(grey)))
    # Rows come back the way they went in: the top row of a page dark at the top is ink.
    top_dark = numpy.full((140, 140), 240, numpy.uint8)
    top_dark[:20] = 10
    ink = tonecut.binarize(top_dark, method="fixed", threshold=8)
    assert ink[:20].all() and not ink[20:].any()


def test_pillow_images_in_every_mode():
    page = make_page(130, 150, channels=3, seed=5)
    rgb = PIL.fromarray(page, "RGB")
    rgb.info["dpi"] = (300, 300)
    cases = {
        "RGB": (rgb, page),
        "L": (rgb.convert("L"), numpy.asarray(rgb.convert("L"))),
        "P": (rgb.convert("P"), numpy.asarray(rgb.convert("P").convert("RGB"))),
        "LA": (rgb.convert("LA"), numpy.asarray(rgb.convert("LA").convert("RGBA"))),
        "CMYK": (rgb.convert("CMYK"), numpy.asarray(rgb.convert("CMYK").convert("RGB"))),
        "I;16": (PIL.fromarray(page[:, :, 0].astype(numpy.uint16) * 256 + 100, "I;16"), page[:, :, 0]),
    }
    for mode, (image, pixels) in cases.items():
        image.info["dpi"] = (300, 300)
        result = tonecut.binarize(image)
        assert result.mode == "1" and result.size == image.size, mode
        assert result.info["dpi"] == (300, 300), mode
        ink = ~numpy.asarray(result)  # mode "1": True is white paper
        assert_same_ink(ink, tonecut.binarize(pixels), mode)


def test_samples_of_every_accepted_type_reduce_as_the_tool_reduces_them():
    page = make_page(150, 170, channels=3, seed=6)
    expected = tonecut.binarize(page)
    wide = page.astype(numpy.uint16) * 256 + 255  # the low byte is dropped, as for 16-bit PNG
    cases = {
        "uint16": wide,
        "uint16, big-endian": wide.astype(">u2"),
        "float64 from 0 to 1": page / 255.0,
        "float32 from 0 to 1": (page / 255.0).astype(numpy.float32),
    }
    for name, pixels in cases.items():
        assert_same_ink(tonecut.binarize(pixels), expected, name)
    grey = tonecut.binarize(page[:, :, 0])
    pillow_cases = {
        "I;16": PIL.fromarray(wide[:, :, 0], "I;16"),
        "I": PIL.fromarray(wide[:, :, 0].astype(numpy.int32), "I"),
        "F": PIL.fromarray((page[:, :, 0] / 255.0).astype(numpy.float32), "F"),
    }
    for mode, image in pillow_cases.items():
        assert image.mode == mode
        assert_same_ink(~numpy.asarray(tonecut.binarize(image)), grey, mode)
    # A bool page is white where True, as Pillow's mode "1" and scikit-image have it.
    ink = tonecut.binarize(page)
    assert_same_ink(tonecut.binarize(~ink), tonecut.binarize(numpy.where(ink, 0, 255).astype(numpy.uint8)))


def test_bad_pages_and_arguments_are_refused_in_python_s_words():
    page = make_page(64, 64)
    huge = numpy.broadcast_to(numpy.uint8(0), (30000, 30000))
    cases = [
        # page, keywords, exception, message
        (page.astype(numpy.int32), {}, TypeError, "uint8, uint16, float .0 to 1. or bool, not int32"),
        (page / 100.0, {}, ValueError, "floats holds values from 0 to 1"),
        (numpy.full((8, 8), numpy.nan), {}, ValueError, "floats holds values from 0 to 1"),
        (numpy.zeros((8, 8, 2), numpy.uint8), {}, ValueError, "H x W x 3"),
        (numpy.zeros(8, numpy.uint8), {}, ValueError, "H x W"),
        (numpy.zeros((0, 8), numpy.uint8), {}, ValueError, "empty"),
        (huge, {}, ValueError, "30000 x 30000 pixels is more than the page-size limit.*max_pixels=0"),
        (page, {"max_pixels": 4000}, ValueError, "page-size limit of 4000"),
        (numpy.broadcast_to(numpy.uint8(0), (50000, 50000)), {"max_pixels": 0}, ValueError, "too large"),
        (numpy.zeros((8, 8, 3), numpy.uint8), {"rule": "grey"}, ValueError, "grey rule"),
        (page, {"rule": "grey", "method": "global"}, ValueError, 'rule="grey" works with method="adaptive" or "auto"'),
        (page, {"method": "fixed"}, ValueError, r'^method="fixed" needs threshold=N \(1 to 15\)$'),
        (page, {"method": "fixed", "threshold": 16}, ValueError, "^threshold takes a whole number from 1 to 15"),
        (page, {"shift": 1}, ValueError, '^shift belongs to method="global"$'),
        (page, {"method": "otsu"}, ValueError, "^method is adaptive, global, fixed or auto, not 'otsu'"),
        (page, {"bw_level": 2**31}, ValueError, "^bw_level is from"),
        (page, {"max_pixels": -1}, ValueError, "^max_pixels is from 0"),
        (page, {"flat_share": 1.5}, ValueError, "^flat_share is from 0 to 1"),
        (page, {"method": "global", "flat_share": 0.5}, ValueError, '^flat_share belongs to method="auto"$'),
        (page, {"dropout": "purple"}, ValueError, "^dropout is"),
        (page, {"despeckle": -1}, ValueError, "^despeckle is from 0"),
        ([[0, 255]], {}, TypeError, "NumPy array or a Pillow image, not list"),
        (b"\0" * 16, {}, TypeError, "not bytes"),
        (page, {"bw_level": "5"}, TypeError, "^bw_level is an integer, not str"),
        (page, {"adjoin_diff_level": 8.0}, TypeError, "^adjoin_diff_level is an integer, not float"),
        (page, {"flat_share": "most"}, TypeError, "^flat_share is a number"),
        (page, {"progress": 5}, TypeError, "^progress is a callable"),
    ]
    for image, keywords, error, message in cases:
        for call in (tonecut.binarize, tonecut.analyze):
            if call is tonecut.analyze and "progress" in keywords:
                continue
            with pytest.raises(error, match=message):
                call(image, **keywords)
    dib = bytearray(EXAMPLES[0].read_bytes()[14:])
    with pytest.raises(ValueError, match="page-size limit of 1000 pixels"):
        tonecut.convert_dib(dib, max_pixels=1000)
    assert tonecut.convert_dib(dib, max_pixels=0)[0] is not None


def test_running_out_of_memory_raises_memory_error():
    # A page that fits the size limits but not in a process limited to 1 GiB.
    script = (
        "import resource, numpy, tonecut\n"
        "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
        "page = numpy.broadcast_to(numpy.uint8(200), (30000, 30000))\n"
        "try:\n"
        "    tonecut.binarize(page, max_pixels=0)\n"
        "except MemoryError:\n"
        "    print('MemoryError')\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.stdout.strip() == "MemoryError", result.stderr


def test_progress_rises_to_100_and_its_errors_surface():
    page = make_page(300, 300)
    seen = []
    tonecut.binarize(page, progress=seen.append)
    assert seen[0] == 0 and seen[-1] == 100 and seen == sorted(seen)

    def failing(percent):
        raise RuntimeError("stop")

    with pytest.raises(RuntimeError, match="stop"):
        tonecut.binarize(page, progress=failing)


def test_four_threads_give_the_bits_of_one():
    pages = [make_page(180 + 13 * i, 200 + 7 * i, channels=1 + 2 * (i % 2), seed=i) for i in range(12)]
    calls = [(page, keywords) for page in pages for _, _, keywords in METHODS]
    alone = [tonecut.binarize(page, **keywords) for page, keywords in calls]
    with ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(lambda call: tonecut.binarize(call[0], **call[1]), calls * 3))
    for i, ink in enumerate(together):
        assert_same_ink(ink, alone[i % len(calls)])

    # Packed DIBs and files too, mixed with the arrays.
    dibs = [path.read_bytes()[14:] for path in EXAMPLES]
    dib_alone = [tonecut.convert_dib(dib, call) for dib in dibs for call in ("ColorToBinary", "GrayToBinary")]
    with ThreadPoolExecutor(max_workers=4) as pool:
        mixed = pool.map(lambda job: job(), [lambda: [tonecut.convert_dib(dib, call) for dib in dibs
                                                      for call in ("ColorToBinary", "GrayToBinary")]] * 8 +
                         [lambda: tonecut.binarize(pages[0])] * 8)
        for result in mixed:
            if isinstance(result, list):
                assert result == dib_alone
            else:
                assert_same_ink(result, alone[0])


def test_cleaning_options_show_their_effect():
    strokes = numpy.zeros((192, 256), bool)
    for y in range(20, 186, 12):
        for x in range(4, 250, 9):
            strokes[y:y + 6, x:x + 2] = True

    # Ink 150 on paper 200: every block is flat and the blocks lose the text.
    faint = numpy.where(strokes, 150, 200).astype(numpy.uint8)
    assert not tonecut.binarize(faint).any()
    assert (tonecut.binarize(faint, method="auto") == strokes).all()
    assert not tonecut.binarize(faint, method="auto", flat_share=1.0)[~strokes].any()

    # Fainter still, with a little noise (195 on 222): the blocks lose it with a
    # warning that suggests cleaning, and the cleaned page reads.
    noise = numpy.random.default_rng(1).integers(-2, 3, strokes.shape)
    very_faint = (numpy.where(strokes, 195, 222) + noise).astype(numpy.uint8)
    with pytest.warns(UserWarning, match="nearly blank although it has text-like contrast.*try clean=True"):
        assert not tonecut.binarize(very_faint).any()
    assert (tonecut.binarize(very_faint, clean=True) == strokes).mean() > 0.98

    # A red stamp over black text on white paper goes with the largest channel.
    colour = numpy.full((192, 256, 3), 245, numpy.uint8)
    colour[60:130, 100:220] = (215, 40, 40)
    colour[strokes] = (20, 20, 20)
    assert tonecut.binarize(colour)[60:130, 100:220][~strokes[60:130, 100:220]].any()
    assert (tonecut.binarize(colour, dropout="max") == strokes).all()

    # Lone dark pixels on the paper are specks.
    dusty = numpy.where(strokes, 30, 235).astype(numpy.uint8)
    dusty[5, 5:250:7] = 60
    assert tonecut.binarize(dusty)[5].any()
    assert (tonecut.binarize(dusty, despeckle=2) == strokes).all()

    # A degenerate page comes back with a warning that names its settings.
    paper = numpy.full((150, 140), 245, numpy.uint8)
    with pytest.warns(UserWarning, match="came out black.*AdjoinDiffLevel 4"):
        assert tonecut.binarize(paper, adjoin_diff_level=4).mean() > 0.5

    for keywords, error in [({"flat_share": 1.5}, ValueError), ({"flat_share": "most"}, TypeError),
                            ({"dropout": "purple"}, ValueError), ({"despeckle": -1}, ValueError),
                            ({"clean": "yes"}, TypeError),
                            ({"method": "global", "flat_share": 0.5}, ValueError)]:
        with pytest.raises(error):
            tonecut.binarize(faint, **keywords)


def test_analyze_says_what_the_conversion_decided(tmp_path):
    # Dark paper in the top half, bright below: the top rows of blocks take
    # the lower thresholds, the right way up.
    page = numpy.full((300, 400), 230, numpy.uint8)
    page[:150] = 140
    for y in range(10, 300, 30):
        page[y:y + 3, 20:380] -= 100
    result = tonecut.analyze(page)
    assert (result.method, result.rule, result.threshold) == ("adaptive", "colour", None)
    assert (result.block_width, result.block_height, result.block_columns, result.block_rows) == (64, 64, 6, 4)
    assert result.thresholds.shape == (4, 6)
    assert result.thresholds[0].max() < result.thresholds[-1].min()
    assert dict(result)["thresholds"] is result.thresholds and str(result) == result.description
    assert result.ink_pixels == tonecut.binarize(page).sum()

    cases = [
        # keywords, method, the page's one threshold
        ({"method": "fixed", "threshold": 9}, "fixed", 9),
        ({"method": "global", "shift": -1}, "global", tonecut.analyze(page, method="global").threshold - 1),
    ]
    for keywords, method, threshold in cases:
        result = tonecut.analyze(page, **keywords)
        assert (result.method, result.threshold, result.thresholds.tolist()) == (method, threshold, [[threshold]])
        assert (result.block_columns, result.block_rows) == (1, 1)

    # The automatic method: the flat blocks it counted and what it chose.
    strokes = numpy.zeros((192, 256), bool)
    strokes[20:186:12, 4:250] = True
    faint = numpy.where(strokes, 150, 200).astype(numpy.uint8)
    chosen = tonecut.analyze(faint, method="auto")
    assert chosen.method == "global" and chosen.thresholds.shape == (1, 1) and chosen.threshold is not None
    assert chosen.flat_fraction == chosen.flat_blocks / chosen.blocks >= chosen.flat_share == 0.95
    kept = tonecut.analyze(page, method="auto", flat_share=1.0)
    assert kept.method == "adaptive" and kept.blocks == 24 and kept.flat_fraction < 1.0

    # The cleaning step's measurements: a faint page is stretched, blank
    # paper only made white, and nothing without clean=True.
    paper = numpy.full((192, 256), 222, numpy.uint8)
    cleaned = tonecut.analyze(numpy.where(strokes, 195, paper).astype(numpy.uint8), clean=True)
    blank = tonecut.analyze(paper, clean=True)
    assert (cleaned.cleaned, cleaned.left_alone, blank.left_alone, blank.gain) == (True, False, True, 1.0)
    assert cleaned.gain > 1 and 215 <= cleaned.paper_level <= 225 and blank.paper_level == 222
    plain = tonecut.analyze(page)
    assert (plain.cleaned, plain.paper_level, plain.gain, plain.left_alone) == (False, None, None, None)
    assert f"gain {cleaned.gain:.2f}" in cleaned.description

    # Wide pages get wide blocks; the line is the tool's -v line.
    sample = EXAMPLES[0]
    line = subprocess.run([tool_path(), "-v", sample, "-o", tmp_path / "out.pbm"],
                          capture_output=True, text=True).stderr
    assert f": {tonecut.analyze(read_bmp_pixels(sample)).description}\n" in line
    assert tonecut.analyze(numpy.full((130, 4173), 200, numpy.uint8)).block_width == 72
