"""The OCRmyPDF plugin, through Debian's ocrmypdf, Tesseract and poppler's
tools, on three generated scans with known words: grey ink on grey paper, a
colour page with light-blue ruling and a red stamp, and a page darkened by a
shadow towards one edge."""

import argparse
import random
import shutil
import subprocess
from pathlib import Path
from types import SimpleNamespace

import numpy
import pytest

import tonecut

pytest.importorskip("ocrmypdf")
from PIL import Image, ImageDraw, ImageFilter, ImageFont  # noqa: E402
from ocrmypdf.exceptions import BadArgsError  # noqa: E402

from tonecut import ocrmypdf as plugin  # noqa: E402

FONT = Path("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf")
for program in ("ocrmypdf", "tesseract", "pdftotext", "pdfimages"):
    if not shutil.which(program):
        pytest.skip(f"{program} is not installed", allow_module_level=True)
if not FONT.exists():
    pytest.skip(f"{FONT} is not installed (fonts-dejavu-core)", allow_module_level=True)

WORDS = """harbour lantern meadow copper violin garden winter orchard silver canyon marble thunder pocket
river saddle candle forest ladder bridge kettle mirror pillow rocket salmon tunnel velvet walnut yellow
anchor basket cobalt dragon engine falcon goblet hammer island jacket kitchen lemon monkey needle oyster
pepper quartz rabbit sponge tomato umbrella vessel window zipper almond bronze carpet donkey""".split()
DPI = 200


def scanned_page(kind, seed):
    """A 5.5 x 3.8 inch page at 200 dpi with 30 known words in six lines, and the words."""
    rng = random.Random(seed)
    width, height = 1100, 760
    words = rng.sample(WORDS, 30)
    text = Image.new("L", (width, height), 0)
    draw = ImageDraw.Draw(text)
    font = ImageFont.truetype(str(FONT), 30)
    for line in range(6):
        draw.text((60, 60 + line * 105), " ".join(words[line * 5:line * 5 + 5]), fill=255, font=font)
    cover = numpy.asarray(text.filter(ImageFilter.GaussianBlur(0.8)), float)[..., None] / 255
    x = numpy.arange(width)[None, :, None]
    if kind == "grey":
        paper, ink = numpy.full((height, width, 3), 212.0), (120, 120, 120)
    elif kind == "shadow":
        paper = numpy.repeat(235 - 150 * numpy.clip(1 - x / 350, 0, 1) ** 2, height, axis=0).repeat(3, 2)
        ink = (40, 40, 40)
    else:
        paper = numpy.empty((height, width, 3))
        paper[:] = (250, 244, 222)
        for top in range(100, height, 105):  # just under each line of text
            paper[top:top + 3] = (150, 190, 240)
        ink = (30, 30, 90)
    pixels = paper * (1 - cover) + numpy.array(ink, float) * cover
    if kind == "colour":
        stamp = Image.new("L", (width, height), 0)
        draw = ImageDraw.Draw(stamp)
        draw.ellipse((650, 250, 950, 550), outline=255, width=12)
        draw.text((690, 370), "APPROVED", fill=255, font=ImageFont.truetype(str(FONT), 44))
        stamp = numpy.asarray(stamp.rotate(15), float)[..., None] / 255 * 0.8
        pixels = pixels * (1 - stamp) + numpy.array([215.0, 40, 50]) * stamp
    pixels += numpy.random.default_rng(seed).normal(0, 8, pixels.shape)
    image = Image.fromarray(numpy.clip(pixels, 0, 255).astype(numpy.uint8))
    image.info["dpi"] = (DPI, DPI)
    return image, words


KINDS = ("grey", "colour", "shadow")


@pytest.fixture(scope="module")
def scans(tmp_path_factory):
    """The scanned pages as a PDF of JPEG pages, and each page's words."""
    pages = [scanned_page(kind, seed) for seed, kind in enumerate(KINDS)]
    path = tmp_path_factory.mktemp("scans") / "scans.pdf"
    images = [image for image, _ in pages]
    images[0].save(path, save_all=True, append_images=images[1:], resolution=DPI, quality=80)
    return path, [words for _, words in pages]


def run_ocrmypdf(*args):
    return subprocess.run(["ocrmypdf", "-q", "--jobs", "2", *map(str, args)], capture_output=True, text=True)


@pytest.fixture(scope="module")
def outputs(scans, tmp_path_factory):
    """The scans through OCRmyPDF without the plugin, with it and with --tonecut-pages."""
    source, _ = scans
    folder = tmp_path_factory.mktemp("ocr")
    runs = {
        "without": [],
        "plugin": ["--plugin", "tonecut.ocrmypdf"],
        "pages": ["--plugin", "tonecut.ocrmypdf", "--tonecut-pages", "--force-ocr"],
    }
    paths = {}
    for name, options in runs.items():
        paths[name] = folder / f"{name}.pdf"
        done = run_ocrmypdf(*options, source, paths[name])
        assert done.returncode == 0, f"{name}: {done.stderr}"
    return paths


def words_read(pdf, words):
    """For each page, how many of its known words the text layer holds."""
    counts = []
    for number, known in enumerate(words, 1):
        text = subprocess.run(["pdftotext", "-f", str(number), "-l", str(number), str(pdf), "-"],
                              capture_output=True, text=True, check=True).stdout.lower().split()
        counts.append(sum(word in text for word in known))
    return counts


def test_the_text_layer_holds_the_known_words_at_least_as_well(scans, outputs):
    _, words = scans
    without = words_read(outputs["without"], words)
    for name in ("plugin", "pages"):
        read = words_read(outputs[name], words)
        for kind, ours, theirs, known in zip(KINDS, read, without, words):
            assert ours >= theirs, f"{name}, {kind} page: {ours} words read against {theirs} without the plugin"
            assert ours >= 0.9 * len(known), f"{name}, {kind} page: only {ours} of {len(known)} words read"


def test_tonecut_pages_are_group4_pages_in_a_smaller_file(outputs):
    listing = subprocess.run(["pdfimages", "-list", str(outputs["pages"])], capture_output=True, text=True,
                             check=True).stdout.splitlines()[2:]
    rows = [line.split() for line in listing]
    assert [int(row[0]) for row in rows] == list(range(1, len(KINDS) + 1)), "one image a page"
    for row in rows:
        # page num type width height color comp bpc enc ...
        assert (row[3], row[4], row[7], row[8]) == ("1100", "760", "1", "ccitt"), " ".join(row)
    assert outputs["pages"].stat().st_size < outputs["plugin"].stat().st_size / 4


# Command-line options, and the keywords of binarize they stand for (clean
# aside: on unless --no-tonecut-clean).
OPTION_CASES = [
    ("defaults", [], {}),
    ("dropout-despeckle-no-clean", ["--tonecut-dropout", "max", "--tonecut-despeckle", "3", "--no-tonecut-clean"],
     {"dropout": "max", "despeckle": 3, "clean": False}),
    ("auto-levels",
     ["--tonecut-method", "auto", "--tonecut-flat-share", "0.5", "--tonecut-bw-level", "7",
      "--tonecut-adjoin-diff-level", "6"],
     {"method": "auto", "flat_share": 0.5, "bw_level": 7, "adjoin_diff_level": 6}),
    ("fixed", ["--tonecut-method", "fixed", "--tonecut-threshold", "9"], {"method": "fixed", "threshold": 9}),
    ("global-shift", ["--tonecut-method", "global", "--tonecut-shift", "-1"], {"method": "global", "shift": -1}),
]


def parse(arguments, lossless=False):
    parser = argparse.ArgumentParser()
    plugin.add_options(parser)
    options = parser.parse_args(arguments)
    options.lossless_reconstruction = lossless  # what OCRmyPDF decides before plugins check
    return options


def test_the_ocr_image_is_tonecut_page_with_the_options_given():
    image, _ = scanned_page("colour", 1)
    results = set()
    for name, arguments, keywords in OPTION_CASES:
        options = parse(arguments)
        plugin.check_options(options)
        ink = plugin.filter_ocr_image(SimpleNamespace(options=options, pageno=0), image)
        assert (ink.mode, ink.size, ink.info["dpi"]) == ("1", image.size, (DPI, DPI)), name
        expected = {"clean": True, **keywords}
        assert ink.tobytes() == tonecut.binarize(image, **expected).tobytes(), name
        results.add(ink.tobytes())
    assert len(results) == len(OPTION_CASES), "every row of options changes the page"


# Values the package refuses, and the keywords that make it refuse them.
BAD_VALUES = [
    ("unknown method", ["--tonecut-method", "otsu"], "--tonecut-method otsu", {"method": "otsu"}),
    ("share above 1", ["--tonecut-method", "auto", "--tonecut-flat-share", "1.5"], "--tonecut-flat-share 1.5",
     {"method": "auto", "flat_share": 1.5}),
    ("negative despeckle", ["--tonecut-despeckle", "-1"], "--tonecut-despeckle -1", {"despeckle": -1}),
    ("unknown channel", ["--tonecut-dropout", "cyan"], "--tonecut-dropout cyan", {"dropout": "cyan"}),
    ("fixed without a threshold", ["--tonecut-method", "fixed"], "--tonecut-method fixed", {"method": "fixed"}),
    ("a share without auto", ["--tonecut-flat-share", "0.5"], "--tonecut-flat-share 0.5", {"flat_share": 0.5}),
    ("a share beside fixed", ["--tonecut-method", "fixed", "--tonecut-threshold", "9", "--tonecut-flat-share", "0.5"],
     "--tonecut-flat-share 0.5", {"method": "fixed", "threshold": 9, "flat_share": 0.5}),
]


@pytest.mark.parametrize("name,arguments,named,keywords", BAD_VALUES, ids=[case[0] for case in BAD_VALUES])
def test_a_value_the_package_refuses_is_a_usage_error_with_its_reason(name, arguments, named, keywords):
    with pytest.raises(ValueError) as refused:
        tonecut.binarize(numpy.zeros((16, 16), numpy.uint8), **keywords)
    with pytest.raises(BadArgsError) as error:
        plugin.check_options(parse(arguments))
    message = str(error.value)
    assert f"tonecut refuses {named}: " in message
    # The package's own reason, with the tool's flags under the plugin's names.
    assert message.split(": ", 1)[1] == str(refused.value).replace("--", "--tonecut-")


def test_tonecut_pages_without_rebuilt_pages_is_refused():
    with pytest.raises(BadArgsError, match="--force-ocr, --deskew or --clean-final"):
        plugin.check_options(parse(["--tonecut-pages"], lossless=True))
    plugin.check_options(parse(["--tonecut-pages"], lossless=False))


@pytest.mark.parametrize("arguments,status,says", [
    (["--tonecut-method", "otsu"], 1, "tonecut refuses --tonecut-method otsu: method is"),
    (["--tonecut-pages"], 1, "--tonecut-pages replaces the pages"),
    (["--tonecut-despeckle", "many"], 2, "--tonecut-despeckle: invalid int value: 'many'"),
], ids=["refused value", "pages not rebuilt", "not a number"])
def test_ocrmypdf_stops_on_a_bad_option_before_writing(scans, tmp_path, arguments, status, says):
    source, _ = scans
    done = run_ocrmypdf("--plugin", "tonecut.ocrmypdf", *arguments, source, tmp_path / "out.pdf")
    assert (done.returncode, says in done.stderr) == (status, True), done.stderr
    assert not (tmp_path / "out.pdf").exists()
