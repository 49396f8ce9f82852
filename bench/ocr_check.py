#!/usr/bin/python3
"""Character error rates of Tesseract on pages converted by the tonecut tool.

Draws a handful of degraded pages with known text (coloured stamps and
rulings, faint ink, shaded paper, noise and dust), converts each with the
tool's default and with each cleaning option, reads every result with
Tesseract (the same settings for all) and prints the character error rate per
page and option, then the mean and the worst page per option, and a sweep of
--flat-share for --method auto.

Run by hand (not part of CI), from a build that has the tool:

    apt-get install -y tesseract-ocr tesseract-ocr-eng python3-pil fonts-dejavu-core
    /usr/bin/python3 bench/ocr_check.py --tool build/ci/tools/tonecut [--set 2] [--keep DIR]

--set chooses the text of the pages (1 or 2: the same degradations, other
words), so that a choice made on one set can be checked on the other.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageFont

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


def make_pages(text_set):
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
    heading = faint_page(lines[1:], base + 10, ink=150, paper=200)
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


def recognise(tool, options, bmp, work):
    out = os.path.join(work, "out.png")
    if os.path.exists(out):
        os.remove(out)
    run = subprocess.run([tool, "-q", *options, bmp, "-o", out], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"tonecut {' '.join(options)} failed: {run.stderr.strip()}")
    text = subprocess.run(["tesseract", out, "-", "-l", "eng", "--psm", "6"], capture_output=True,
                          text=True, check=True).stdout
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default="build/ci/tools/tonecut")
    parser.add_argument("--set", type=int, default=1, choices=(1, 2))
    parser.add_argument("--keep", help="keep the pages in this directory")
    parser.add_argument("--no-sweep", action="store_true", help="leave out the --flat-share sweep")
    parser.add_argument("--pages", help="only these pages, by name, separated by commas")
    args = parser.parse_args()

    configurations = [
        ("default", []),
        ("global", ["--method", "global"]),
        ("dropout", ["--dropout", "max"]),
        ("auto", ["--method", "auto"]),
        ("despeckle4", ["--despeckle", "4"]),
        ("dropout+auto", ["--dropout", "max", "--method", "auto"]),
        ("all", ["--dropout", "max", "--method", "auto", "--despeckle", "4"]),
    ]
    shares = [] if args.no_sweep else [0.5, 0.6, 0.7, 0.8, 0.85, 0.9, 0.95, 0.98, 1.0]

    work = args.keep or tempfile.mkdtemp(prefix="tonecut-ocr-")
    os.makedirs(work, exist_ok=True)
    pages = make_pages(args.set)
    if args.pages:
        pages = [page for page in pages if page[0] in args.pages.split(",")]
    rates = {}
    for name, image, lines in pages:
        bmp = os.path.join(work, f"{name}.bmp")
        image.save(bmp)
        for label, options in configurations:
            rates[(name, label)] = character_error_rate(lines, recognise(args.tool, options, bmp, work))
        for share in shares:
            options = ["--dropout", "max", "--method", "auto", "--flat-share", str(share)]
            rates[(name, f"share {share}")] = character_error_rate(lines, recognise(args.tool, options, bmp, work))
        print(f"{name}: " + ", ".join(f"{label} {100 * rates[(name, label)]:.1f} %"
                                       for label, _ in configurations), flush=True)

    print()
    labels = [label for label, _ in configurations] + [f"share {share}" for share in shares]
    print(f"{'option':<16}" + "".join(f"{name:>16}" for name, _, _ in pages) + f"{'mean':>9}{'worst':>9}")
    for label in labels:
        row = [rates[(name, label)] for name, _, _ in pages]
        print(f"{label:<16}" + "".join(f"{100 * r:>15.1f}%" for r in row) +
              f"{100 * sum(row) / len(row):>8.1f}%{100 * max(row):>8.1f}%")
    if not args.keep:
        for entry in os.listdir(work):
            os.remove(os.path.join(work, entry))
        os.rmdir(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
