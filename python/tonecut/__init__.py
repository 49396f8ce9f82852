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

``binarize`` takes NumPy arrays and Pillow images, ``analyze`` says what its
conversion decides (the method, the blocks and their thresholds),
``convert_dib`` runs one of the library's entry points on packed DIB bytes,
``convert_file`` converts page files as the command-line tool does, and
``python3 -m tonecut.batch`` spreads many files over a Dask cluster. Every
page takes the same conversion by default whichever way it comes: the
adaptive method with the colour rule, as the tool converts it.

Every call is self-contained and releases the GIL while the page converts,
so calls on many threads at once are safe and give the same bits as one at a
time.
"""

import operator as _operator
import os as _os
import sys as _sys
from collections.abc import Mapping as _Mapping

from . import _tonecut

__all__ = ["Analysis", "analyze", "binarize", "convert_dib", "convert_file"]
__version__ = _tonecut.__version__

# Pages of more pixels are refused unless max_pixels says otherwise, as the
# tool refuses them (--max-pixels): an A0 page at 600 dpi with some room.
_MAX_PIXELS = _tonecut.DEFAULT_MAX_PIXELS

_CALLS = ("ColorToBinary", "GrayToBinary", "MakeBinaryImage")
_INT32 = (-(2**31), 2**31 - 1)


def _integer(name, value, low=_INT32[0], high=_INT32[1]):
    """`value` as an int: TypeError for a non-integer, ValueError out of range."""
    if isinstance(value, bool):
        raise TypeError(f"{name} is an integer, not bool")
    try:
        number = _operator.index(value)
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


def _unless(value, default):
    """None for a keyword left at its default (which the settings then leave out), else `value`."""
    return None if type(value) is type(default) and value == default else value


def _page_settings(method, bw_level, adjoin_diff_level, rule, threshold, shift, dropout, flat_share, despeckle,
                   clean, max_pixels):
    """The settings of binarize and analyze: the levels as given, not from the settings store."""
    return _tonecut.Settings(method=method, bw_level=bw_level, adjoin_diff_level=adjoin_diff_level, rule=rule,
                             threshold=threshold, shift=_unless(shift, 0), dropout=_unless(dropout, "none"),
                             flat_share=flat_share, despeckle=_unless(despeckle, 0), clean=clean,
                             max_pixels=max_pixels)


def _pillow_page(image):
    """A Pillow image as an array that the library takes, and its resolution.

    16-bit grey (modes I;16... and I, whose values must then lie from 0 to
    65535) is handed over as uint16 and float grey (F) as float, so that
    they are reduced to 8 bits as arrays of those types are; other modes go
    through Pillow's conversion to L, RGB or RGBA.
    """
    import numpy

    mode = image.mode
    if mode.startswith("I;16") or mode == "F":
        pixels = numpy.asarray(image)
    elif mode == "I":
        pixels = numpy.asarray(image)
        if pixels.size and (pixels.min() < 0 or pixels.max() > 65535):
            raise ValueError("a Pillow image of mode I is taken as 16-bit grey, from 0 to 65535; this one has "
                             f"values from {pixels.min()} to {pixels.max()}")
        pixels = pixels.astype(numpy.uint16)
    elif mode in ("L", "RGB", "RGBA"):
        pixels = numpy.asarray(image)
    elif "A" in mode or "a" in mode or "transparency" in image.info:
        pixels = numpy.asarray(image.convert("RGBA"))
    elif mode == "1":
        pixels = numpy.asarray(image.convert("L"))
    else:
        pixels = numpy.asarray(image.convert("RGB"))
    return pixels, image.info.get("dpi")


def _is_pillow_image(image):
    pillow = _sys.modules.get("PIL.Image")  # a Pillow image means Pillow is loaded
    return pillow is not None and isinstance(image, pillow.Image)


def _page(image):
    """`image` as an array of native byte order (a Pillow image converted) and its resolution, if any."""
    dpi = None
    if _is_pillow_image(image):
        image, dpi = _pillow_page(image)
    dtype = getattr(image, "dtype", None)
    if dtype is not None and dtype.byteorder == (">" if _sys.byteorder == "little" else "<"):
        image = image.astype(dtype.newbyteorder("="))
    return image, dpi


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
             shift=0, dropout="none", flat_share=None, despeckle=0, clean=False, max_pixels=_MAX_PIXELS,
             progress=None):
    """Converts one page to ink and paper.

    image: a NumPy array H x W (grey), H x W x 3 (RGB) or H x W x 4 (RGBA,
        composited on white paper), in any memory layout, of uint8; uint16
        (reduced to its high byte, as the tool reduces 16-bit PNG and TIFF
        samples); float from 0 to 1 (rounded to 0 to 255); or bool (True
        white, as in scikit-image and Pillow's mode "1": a result of
        binarize is True for ink, so give it back as ~ink). Or a Pillow
        image of any mode: 16-bit (I;16, I) and float (F, from 0 to 1) grey
        are reduced as those arrays are, other modes converted by Pillow.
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
    rule: "colour" (the level is the mean of red, green and blue in 16
        steps; the default for every page, as in the tool) or "grey" (the
        grey value in 16 steps, with the adaptive and auto methods only;
        the library's GrayToBinary, which differs from the colour rule on
        grey pages too).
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
    max_pixels: pages of more pixels (width x height) are refused, as the
        tool refuses them; 0 admits any size.
    progress: called with the percent done (the library's reports, then 100).

    A result more than half black, or nearly blank from a page with
    text-like contrast, comes back all the same with a UserWarning naming
    the settings (and suggesting clean=True).

    Returns an H x W bool array, True for ink, the same way up as the input.
    A Pillow image gives a Pillow image of mode "1" (black ink on white)
    with the input's info["dpi"].

    Raises TypeError for arguments or pages of the wrong type, ValueError
    for a page the library refuses or options that do not combine (with the
    reason, in the keywords' names), MemoryError when memory runs out.
    """
    from_pillow = _is_pillow_image(image)
    image, dpi = _page(image)
    settings = _page_settings(method, bw_level, adjoin_diff_level, rule, threshold, shift, dropout, flat_share,
                              despeckle, clean, max_pixels)
    x_ppm, y_ppm = _pixels_per_metre(dpi)
    ink = _tonecut.binarize(image, settings, x_ppm, y_ppm, _progress(progress))
    if not from_pillow:
        return ink
    from PIL import Image

    result = Image.fromarray(~ink).convert("1")
    if dpi is not None:
        result.info["dpi"] = dpi
    return result


def convert_dib(data, call="ColorToBinary", mode=2, value=0, *, bw_level=5, adjoin_diff_level=8,
                max_pixels=_MAX_PIXELS, progress=None):
    """Runs one of the library's entry points on a packed DIB, as the tool's --call does.

    data: the packed DIB (BITMAPINFOHEADER, colour table, rows; no BMP file
        header) as bytes or any other contiguous buffer of bytes.
    call: "ColorToBinary", "GrayToBinary" or "MakeBinaryImage".
    mode, value: MakeBinaryImage's mode (0 global shifted by `value`, 1 fixed
        threshold `value`, 2 adaptive, 3 refused, others as 2) and value.
    bw_level, adjoin_diff_level: the tuning levels the entry point would read
        from the settings.
    max_pixels: a page of more pixels (width x height, from its header) is
        refused with ValueError before it is converted, as the tool refuses
        it; 0 admits any size.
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
                                _integer("adjoin_diff_level", adjoin_diff_level),
                                _integer("max_pixels", max_pixels, 0, 2**64 - 1), _progress(progress))


def _tool_path(path, name):
    try:
        path = _os.fsdecode(_os.fspath(path))
    except TypeError:
        raise TypeError(f"{name} is a path, not {type(path).__name__}") from None
    # The tool reads "-" as standard input; here it is a file of that name.
    return "./-" if path == "-" else path


def convert_file(src, dst, **options):
    """Converts a page file as the command-line tool does: `tonecut [options] src -o dst`.

    src: a page file of any format this build of the tool reads (BMP, TIFF,
        PNG, PNM, JPEG where libjpeg was found), every page of a multi-page
        file, whatever its name.
    dst: the output. Its format is format= ("bmp", "tiff", "png", "pbm",
        "pdf", as `tonecut --version` lists them), else its extension (.bmp,
        .tif, .tiff, .png, .pbm, .pdf); any other extension, or none, is a
        ValueError that lists them, before anything is read or written. A
        multi-page input gives one file of a format that holds many pages,
        or one file per page (-p1, -p2, ...) otherwise.
    options: the tool's conversion options by name, "-" as "_", None to
        leave one out: method="fixed", threshold=9, rule="grey", shift=-1,
        bw_level=7, adjoin_diff_level=6, dropout="max", method="auto",
        flat_share=0.85, despeckle=4, clean=True, call="MakeBinaryImage",
        mode=0, value=2, format="png", dpi=300 or dpi=(300, 200) (across,
        down, as Pillow's info["dpi"]), max_pixels=0 (no page-size limit).
        Levels not given come from the settings library as for the tool
        (defaults BWLevel 5, AdjoinDiffLevel 8).

    The output is written to a temporary file and renamed into place once
    complete: a page that is refused leaves an existing `dst` untouched.
    What the tool warns about comes as a UserWarning, the page written all
    the same: a page that comes out plainly degenerate, or one written into
    a PDF or TIFF without a resolution a scan has (give dpi=).

    Raises FileNotFoundError (or another OSError) for an input that cannot
    be opened, ValueError for an input that is refused (with the reason) or
    options that do not combine, OSError when the output cannot be written,
    TypeError for arguments of the wrong type or an unknown option.
    """
    source = _tool_path(src, "src")
    target = _tool_path(dst, "dst")
    status, messages = _tonecut.convert_file(source, target, _tonecut.Settings(**options))
    if status == 1:
        reason = f"{source}: {'; '.join(messages)}"
        try:
            # An input that cannot be opened is an OSError of its kind.
            with open(source, "rb"):
                pass
        except OSError as error:
            raise type(error)(error.errno, reason, source) from None
        raise ValueError(reason)
    if status != 0:
        raise OSError(f"{source}: {'; '.join(messages)}")


class Analysis(_Mapping):
    """What the conversion of one page decided, by attribute or by key
    (``dict(analysis)`` gives every field); ``str()`` is the tool's -v line.

    method: the method that thresholded the page: "adaptive", "global" or
        "fixed" ("global" for a page too small for blocks, and where the
        automatic method chose it).
    rule: "colour" or "grey", the level rule the page was read by.
    width, height: the page's size in pixels.
    block_width, block_height, block_columns, block_rows: the block grid
        (64 x 64 blocks up to 4,096 pixels wide, wider blocks beyond); the
        whole page as one block when it was thresholded as a whole without
        estimating blocks.
    thresholds: the thresholds as levels (0 to 15) in a 2-D NumPy array,
        the top row of blocks first, as the blocks were thresholded with
        them (in the adaptive method the bottom row of blocks takes its
        first block's value throughout; rows of the page's remainder go
        with the top row of blocks, columns with the last column); 1 x 1
        for a page thresholded as a whole. A pixel is ink when its level
        lies below its threshold plus the BW bias (bw_level - 5, bw_level
        counted as at most 10), or through the neighbour-contrast rule.
    threshold: the page's one threshold where it was thresholded as a
        whole, else None.
    small_page: the adaptive method was asked for, but the page is smaller
        than 128 x 128 and took one threshold.
    blocks, flat_blocks, flat_fraction, flat_share: under method="auto",
        the blocks estimated, how many were flat, their share, and the share
        from which the global method is chosen; None otherwise.
    bw_level, adjoin_diff_level: the tuning levels used (adjoin_diff_level
        None where the neighbour-contrast rule does not apply).
    dropped_colour, specks_removed, ink_pixels: what the cleaning steps did
        and the ink of the result.
    cleaned, paper_level, gain, left_alone: with clean=True, the paper's
        brightness (0 to 255) before the page was made white, the gain that
        stretched its ink, and whether the page, without text-like
        contrast, was only made white (gain 1); None without clean=True.
    warning: the degenerate-page warning binarize would give, or None.
    description: the tool's -v line for the page.
    """

    __slots__ = ("_fields",)

    def __init__(self, fields):
        object.__setattr__(self, "_fields", dict(fields))

    def __getattr__(self, name):
        try:
            return self._fields[name]
        except KeyError:
            raise AttributeError(f"an Analysis has no field {name!r}") from None

    def __setattr__(self, name, value):
        raise AttributeError("an Analysis is read-only")

    def __getitem__(self, key):
        return self._fields[key]

    def __iter__(self):
        return iter(self._fields)

    def __len__(self):
        return len(self._fields)

    def __dir__(self):
        return [*super().__dir__(), *self._fields]

    def __str__(self):
        return self._fields["description"]

    def __repr__(self):
        return f"<tonecut.Analysis {self._fields['description']!r}>"


def analyze(image, *, method="adaptive", bw_level=5, adjoin_diff_level=8, rule=None, threshold=None, shift=0,
            dropout="none", flat_share=None, despeckle=0, clean=False, max_pixels=_MAX_PIXELS):
    """What binarize decides for a page, as data: the method, the blocks and
    their thresholds, the rule and the levels (see Analysis); what the tool's
    -v and --info say. Takes the pages and keywords of binarize, which it
    runs; its result is left out. Raises as binarize does; a degenerate
    result is the Analysis's `warning`, not a UserWarning.

        >>> import numpy, tonecut
        >>> page = numpy.full((200, 300), 230, numpy.uint8)
        >>> page[50:60, 20:280] = 40
        >>> tonecut.analyze(page, method="global").threshold
        12
    """
    image, _ = _page(image)
    settings = _page_settings(method, bw_level, adjoin_diff_level, rule, threshold, shift, dropout, flat_share,
                              despeckle, clean, max_pixels)
    return Analysis(_tonecut.analyze(image, settings))
