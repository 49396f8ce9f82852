"""tonecut inside OCRmyPDF: ocrmypdf --plugin tonecut.ocrmypdf in.pdf out.pdf

The image that OCRmyPDF hands to Tesseract is converted by tonecut first
(filter_ocr_image), so Tesseract reads tonecut's ink instead of binarizing
the page itself. With --tonecut-pages the visible page becomes tonecut's
1-bit page as well (filter_page_image), stored as CCITT Group 4: a small PDF
that shows what was read. OCRmyPDF calls filter_page_image only when it
rebuilds the pages (--force-ocr, --deskew, --clean-final or
--remove-background), so --tonecut-pages without one of them is refused.

The --tonecut-* options are binarize's keywords; their values are checked
by the package itself, once in the main process, and a value it refuses is
OCRmyPDF's usage error with the package's reason.
"""

import argparse
import re
import warnings

import numpy
from ocrmypdf import hookimpl
from ocrmypdf.exceptions import BadArgsError
from PIL import Image

import tonecut

# The conversion's options: flag, binarize's keyword, how argparse reads the
# value, help. Ranges and choices are left to the package.
_OPTIONS = (
    ("--tonecut-method", "method", str, "METHOD",
     "adaptive (a threshold per block, the default), global, fixed or auto"),
    ("--tonecut-threshold", "threshold", int, "LEVEL",
     "with --tonecut-method fixed: levels (of 16) below this one are ink, 1 to 15"),
    ("--tonecut-shift", "shift", int, "LEVELS",
     "with --tonecut-method global: move the page's threshold by this many levels (default 0)"),
    ("--tonecut-dropout", "dropout", str, "CHANNEL",
     "make a colour page grey from its largest channel (max: coloured ruling and stamps vanish) or "
     "from red, green or blue before converting it; none (the default) converts it as it is"),
    ("--tonecut-despeckle", "despeckle", int, "PIXELS",
     "remove ink patches of at most this many pixels after the conversion (default 0: none)"),
    ("--tonecut-flat-share", "flat_share", float, "SHARE",
     "with --tonecut-method auto: the share of flat blocks from which the page takes one global "
     "threshold (default 0.95)"),
    ("--tonecut-bw-level", "bw_level", int, "LEVEL",
     "BWLevel, a bias added to every threshold: above 5 darker, below 5 lighter (default 5)"),
    ("--tonecut-adjoin-diff-level", "adjoin_diff_level", int, "LEVEL",
     "AdjoinDiffLevel: how much brighter paper beside a thin dark stroke keeps it ink (default 8)"),
)
_FLAGS = {keyword: flag for flag, keyword, _, _, _ in _OPTIONS}

# A blank page on which check_options lets the package judge the settings.
_PROBE = numpy.full((16, 16), 255, numpy.uint8)


@hookimpl
def add_options(parser):
    group = parser.add_argument_group(
        "tonecut", "Binarize the page that Tesseract reads with tonecut (and, with --tonecut-pages, "
                   "the page shown)")
    group.add_argument("--tonecut-clean", action=argparse.BooleanOptionalAction, default=True,
                       help="make the paper white and the ink span the grey levels before the conversion "
                            "(faint, tinted, shadowed and ruled pages read far better; on by default)")
    for flag, keyword, kind, metavar, text in _OPTIONS:
        group.add_argument(flag, dest="tonecut_" + keyword, type=kind, metavar=metavar, help=text)
    group.add_argument("--tonecut-pages", action="store_true",
                       help="the visible pages become tonecut's 1-bit pages (CCITT Group 4): a small PDF "
                            "showing what was read; needs --force-ocr, --deskew or --clean-final")


def _settings(options):
    """binarize's keywords for the options given; the package's defaults for the rest."""
    settings = {"clean": options.tonecut_clean}
    for _, keyword, _, _, _ in _OPTIONS:
        value = getattr(options, "tonecut_" + keyword)
        if value is not None:
            settings[keyword] = value
    return settings


def _flag(keyword, value):
    if keyword == "clean":
        return "--tonecut-clean" if value else "--no-tonecut-clean"
    return f"{_FLAGS[keyword]} {value}"


def _our_flags(message):
    """The package's message with the tool's flags that the plugin has under
    its own names (--flat-share: --tonecut-flat-share)."""
    ours = set(_FLAGS.values()) | {"--tonecut-clean"}
    return re.sub(r"--([a-z][a-z-]*)",
                  lambda found: "--tonecut-" + found[1] if "--tonecut-" + found[1] in ours else found[0], message)


def _refusal(settings):
    """The package's reason for refusing these settings, or None."""
    try:
        # OCRmyPDF checks options on its main thread before any page starts.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            tonecut.binarize(_PROBE, **settings)
    except (TypeError, ValueError) as error:
        return _our_flags(str(error))
    return None


@hookimpl
def check_options(options):
    settings = _settings(options)
    reason = _refusal(settings)
    if reason is not None:
        # Name the option that the package refuses on its own for this very
        # reason: another may be refused alone for a reason of its own
        # (--tonecut-method fixed without its threshold) that the others mend.
        for keyword, value in settings.items():
            if _refusal({keyword: value}) == reason:
                raise BadArgsError(f"tonecut refuses {_flag(keyword, value)}: {reason}")
        raise BadArgsError(f"tonecut refuses these options together: {reason}")
    # OCRmyPDF has decided by now whether it rebuilds the pages.
    if options.tonecut_pages and getattr(options, "lossless_reconstruction", False):
        raise BadArgsError("--tonecut-pages replaces the pages that OCRmyPDF rebuilds, and it rebuilds "
                           "them only with --force-ocr, --deskew or --clean-final: add one of them")


def _binarize(page, image):
    # The package's warnings about a degenerate page are left to OCRmyPDF,
    # which logs them with the page's number; catching them here would change
    # the warnings state of every thread, and OCRmyPDF runs pages on threads.
    return tonecut.binarize(image, **_settings(page.options))


@hookimpl
def filter_ocr_image(page, image):
    # A 1-bit page is already ink and paper.
    return image if image.mode == "1" else _binarize(page, image)


@hookimpl
def filter_page_image(page, image_filename):
    if not page.options.tonecut_pages:
        return None
    output = image_filename.with_name(image_filename.stem + "_tonecut.tif")
    with Image.open(image_filename) as image:
        ink = image if image.mode == "1" else _binarize(page, image)
        extra = {"dpi": image.info["dpi"]} if "dpi" in image.info else {}
        # One strip for the whole page: img2pdf then embeds the Group 4 data
        # as it is instead of encoding the page again.
        strip = (ink.width + 7) // 8 * ink.height
        ink.save(output, format="TIFF", compression="group4", strip_size=max(strip, 1), **extra)
    return output
