"""Scanned pages to 1-bit pages for text recognition.

tonecut reduces every pixel to one of 16 grey levels and makes it ink when
its level lies below a threshold: one threshold per block of 64 x 64 pixels
from the block's own contrast ("adaptive", the default), one computed for the
whole page ("global"), or one you give ("fixed").

    >>> import numpy, tonecut
    >>> page = numpy.full((200, 300), 230, numpy.uint8)
    >>> page[50:60, 20:280] = 40
    >>> ink = tonecut.binarize(page)
    >>> bool(ink[55, 100]), bool(ink[10, 10])
    (True, False)

``binarize`` takes NumPy arrays and Pillow images, ``convert_dib`` runs one
of the library's entry points on packed DIB bytes, ``convert_file`` converts
page files as the command-line tool does, and ``python3 -m tonecut.batch``
spreads many files over a Dask cluster.

Every call is self-contained and releases the GIL while the page converts,
so calls on many threads at once are safe and give the same bits as one at a
time.
"""

import operator
import os
import sys

from . import _tonecut

__all__ = ["binarize", "convert_dib", "convert_file"]
__version__ = _tonecut.__version__

_METHODS = ("adaptive", "global", "fixed", "auto")
_DROPOUTS = ("none", "max", "red", "green", "blue")
_RULES = ("colour", "grey")
_CALLS = ("ColorToBinary", "GrayToBinary", "MakeBinaryImage")
_INT32 = (-(2**31), 2**31 - 1)


def _integer(name, value, low=_INT32[0], high=_INT32[1]):
    """`value` as an int: TypeError for a non-integer, ValueError out of range."""
    if isinstance(value, bool):
        raise TypeError(f"{name} is an integer, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} is an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} is from {low} to {high}, not {number}")
    return number


def _choice(name, value, choices):
    if not isinstance(value, str):
        raise TypeError(f"{name} is a string, not {type(value).__name__}")
    if value not in choices:
        raise ValueError(f"{name} is {', '.join(map(repr, choices))}, not {value!r}")
    return value


def _progress(progress):
    if progress is not None and not callable(progress):
        raise TypeError(f"progress is a callable or None, not {type(progress).__name__}")
    return progress


def _share(name, value):
    """`value` as a float from 0 to 1: TypeError for a non-number, ValueError out of range."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} is a number, not {type(value).__name__}")
    if not 0.0 <= value <= 1.0:
        raise ValueError(f"{name} is from 0 to 1, not {value}")
    return float(value)


def _conversion_options(method, rule, threshold, shift, bw_level, adjoin_diff_level, dropout="none",
                        flat_share=None, despeckle=0, clean=False):
    """The tool's options for one conversion; the tool's parser checks how they combine."""
    words = ["--method", _choice("method", method, _METHODS)]
    if _choice("dropout", dropout, _DROPOUTS) != "none":
        words += ["--dropout", dropout]
    if not isinstance(clean, bool):
        raise TypeError(f"clean is True or False, not {type(clean).__name__}")
    if clean:
        words.append("--clean")
    if flat_share is not None:
        words += ["--flat-share", repr(_share("flat_share", flat_share))]
    if _integer("despeckle", despeckle, 0) != 0:
        words += ["--despeckle", str(despeckle)]
    if rule is not None:
        words += ["--rule", _choice("rule", rule, _RULES)]
    if threshold is not None:
        words += ["--threshold", str(_integer("threshold", threshold))]
    if _integer("shift", shift) != 0:
        words += ["--shift", str(shift)]
    words += ["--bw-level", str(_integer("bw_level", bw_level))]
    words += ["--adjoin-diff-level", str(_integer("adjoin_diff_level", adjoin_diff_level))]
    return words


def _pillow_page(image):
    """A Pillow image as a uint8 array that the library takes, and its resolution."""
    import numpy

    mode = image.mode
    if mode.startswith("I;16"):
        # 16-bit grey keeps its high byte, as the tool reads 16-bit files.
        return (numpy.asarray(image).astype(numpy.uint16) >> 8).astype(numpy.uint8), image.info.get("dpi")
    if mode in ("L", "RGB", "RGBA"):
        converted = image
    elif "A" in mode or "a" in mode or "transparency" in image.info:
        converted = image.convert("RGBA")
    elif mode == "1" or mode.startswith("I") or mode == "F":
        converted = image.convert("L")
    else:
        converted = image.convert("RGB")
    return numpy.asarray(converted), image.info.get("dpi")


def _pixels_per_metre(dpi):
    if not dpi:
        return 0, 0
    try:
        x, y = (float(dpi[0]), float(dpi[1]))
    except (TypeError, ValueError, IndexError):
        return 0, 0
    clamp = lambda value: int(round(value / 0.0254)) if 0 < value < 1e7 else 0  # noqa: E731
    return clamp(x), clamp(y)


def binarize(image, *, method="adaptive", bw_level=5, adjoin_diff_level=8, rule=None, threshold=None,
             shift=0, dropout="none", flat_share=None, despeckle=0, clean=False, progress=None):
    """Converts one page to ink and paper.

    image: a NumPy array of uint8, H x W (grey), H x W x 3 (RGB) or H x W x 4
        (RGBA, composited on white paper), in any memory layout; or a Pillow
        image of any mode that Pillow can convert.
    method: "adaptive" (one threshold per block of 64 x 64 pixels; pages
        smaller than 128 x 128 take one for the whole page), "global" (one
        threshold from the page's histogram, moved by `shift` levels of 16),
        "fixed" (`threshold`, 1 to 15: levels below it are ink) or "auto"
        (adaptive, unless the share of flat blocks, those whose 16 levels
        vary by at most 1.5, reaches `flat_share`, default 0.95: then the
        global threshold; the bottom row of blocks takes each block's own).
    bw_level, adjoin_diff_level: the library's two tuning levels, BWLevel (a
        bias added to every threshold; 5 is neutral) and AdjoinDiffLevel (how
        much brighter paper two pixels away keeps a thin dark stroke as ink).
    rule: "grey" (the level is the grey value in 16 steps) or "colour" (the
        mean of red, green and blue). The default is grey for one-channel
        input with the adaptive method, colour otherwise; the global and
        fixed methods always use the colour rule.
    dropout: "max", "red", "green" or "blue": a colour page is first made
        grey from the largest channel (coloured stamps and rulings vanish)
        or from one channel, and converted by the grey rule; "none" (the
        default) converts it as it is. Pages without colour are unchanged.
    despeckle: remove ink patches (8-connected) of at most this many pixels
        after the conversion; 0 (the default) keeps the page as converted.
    clean: True makes the page grey first (as dropout="max") with white
        paper, whatever its tint or shading, and the ink stretched over the
        levels, then converts that by the grey rule: for faint, tinted,
        shadowed and photographed pages. A page without text-like contrast
        is only made white. False (the default) converts the page as it is.
    progress: called with the percent done (the library's reports, then 100).

    A result more than half black, or nearly blank from a page with
    text-like contrast, comes back all the same with a UserWarning naming
    the settings (and suggesting clean=True).

    Returns an H x W bool array, True for ink, the same way up as the input.
    A Pillow image gives a Pillow image of mode "1" (black ink on white)
    with the input's info["dpi"].

    Raises TypeError for arguments of the wrong type, ValueError for a page
    the library refuses or options that do not combine (with the reason),
    MemoryError when memory runs out.
    """
    pillow_image = None
    dpi = None
    pillow = sys.modules.get("PIL.Image")  # a Pillow image means Pillow is loaded
    if pillow is not None and isinstance(image, pillow.Image):
        pillow_image = image
        image, dpi = _pillow_page(image)
    if rule is None:
        one_channel = getattr(image, "ndim", 0) == 2 or getattr(image, "ndim", 0) == 3 and image.shape[2] == 1
        rule = "grey" if one_channel and method in ("adaptive", "auto") else "colour"
    words = _conversion_options(method, rule, threshold, shift, bw_level, adjoin_diff_level, dropout, flat_share,
                                despeckle, clean)
    x_ppm, y_ppm = _pixels_per_metre(dpi)
    ink = _tonecut.binarize(image, words, x_ppm, y_ppm, _progress(progress))
    if pillow_image is None:
        return ink
    from PIL import Image

    result = Image.fromarray(~ink).convert("1")
    if dpi is not None:
        result.info["dpi"] = dpi
    return result


def convert_dib(data, call="ColorToBinary", mode=2, value=0, *, bw_level=5, adjoin_diff_level=8,
                progress=None):
    """Runs one of the library's entry points on a packed DIB, as the tool's --call does.

    data: the packed DIB (BITMAPINFOHEADER, colour table, rows; no BMP file
        header) as bytes or any other contiguous buffer of bytes.
    call: "ColorToBinary", "GrayToBinary" or "MakeBinaryImage".
    mode, value: MakeBinaryImage's mode (0 global shifted by `value`, 1 fixed
        threshold `value`, 2 adaptive, 3 refused, others as 2) and value.
    bw_level, adjoin_diff_level: the tuning levels the entry point would read
        from the settings.
    progress: called with each percent that the entry point reports.

    Returns (result, error_word): the returned block's bytes (the whole block,
    a 1-bit packed DIB or the copy of 1-bit input), or None when the entry
    point returned no block, and the error word it wrote (0, 1 or 101).
    Refusals are results here, never exceptions; TypeError for arguments of
    the wrong type, MemoryError when the input's copy cannot be made.
    """
    try:
        view = memoryview(data).cast("B")
    except TypeError:
        raise TypeError(f"data is a contiguous buffer of bytes, not {type(data).__name__}") from None
    _choice("call", call, _CALLS)
    mode = _integer("mode", mode, _INT32[0], 2**32 - 1) & 0xFFFFFFFF
    return _tonecut.convert_dib(view, call, mode, _integer("value", value), _integer("bw_level", bw_level),
                                _integer("adjoin_diff_level", adjoin_diff_level), _progress(progress))


# Tool options that take a fraction.
_FRACTIONS = {"flat_share"}

# Tool options that the calls decide themselves.
_NOT_FOR_ONE_FILE = {"output", "output_dir", "jobs", "info", "quiet", "verbose", "help", "version"}


def tool_options(**options):
    """The command-line tool's options for keyword arguments: format="tiff"
    gives ["--format", "tiff"], bw_level=7 gives ["--bw-level", "7"]; True
    gives the bare flag and None or False leave the option out."""
    words = []
    for name, value in options.items():
        if name in _NOT_FOR_ONE_FILE:
            raise TypeError(f"{name!r} is not an option of a conversion")
        if value is None or value is False:
            continue
        flag = "--" + name.replace("_", "-")
        if value is True:
            words.append(flag)
        elif isinstance(value, (str, int)):
            words += [flag, str(value)]
        elif isinstance(value, float) and name in _FRACTIONS:
            words += [flag, repr(value)]
        else:
            raise TypeError(f"{name} is a string or an integer, not {type(value).__name__}")
    return words


def _tool_path(path, name):
    try:
        path = os.fsdecode(os.fspath(path))
    except TypeError:
        raise TypeError(f"{name} is a path, not {type(path).__name__}") from None
    # The tool reads "-" as standard input; here it is a file of that name.
    return "./-" if path == "-" else path


def convert_file(src, dst, **options):
    """Converts a page file as the command-line tool does: `tonecut [options] src -o dst`.

    src: a page file of any format this build of the tool reads (BMP, TIFF,
        PNG, PNM, JPEG where libjpeg was found), every page of a multi-page
        file.
    dst: the output; its format is options["format"] ("bmp", "tiff", "png",
        "pbm", "pdf", as `tonecut --version` lists them), else its extension,
        else BMP. A multi-page input gives one file of a format that holds
        many pages, or one file per page (-p1, -p2, ...) otherwise.
    options: the tool's options by name, "-" as "_": method="fixed",
        threshold=9, rule="grey", shift=-1, bw_level=7, adjoin_diff_level=6,
        dropout="max", method="auto", flat_share=0.85, despeckle=4, clean=True,
        call="MakeBinaryImage", mode=0, value=2, format="png", and any other
        conversion option of the tool. Levels not given come from the settings
        library as for the tool (defaults BWLevel 5, AdjoinDiffLevel 8).

    The output is written to a temporary file and renamed into place once
    complete: a page that is refused leaves an existing `dst` untouched. A
    page that comes out plainly degenerate is written with a UserWarning.

    Raises ValueError for an input that is refused (with the reason) or
    options the tool rejects, OSError when the output cannot be written,
    TypeError for arguments of the wrong type.
    """
    source = _tool_path(src, "src")
    target = _tool_path(dst, "dst")
    status, messages = _tonecut.convert_file(source, target, tool_options(**options))
    if status == 1:
        raise ValueError(f"{source}: {'; '.join(messages)}")
    if status != 0:
        raise OSError(f"{source}: {'; '.join(messages)}")
    # Written, but plainly degenerate: what the tool warns about on standard error.
    import warnings

    for message in messages:
        warnings.warn(f"{source}: {message}", UserWarning, stacklevel=2)
