import re
import struct

import numpy
import pytest

import tonecut
from conftest import EXAMPLES, make_page, run_tool

CALLS = [
    ("ColorToBinary", []),
    ("GrayToBinary", []),
    ("MakeBinaryImage", ["--mode", "0", "--value", "-2"]),
    ("MakeBinaryImage", ["--mode", "1", "--value", "9"]),
    ("MakeBinaryImage", ["--mode", "2"]),
    ("MakeBinaryImage", ["--mode", "3"]),
    ("MakeBinaryImage", ["--mode", "0xFFFFFFFF", "--value", "5"]),
]


def dib_file(dib):
    """A packed DIB as a BMP file: the file header in front, pixels right after the table."""
    header_size, _, _, _, bits, _, _, _, _, colours = struct.unpack_from("<IiiHHIiiiI", dib)
    table = 4 * (colours or (1 << bits if bits <= 8 else 0))
    return b"BM" + struct.pack("<IHHI", 14 + len(dib), 0, 0, 14 + header_size + table) + dib


def rle8_dib(pixels):
    """An 8-bit grey page as a BI_RLE8 DIB: runs of one value, an end of line per row."""
    height, width = pixels.shape
    data = bytearray()
    for row in pixels[::-1]:
        x = 0
        while x < width:
            run = 1
            while x + run < width and run < 255 and row[x + run] == row[x]:
                run += 1
            data += bytes([run, row[x]])
            x += run
        data += b"\0\0"
    data += b"\0\1"
    table = b"".join(bytes([i, i, i, 0]) for i in range(256))
    header = struct.pack("<IiiHHIiiiII", 40, width, height, 1, 8, 1, len(data), 2835, 2835, 256, 0)
    return header + table + bytes(data)


def one_bit_dib(extra=b""):
    header = struct.pack("<IiiHHIiiiII", 40, 9, 2, 1, 1, 0, 8, 0, 0, 2, 0)
    return header + bytes([0, 0, 0, 0, 255, 255, 255, 0]) + bytes([0xA5, 0x80, 0, 0, 0x5A, 0, 0, 0]) + extra


def pages():
    for path in EXAMPLES:
        yield path.stem, path.read_bytes()[14:]
    page = numpy.repeat(numpy.repeat(make_page(90, 70, seed=4) // 32 * 32, 2, axis=0), 2, axis=1)
    yield "rle8", rle8_dib(page)
    yield "one-bit", one_bit_dib()


@pytest.mark.parametrize("name,dib", list(pages()), ids=[p[0] for p in pages()])
def test_every_call_matches_the_tool(name, dib, tmp_path):
    source = tmp_path / "page.bmp"
    source.write_bytes(dib_file(dib))
    for call, options in CALLS:
        mode = int(options[options.index("--mode") + 1], 0) if options else 2
        value = int(options[options.index("--value") + 1]) if "--value" in options else 0
        out = tmp_path / "out.bmp"
        out.unlink(missing_ok=True)
        ran = run_tool("--call", call, *options, source, "-o", out, check=False)
        result, err = tonecut.convert_dib(dib, call, mode, value)
        if ran.returncode == 0:
            assert (result, err) == (out.read_bytes()[14:], 0), (call, options)
        else:
            word = int(re.search(r"error word (\d+)", ran.stderr).group(1))
            assert (result, err) == (None, word), (call, options, ran.stderr)


def test_refusals_are_results():
    colour = EXAMPLES[1].read_bytes()[14:] if "rgb" in EXAMPLES[1].name else EXAMPLES[0].read_bytes()[14:]
    # The copy of 1-bit input is the whole block, bytes past the rows included.
    padded = one_bit_dib(b"past the rows")
    assert tonecut.convert_dib(padded, "MakeBinaryImage", 3) == (padded, 0)
    assert tonecut.convert_dib(one_bit_dib(), "ColorToBinary") == (None, 0)
    assert tonecut.convert_dib(colour, "MakeBinaryImage", 3) == (None, 101)
    # No bytes: a block that cannot be locked.
    assert tonecut.convert_dib(b"", "ColorToBinary") == (None, 101)
    assert tonecut.convert_dib(b"", "MakeBinaryImage") == (None, 1)
    assert tonecut.convert_dib(bytearray(one_bit_dib()), "MakeBinaryImage")[1] == 0
    assert tonecut.convert_dib(memoryview(colour)[:100])[0] is None


def test_wrong_arguments():
    dib = one_bit_dib()
    with pytest.raises(ValueError, match="ColorToBinary"):
        tonecut.convert_dib(dib, "colortobinary")
    for arguments in [("text",), (12,), (dib, 2), (dib, "MakeBinaryImage", "2"), (dib, "MakeBinaryImage", 2, 1.5)]:
        with pytest.raises(TypeError):
            tonecut.convert_dib(*arguments)
    with pytest.raises(ValueError):
        tonecut.convert_dib(dib, "MakeBinaryImage", 2**32)
