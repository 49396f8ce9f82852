#!/usr/bin/python3
"""Character error rates of Tesseract on pages converted by the tonecut tool.

Draws degraded pages with known text, in kinds: the ordinary degraded pages
(coloured stamps and rulings, faint ink, shaded paper, noise and dust) and
the pages people scan badly (very faint, tinted paper, hard shadows, phone
photographs, book gutters, ruled colour JPEGs, pencil, blank paper),
converts each with the tool's default and with each cleaning option, reads
every result with Tesseract (the same settings for all) and prints the
character error rate per page and option, the mean and the worst page per
option, the mean per kind, and a sweep of --flat-share for --method auto.
With --time it instead times the tool file to file on an A4 page at 300 dpi,
the default against --clean.

Run by hand (not part of CI), from a build that has the tool:

    apt-get install -y tesseract-ocr tesseract-ocr-eng python3-pil python3-numpy fonts-dejavu-core
    /usr/bin/python3 bench/ocr_check.py --tool build/ci/tools/tonecut [--set 2] [--keep DIR]
    /usr/bin/python3 bench/ocr_check.py --tool build/ci/tools/tonecut --time [--cpus 2,3]

--set chooses the text of the pages (1 or 2: the same degradations, other
words), so that a choice made on one set can be checked on the other.
"""

import argparse
import concurrent.futures
import io
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
WIDTH, HEIGHT = 1400, 1000
MARGIN = 60
FONT_SIZE = 30
LINE_PITCH = 48

WORDS = (
    "paper scanner ledger invoice river amount total signed office account letter number "
    "address morning station council report market harbour winter garden summer purchase "
    "delivery payment receipt column entry second figure minute printer quarter balance "
    "notice section region central record surface window machine member carbon yellow "
    "copper silver barrel timber marble engine travel thirty eleven twelve seventy ninety"
).split()


def page_text(seed):
    """Lines of words that fill the text area, the same for the same seed."""
    rng = random.Random(seed)
    lines = []
    font = ImageFont.truetype(FONT, FONT_SIZE)
    for _ in range((HEIGHT - 2 * MARGIN) // LINE_PITCH - 1):
        line = []
        while True:
            word = rng.choice(WORDS)
            if rng.random() < 0.15:
                word = str(rng.randint(10, 9999))
            candidate = " ".join(line + [word])
            if font.getlength(candidate) > WIDTH - 2 * MARGIN:
                break
            line.append(word)
        lines.append(" ".join(line))
    return lines


def draw_text(image, lines, ink, top=MARGIN):
    draw = ImageDraw.Draw(image)
    font = ImageFont.truetype(FONT, FONT_SIZE)
    for i, line in enumerate(lines):
        draw.text((MARGIN, top + i * LINE_PITCH), line, fill=ink, font=font)


def add_noise(image, sigma, seed):
    """Gaussian paper noise of `sigma` grey values, from a fixed seed."""
    rng = random.Random(seed)
    pixels = image.load()
    for y in range(image.height):
        for x in range(image.width):
            value = pixels[x, y]
            delta = int(round(rng.gauss(0, sigma)))
            pixels[x, y] = tuple(max(0, min(255, c + delta)) for c in value)


def add_dust(image, count, seed):
    rng = random.Random(seed)
    draw = ImageDraw.Draw(image)
    for _ in range(count):
        x, y = rng.randrange(image.width), rng.randrange(image.height)
        size = rng.choice((0, 0, 1, 1, 2))
        shade = rng.randint(20, 90)
        draw.rectangle((x, y, x + size, y + size), fill=(shade, shade, shade))


def stamp_page(lines, seed):
    image = Image.new("RGB", (WIDTH, HEIGHT), (246, 244, 238))
    draw = ImageDraw.Draw(image)
    # Blue rulings under every line and a red margin line.
    for i in range(len(lines) + 1):
        y = MARGIN + i * LINE_PITCH + 36
        draw.line((0, y, WIDTH, y), fill=(120, 150, 225), width=3)
    draw.line((MARGIN - 20, 0, MARGIN - 20, HEIGHT), fill=(225, 90, 90), width=3)
    draw_text(image, lines, (25, 25, 30))
    # A red and a blue stamp over the text, drawn over it as ink would be.
    stamp = Image.new("RGBA", (WIDTH, HEIGHT), (0, 0, 0, 0))
    sdraw = ImageDraw.Draw(stamp)
    big = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 90)
    sdraw.ellipse((700, 200, 1150, 650), outline=(215, 40, 50, 200), width=14)
    sdraw.text((730, 380), "RECEIVED", font=big, fill=(215, 40, 50, 190))
    sdraw.rectangle((150, 600, 700, 760), outline=(40, 70, 200, 200), width=10)
    sdraw.text((180, 630), "PAID 1998", font=big, fill=(40, 70, 200, 170))
    image = Image.alpha_composite(image.convert("RGBA"), stamp).convert("RGB")
    add_noise(image, 2, seed)
    return image


def faint_page(lines, seed, ink=150, paper=200, sigma=2):
    image = Image.new("RGB", (WIDTH, HEIGHT), (paper, paper, paper))
    draw_text(image, lines, (ink, ink, ink))
    add_noise(image, sigma, seed)
    return image


def gradient_page(lines, seed, bottom_margin=False, shown_lines=None):
    """Paper that darkens toward the right, ink 110 below the paper's shade."""
    image = Image.new("RGB", (WIDTH, HEIGHT))
    pixels = image.load()
    for x in range(WIDTH):
        shade = 240 - 110 * x // WIDTH
        for y in range(HEIGHT):
            pixels[x, y] = (shade, shade, shade)
    mask = Image.new("L", (WIDTH, HEIGHT), 0)
    shown = lines[:-4] if bottom_margin else lines
    if shown_lines is not None:
        shown = lines[:shown_lines]
    draw_text(mask, shown, 255)
    m = mask.load()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if m[x, y]:
                shade = pixels[x, y][0]
                dark = max(0, shade - 110 * m[x, y] // 255)
                pixels[x, y] = (dark, dark, dark)
    add_noise(image, 2, seed)
    return image, shown


def noisy_page(lines, seed):
    image = Image.new("RGB", (WIDTH, HEIGHT), (245, 245, 245))
    draw_text(image, lines, (30, 30, 30))
    add_noise(image, 6, seed)
    add_dust(image, 2500, seed + 1)
    return image


def make_ordinary_pages(text_set):
    base = 1000 * text_set
    pages = []
    lines = page_text(base + 1)
    pages.append(("stamps", stamp_page(lines, base + 1), lines))
    lines = page_text(base + 2)
    pages.append(("faint", faint_page(lines, base + 2), lines))
    lines = page_text(base + 3)
    pages.append(("faint-noisy", faint_page(lines, base + 3, ink=140, paper=195, sigma=4), lines))
    lines = page_text(base + 4)
    image, shown = gradient_page(lines, base + 4)
    pages.append(("gradient", image, shown))
    lines = page_text(base + 5)
    image, shown = gradient_page(lines, base + 5, bottom_margin=True)
    pages.append(("gradient-margin", image, shown))
    lines = page_text(base + 6)
    pages.append(("noise-dust", noisy_page(lines, base + 6), lines))
    lines = page_text(base + 7)
    clean = Image.new("RGB", (WIDTH, HEIGHT), (250, 250, 248))
    draw_text(clean, lines, (20, 20, 20))
    add_noise(clean, 2, base + 7)
    pages.append(("clean", clean, lines))
    # Pages whose share of flat blocks lies between the clear cases, where the
    # flat share decides: a few lines on shaded or on clean paper (mostly flat
    # blocks, which the global method must not get), faint text under a dark
    # heading, and ink a little darker than the faint pages'.
    lines = page_text(base + 8)
    image, shown = gradient_page(lines, base + 8, shown_lines=3)
    pages.append(("sparse-shaded", image, shown))
    lines = page_text(base + 9)[:3]
    sparse = Image.new("RGB", (WIDTH, HEIGHT), (248, 248, 246))
    draw_text(sparse, lines, (25, 25, 25))
    add_noise(sparse, 2, base + 9)
    pages.append(("sparse-clean", sparse, lines))
    lines = page_text(base + 10)
    heading = faint_page([], base + 10, ink=150, paper=200)  # the text is drawn below the heading
    heading.paste((200, 200, 200), (0, 0, WIDTH, MARGIN + LINE_PITCH))
    draw_text(heading, lines[1:], (150, 150, 150), top=MARGIN + LINE_PITCH)
    draw_text(heading, lines[:1], (30, 30, 30))
    pages.append(("faint-heading", heading, lines))
    lines = page_text(base + 11)
    pages.append(("faint-darker", faint_page(lines, base + 11, ink=130, paper=200, sigma=3), lines))
    # Faint text beside a small dark logo: a few blocks with contrast on an
    # otherwise flat page. Two lines on shaded paper: flatter still than
    # sparse-shaded.
    lines = page_text(base + 12)
    logo = faint_page(lines, base + 12, ink=150, paper=200)
    ImageDraw.Draw(logo).ellipse((WIDTH - 150, 10, WIDTH - 20, 50), fill=(20, 20, 20))
    pages.append(("faint-logo", logo, lines))
    lines = page_text(base + 13)
    image, shown = gradient_page(lines, base + 13, shown_lines=2)
    pages.append(("sparse-shaded-2", image, shown))
    lines = page_text(base + 14)
    image, shown = gradient_page(lines, base + 14, shown_lines=1)
    pages.append(("sparse-shaded-1", image, shown))
    lines = page_text(base + 15)
    banner = faint_page(lines, base + 15, ink=150, paper=200)
    ImageDraw.Draw(banner).rectangle((WIDTH - 400, 0, WIDTH, 60), fill=(20, 20, 20))
    pages.append(("faint-banner", banner, lines))
    return pages


def make_pages(text_set, kinds):
    """(name, kind, image, lines) of every page of the kinds asked for."""
    pages = []
    if "ordinary" in kinds:
        pages += [(name, "ordinary", image, lines) for name, image, lines in make_ordinary_pages(text_set)]
    pages += [page for page in make_hard_pages(text_set) if page[1] in kinds]
    return pages


# Pages that people scan and that come out badly, drawn with numpy: each is
# the text's coverage (0 paper .. 1 ink, antialiased) blended over a paper
# image, then degraded. Every one is drawn from its seed alone.


def coverage(lines, size=(WIDTH, HEIGHT), font_size=FONT_SIZE, pitch=LINE_PITCH, top=MARGIN):
    mask = Image.new("L", size, 0)
    draw = ImageDraw.Draw(mask)
    font = ImageFont.truetype(FONT, font_size)
    for i, line in enumerate(lines):
        draw.text((MARGIN, top + i * pitch), line, fill=255, font=font)
    return np.asarray(mask, dtype=np.float64) / 255.0


def compose(paper, ink, cover):
    """Ink over paper: both grey (h x w) or colour (h x w x 3) arrays."""
    if paper.ndim == 3:
        cover = cover[:, :, None]
    return paper * (1.0 - cover) + ink * cover


def finish(values, seed, sigma):
    rng = np.random.default_rng(seed)
    values = values + rng.normal(0.0, sigma, values.shape)
    values = np.clip(np.rint(values), 0, 255).astype(np.uint8)
    return Image.fromarray(values, "RGB" if values.ndim == 3 else "L")


def as_jpeg(image, quality):
    buffer = io.BytesIO()
    image.save(buffer, "JPEG", quality=quality)
    buffer.seek(0)
    return Image.open(buffer).convert(image.mode)


def very_faint_page(lines, seed, ink=195, paper=222):
    cover = coverage(lines)
    return finish(compose(np.full(cover.shape, float(paper)), float(ink), cover), seed, 2.0)


def tinted_page(lines, seed):
    """Warm, yellowed paper; ink only a little darker than it."""
    cover = coverage(lines)
    h, w = cover.shape
    paper = np.empty((h, w, 3))
    paper[:, :] = (238.0, 218.0, 170.0)
    ink = np.array((196.0, 172.0, 128.0))
    return finish(compose(paper, ink, cover), seed, 2.0)


def shadow_page(lines, seed, corner=False):
    """A hard shadow over a wedge of the page, the text going on under it;
    or, with `corner`, a deeper one over the top left, margins included."""
    cover = coverage(lines)
    h, w = cover.shape
    y, x = np.mgrid[0:h, 0:w]
    wedge = (x < 0.6 * w - 0.9 * y) if corner else (x < 0.55 * w - 0.35 * y)
    wedge = np.asarray(Image.fromarray((wedge * 255).astype(np.uint8)).filter(ImageFilter.GaussianBlur(4)),
                       dtype=np.float64) / 255.0
    light = 1.0 - (0.7 if corner else 0.55) * wedge
    return finish(compose(236.0 * light, 40.0 * light, cover), seed, 2.0)


def phone_page(lines, seed, dark=False):
    """A phone photograph: uneven light falling off to the corners (far off
    with `dark`), a blue cast, blur and JPEG."""
    cover = coverage(lines)
    h, w = cover.shape
    y, x = np.mgrid[0:h, 0:w]
    r = np.hypot((x - 0.35 * w) / w, (y - 0.3 * h) / h)
    light = 1.0 - (0.8 if dark else 0.55) * r ** 1.5
    paper = np.stack([200.0 * light, 206.0 * light, 214.0 * light], axis=2)
    ink = np.stack([70.0 * light, 72.0 * light, 80.0 * light], axis=2)
    image = finish(paper * (1 - cover[:, :, None]) + ink * cover[:, :, None], seed, 3.0)
    return as_jpeg(image.filter(ImageFilter.GaussianBlur(1.0)), 60)


def gutter_page(lines, seed, deep=False):
    """A book's gutter: the paper darkens sharply toward the left edge."""
    cover = coverage(lines)
    h, w = cover.shape
    x = np.arange(w)[None, :].repeat(h, axis=0)
    light = 1.0 - (0.85 if deep else 0.7) * np.exp(-x / (220.0 if deep else 140.0))
    image = finish(compose(232.0 * light, 45.0 * light, cover), seed, 2.0)
    return image.filter(ImageFilter.GaussianBlur(0.6))


def ruled_jpeg_page(lines, seed):
    """Light-blue rulings under every line and a red margin, saved as JPEG."""
    cover = coverage(lines)
    h, w = cover.shape
    paper = np.empty((h, w, 3))
    paper[:, :] = (246.0, 246.0, 240.0)
    for i in range(len(lines) + 1):
        y = MARGIN + i * LINE_PITCH + 36
        paper[y:y + 3, :] = (150.0, 185.0, 235.0)
    paper[:, MARGIN - 22:MARGIN - 19] = (230.0, 110.0, 110.0)
    ink = np.array((40.0, 40.0, 60.0))
    return as_jpeg(finish(compose(paper, ink, cover), seed, 2.0), 70)


def pencil_page(lines, seed):
    """Pencil: grey, grainy strokes with gaps, on white paper."""
    cover = coverage(lines)
    rng = np.random.default_rng(seed + 7)
    grain = np.clip(rng.normal(0.75, 0.25, cover.shape), 0.0, 1.0)
    return finish(compose(np.full(cover.shape, 238.0), 150.0, cover * grain), seed, 2.0)


def blank_page(seed, blotchy):
    """Blank paper: even (245 +- 2) or yellowed with soft blotches."""
    rng = np.random.default_rng(seed)
    if not blotchy:
        return finish(np.full((HEIGHT, WIDTH), 245.0), seed, 2.0), []
    h, w = HEIGHT, WIDTH
    y, x = np.mgrid[0:h, 0:w]
    shade = np.zeros((h, w))
    for _ in range(40):
        cx, cy, radius = rng.uniform(0, w), rng.uniform(0, h), rng.uniform(15, 90)
        shade += 22.0 * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * radius ** 2))
    paper = np.stack([236.0 - shade, 222.0 - shade, 160.0 - shade], axis=2)
    return finish(paper, seed, 2.0), []


def make_hard_pages(text_set):
    base = 1000 * text_set + 500
    pages = []
    # Two pages of each kind, the second harder where the kind allows.
    kinds = [
        ("very-faint", very_faint_page, {"ink": 200, "paper": 224}),
        ("tinted", tinted_page, {}),
        ("shadow", shadow_page, {"corner": True}),
        ("phone", phone_page, {"dark": True}),
        ("gutter", gutter_page, {"deep": True}),
        ("ruled-jpeg", ruled_jpeg_page, {}),
        ("pencil", pencil_page, {}),
    ]
    for k, (kind, draw, harder) in enumerate(kinds):
        for copy in range(2):
            seed = base + 10 * k + copy
            lines = page_text(seed)
            image = draw(lines, seed, **harder) if copy == 1 else draw(lines, seed)
            pages.append((f"{kind}-{copy + 1}", kind, image, lines))
    for copy, blotchy in enumerate((False, True)):
        image, lines = blank_page(base + 90 + copy, blotchy)
        pages.append((("blotchy" if blotchy else "blank") + "-paper", "blank", image, lines))
    return pages


def edit_distance(a, b):
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        current = [i]
        for j, cb in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ca != cb)))
        previous = current
    return previous[-1]


def normalise(text):
    return " ".join(text.split())


def character_error_rate(expected_lines, recognised):
    expected = normalise(" ".join(expected_lines))
    return edit_distance(expected, normalise(recognised)) / max(1, len(expected))


def recognise(tool, options, bmp, out):
    """The text Tesseract reads from the tool's page, and the page's share of black."""
    if os.path.exists(out):
        os.remove(out)
    run = subprocess.run([tool, "-q", *options, bmp, "-o", out], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"tonecut {' '.join(options)} failed: {run.stderr.strip()}")
    with Image.open(out) as page:
        histogram = page.convert("L").histogram()
    black = histogram[0] / max(1, sum(histogram))
    environment = dict(os.environ, OMP_THREAD_LIMIT="1")
    text = subprocess.run(["tesseract", out, "-", "-l", "eng", "--psm", "6"], capture_output=True,
                          text=True, check=True, env=environment).stdout
    os.remove(out)
    return text, black


def a4_page(seed):
    """A very faint A4 page at 300 dpi (2480 x 3508), as a scanner writes it."""
    lines = page_text(seed) + page_text(seed + 1) + page_text(seed + 2)
    cover = coverage(lines[:42], size=(2480, 3508), font_size=48, pitch=80, top=100)
    return finish(compose(np.full(cover.shape, 222.0), 195.0, cover), seed, 2.0)


def time_tool(args, work):
    """Median wall time per page of the tool, file to file, default and --clean interleaved."""
    page = os.path.join(work, "a4.bmp")
    a4_page(4242).save(page)
    out = os.path.join(work, "a4-out.bmp")
    # -q as in a batch; the default once more without it, checked for the
    # warnings (the page comes out blank, so its grey page is measured).
    configurations = [("default", ["-q"]), ("default, checked", []), ("--clean", ["-q", "--clean"]),
                      ("--dropout max --method auto", ["-q", "--dropout", "max", "--method", "auto"])]
    times = {label: [] for label, _ in configurations}
    for _ in range(args.repeats):
        for label, options in configurations:
            start = time.perf_counter()
            subprocess.run(["taskset", "-c", args.cpus, args.tool, *options, page, "-o", out], check=True,
                           stderr=subprocess.DEVNULL)
            times[label].append(time.perf_counter() - start)
    print(f"A4 at 300 dpi, 8-bit BMP in, 1-bit BMP out, taskset -c {args.cpus}, median of {args.repeats}; "
          f"load {os.getloadavg()[0]:.1f}")
    base = statistics.median(times["default"])
    for label, _ in configurations:
        median = statistics.median(times[label])
        print(f"{label:<30}{1000 * median:>8.1f} ms{median / base:>8.2f} x")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default="build/ci/tools/tonecut")
    parser.add_argument("--set", type=int, default=1, choices=(1, 2))
    parser.add_argument("--keep", help="keep the pages in this directory")
    parser.add_argument("--no-sweep", action="store_true", help="leave out the --flat-share sweep")
    parser.add_argument("--pages", help="only these pages, by name, separated by commas")
    parser.add_argument("--kinds", default=",".join(KINDS), help="only pages of these kinds")
    parser.add_argument("--jobs", type=int, default=2, help="pages read at once (Tesseract on one thread each)")
    parser.add_argument("--time", action="store_true", help="time the tool on an A4 page instead")
    parser.add_argument("--cpus", default="0,1", help="with --time: the processors for taskset")
    parser.add_argument("--repeats", type=int, default=15, help="with --time: runs of each option")
    args = parser.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="tonecut-ocr-")
    os.makedirs(work, exist_ok=True)
    if args.time:
        time_tool(args, work)
        if not args.keep:
            shutil_rmtree(work)
        return 0

    configurations = [
        ("default", []),
        ("global", ["--method", "global"]),
        ("dropout", ["--dropout", "max"]),
        ("auto", ["--method", "auto"]),
        ("despeckle4", ["--despeckle", "4"]),
        ("dropout+auto", ["--dropout", "max", "--method", "auto"]),
        ("all", ["--dropout", "max", "--method", "auto", "--despeckle", "4"]),
        ("clean", ["--clean"]),
    ]
    shares = [] if args.no_sweep else [0.5, 0.6, 0.7, 0.8, 0.85, 0.9, 0.95, 0.98, 1.0]
    runs = list(configurations) + [(f"share {share}", ["--dropout", "max", "--method", "auto", "--flat-share",
                                                        str(share)]) for share in shares]

    pages = make_pages(args.set, args.kinds.split(","))
    if args.pages:
        pages = [page for page in pages if page[0] in args.pages.split(",")]
    tasks = []
    for name, kind, image, lines in pages:
        bmp = os.path.join(work, f"{name}.bmp")
        image.save(bmp)
        for label, options in runs:
            tasks.append((name, lines, label, options, bmp, os.path.join(work, f"{name}-{len(tasks)}.png")))

    def read(task):
        name, lines, label, options, bmp, out = task
        text, black = recognise(args.tool, options, bmp, out)
        # A blank page has no text to lose: its figure is the share of black.
        return (name, label), (character_error_rate(lines, text) if lines else black)

    rates = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for key, rate in pool.map(read, tasks):
            rates[key] = rate
    for name, _, _, _ in pages:
        print(f"{name}: " + ", ".join(f"{label} {100 * rates[(name, label)]:.1f} %" for label, _ in configurations),
              flush=True)

    print()
    text_pages = [page for page in pages if page[3]]
    labels = [label for label, _ in runs]
    print(f"{'option':<16}" + "".join(f"{name:>16}" for name, _, _, _ in text_pages) + f"{'mean':>9}{'worst':>9}")
    for label in labels:
        row = [rates[(name, label)] for name, _, _, _ in text_pages]
        print(f"{label:<16}" + "".join(f"{100 * r:>15.1f}%" for r in row) +
              f"{100 * sum(row) / len(row):>8.1f}%{100 * max(row):>8.1f}%")

    # The mean per kind: character error rate, or for blank paper the share
    # of the page that came out black.
    kinds = [kind for kind in KINDS if any(page[1] == kind for page in pages)]
    print()
    print("mean per kind (blank: share of black)")
    print(f"{'option':<16}" + "".join(f"{kind:>12}" for kind in kinds) + f"{'all text':>10}")
    for label, _ in configurations:
        cells = []
        for kind in kinds:
            row = [rates[(name, label)] for name, k, _, _ in pages if k == kind]
            cells.append(f"{100 * sum(row) / len(row):>11.1f}%")
        row = [rates[(name, label)] for name, _, _, _ in text_pages]
        print(f"{label:<16}" + "".join(cells) + f"{100 * sum(row) / len(row):>9.1f}%")
    if not args.keep:
        shutil_rmtree(work)
    return 0


def shutil_rmtree(path):
    for entry in os.listdir(path):
        os.remove(os.path.join(path, entry))
    os.rmdir(path)


KINDS = ("ordinary", "very-faint", "tinted", "shadow", "phone", "gutter", "ruled-jpeg", "pencil", "blank")


if __name__ == "__main__":
    sys.exit(main())
