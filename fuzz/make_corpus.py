#!/usr/bin/env python3
"""Writes the seed corpus: small valid pages of every supported kind and
hostile ones (lying headers, truncated rows, RLE streams that overrun).

fuzz/corpus/convert/ serves the three conversion targets (8-byte prefix, see
fuzz_input.h, then the packed DIB); fuzz/corpus/expand_rle/ holds bare RLE
blocks. Run from anywhere: python3 fuzz/make_corpus.py
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def header(width, height, bits, compression=0, size_image=0, clr_used=0, bi_size=40):
    head = struct.pack('<IiiHHIiiiII', bi_size, width, height, 1, bits, compression,
                       size_image, 2835, 2835, clr_used, 0)
    return head + bytes(max(0, bi_size - 40))


def grey_table(count):
    table = b''
    for i in range(count):
        v = i * 255 // max(1, count - 1)
        table += bytes([v, v, v, 0])
    return table


def stride(bits, width):
    return (bits * width + 31) // 32 * 4


def rows(bits, width, height, pixel):
    out = bytearray()
    for y in range(height):
        row = bytearray(stride(bits, width))
        for x in range(width):
            v = pixel(x, y)
            if bits == 1:
                row[x // 8] |= (v & 1) << (7 - x % 8)
            elif bits == 4:
                row[x // 2] |= (v & 15) << (4 if x % 2 == 0 else 0)
            elif bits == 8:
                row[x] = v & 255
            elif bits == 16:
                row[2 * x:2 * x + 2] = struct.pack('<H', v & 0xFFFF)
            elif bits == 24:
                row[3 * x:3 * x + 3] = bytes([v & 255, (v >> 8) & 255, (v >> 16) & 255])
            elif bits == 32:
                row[4 * x:4 * x + 4] = struct.pack('<I', v & 0xFFFFFFFF)
        out += row
    return bytes(out)


def text_like(levels):
    """Paper with a few dark strokes."""
    return lambda x, y: 2 if (x % 7 == 3 and y % 5 != 0) or y % 9 == 4 else levels - 1


def plain(width, height, bits, pixel, clr_used=None, bi_size=40, compression=0):
    entries = 0 if bits == 24 else 16 if bits == 4 else 16 if bits == 8 else 2 if bits == 1 else 0
    if clr_used is None:
        clr_used = entries
    return (header(width, height, bits, compression, 0, clr_used, bi_size) + grey_table(entries)
            + rows(bits, width, height, pixel))


def rle(bits, width, height, stream, clr_used=16, size_image=None, bi_size=40):
    compression = 1 if bits == 8 else 2
    size = len(stream) if size_image is None else size_image
    return header(width, height, bits, compression, size, clr_used, bi_size) + grey_table(clr_used) + stream


def rle8_page(width, height):
    """Paper (level 15) with a dark stroke across every fourth row."""
    stream = bytearray()
    for y in range(height):
        if y % 4 == 1:
            stream += bytes([width // 4, 15, 8, 2, width - width // 4 - 8, 15])
        else:
            stream += bytes([width, 15 if y % 16 else 12])
        stream += b'\x00\x00'
    return bytes(stream + b'\x00\x01')


def rle4_page(width, height):
    """RLE4 with encoded and absolute runs of every length class."""
    stream = bytearray()
    for y in range(height):
        if y % 3 == 0:
            # absolute run of 5 pixels (3 data bytes, aligned by one 0), then paper
            stream += bytes([0, 5, 0xF2, 0x2F, 0xF0, 0]) + bytes([width - 5, 0xFF])
        else:
            stream += bytes([width, 0xFF if y % 7 else 0x3F])
        stream += b'\x00\x00'
    return bytes(stream + b'\x00\x01')


def prefix(adjoin=8, bw=5, mode=2, value=0, flags=0):
    return struct.pack('<bbBiB', adjoin, bw, mode, value, flags)


def build():
    grey8 = plain(16, 8, 8, text_like(16))
    grey4 = plain(15, 6, 4, text_like(16))
    rgb24 = plain(9, 5, 24, lambda x, y: 0x202020 if x == 4 else 0xF0E0D0)
    page8 = rle(8, 128, 128, rle8_page(128, 128))
    page4 = rle(4, 130, 129, rle4_page(130, 129))

    convert = {
        # valid pages, with a spread of tuning levels, modes and values
        'grey8-16x8': prefix() + grey8,
        'grey8-16x8-mode0-offset2': prefix(mode=0, value=2) + grey8,
        'grey8-16x8-mode1-fixed9-entrypoint': prefix(mode=1, value=9, flags=1) + grey8,
        'grey4-15x6-mode3': prefix(mode=3) + grey4,
        'grey4-15x6-bw0-adjoin4': prefix(adjoin=4, bw=0, mode=4) + grey4,
        'rgb24-9x5': prefix(mode=5, value=-7) + rgb24,
        'rgb24-9x5-extreme-levels-err1': prefix(adjoin=-128, bw=127, flags=3) + rgb24,
        'grey8-header124': prefix() + plain(8, 4, 8, text_like(16), bi_size=124),
        'rle8-128x128-blocks': prefix(flags=1) + page8,
        'rle4-130x129-blocks': prefix(mode=2, flags=2) + page4,
        'bits1-copy': prefix(mode=3) + plain(12, 3, 1, lambda x, y: (x + y) & 1),
        # hostile headers and data
        'bisize-beyond-block': prefix() + struct.pack('<I', 5000) + header(4, 4, 8)[4:] + bytes(32),
        'bisize-core12': prefix() + struct.pack('<IHHHH', 12, 4, 4, 1, 4) + bytes(3 * 16 + 8),
        'truncated-rows': prefix() + plain(16, 16, 8, text_like(16))[:40 + 64 + 100],
        'zero-width': prefix() + header(0, 4, 8, clr_used=2) + grey_table(2) + bytes(16),
        'zero-height': prefix() + header(4, 0, 8, clr_used=2) + grey_table(2),
        'negative-height': prefix() + header(4, -4, 8, clr_used=2) + grey_table(2) + bytes(16),
        'negative-width': prefix() + header(-4, 4, 24) + bytes(64),
        'stride-overflow-24bit': prefix() + header(0x7FFFFFFF, 1, 24) + bytes(64),
        'size-overflow-8bit': prefix() + header(0x10000, 0x10000, 8, clr_used=1) + grey_table(1) + bytes(64),
        'clrused-huge': prefix() + header(4, 2, 8, clr_used=0xFFFFFFFF) + bytes(64),
        'clrused-16bit-wrap': prefix() + header(4, 2, 8, clr_used=0x10001) + grey_table(1) + bytes(8),
        'palette-index-beyond-table': prefix() + header(8, 2, 8, clr_used=2) + grey_table(2)
        + bytes(range(0, 256, 16)),
        'bits16': prefix() + plain(4, 2, 16, lambda x, y: 0x7FFF * (x & 1)),
        'bits32': prefix() + plain(3, 2, 32, lambda x, y: 0xFFFFFF * (y & 1)),
        'bits4-marked-rle8': prefix() + plain(8, 2, 4, text_like(16), compression=1),
        'bitfields-compression': prefix() + plain(8, 2, 8, text_like(16), compression=3),
        'rle8-overruns-rows': prefix() + rle(8, 5, 2, bytes([255, 3, 255, 4, 0, 0, 0, 1])),
        'rle8-beyond-block': prefix() + rle(8, 8, 8, bytes([0, 200, 1, 2, 3]), size_image=4000),
        'rle8-sizeimage-negative': prefix() + rle(8, 8, 2, bytes([8, 1, 0, 0, 0, 1]), size_image=-6),
        'rle4-odd-absolute-delta': prefix() + rle(4, 9, 3, bytes([0, 5, 0x12, 0x34, 0x50, 7, 0x12, 0, 2, 5, 1,
                                                                  0, 3, 0x12, 0x30, 0, 0, 0, 1])),
        'rle-huge-page': prefix() + rle(8, 0x8000, 0x8000, bytes([0, 1])),
    }
    expand = {
        'rle8-5x2-runs-eol': rle(8, 5, 2, bytes([3, 7, 2, 9, 0, 0, 0, 3, 10, 11, 12, 0, 0, 0, 0, 1])),
        'rle8-128x128': page8,
        'rle4-130x129': page4,
        'rle4-9x3-absolute-alignment': rle(4, 9, 3, bytes([0, 5, 0x12, 0x34, 0x50, 0, 0, 6, 0x12, 0x34, 0x56, 7,
                                                           0, 3, 0x12, 0x30, 0, 4, 0x56, 0x78, 0, 0, 0, 1])),
        'rle8-sizeimage-short': rle(8, 4, 4, bytes([3, 7, 3, 8, 3, 9, 0, 1]), size_image=4),
        'rle8-sizeimage-zero': rle(8, 4, 4, bytes([4, 1, 0, 0]), size_image=0),
        'rle8-overruns-bitmap': rle(8, 4, 2, bytes([255, 1, 255, 2, 255, 3])),
        'rle8-code-past-block': rle(8, 8, 8, bytes([0, 250, 1, 2, 3]), size_image=1 << 30),
        'rle4-delta-escape': rle(4, 6, 2, bytes([0, 2, 0x11, 0, 4, 0x22, 0, 0, 6, 0x33, 0, 1])),
        'rle4-header124': rle(4, 6, 2, bytes([6, 0x12, 0, 0, 6, 0x34, 0, 1]), bi_size=124),
        'rle8-clrused-huge': rle(8, 4, 1, b'', clr_used=0)[:32] + struct.pack('<II', 0x7FFFFFFF, 0)
        + bytes([4, 1, 0, 1]),
        'rle8-table-beyond-block': header(4, 4, 8, 1, 4, 256) + bytes(16),
        'rle4-width-overflow': rle(4, 0x7FFFFFFF, 2, bytes([4, 0x11, 0, 1])),
    }
    for folder, files in (('convert', convert), ('expand_rle', expand)):
        path = os.path.join(HERE, 'corpus', folder)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        for name, data in sorted(files.items()):
            with open(os.path.join(path, name + '.bin'), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    build()
