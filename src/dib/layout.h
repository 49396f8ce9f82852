// Layout rules of packed DIBs: colour-table size, row stride, the one
// measurement of where everything lies, the header of an expanded copy, and a
// check that a block really holds what its header says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dib/dib_header.h"

namespace tonecut {

// Entry count of the colour table: the low 16 bits of biClrUsed, or, when
// biClrUsed is 0, 2, 16 or 256 entries for 1, 4 or 8 bits and 0 otherwise.
uint32_t ColorTableEntries(const DibHeader& header);

// Byte size of the colour table: 4 x ColorTableEntries, truncated to 16 bits.
uint16_t ColorTableSize(const DibHeader& header);

// Row stride in bytes: ((bitCount x width + 31) / 32) x 4, each row padded to
// a multiple of 4 bytes. Valid for headers that CheckDibLayout accepts; other
// values give the same truncated 32-bit result without undefined behaviour.
int32_t RowStride(int32_t bitCount, int32_t width);

// Where everything of a packed DIB lies and how large it is, measured from its
// header alone, in 64 bits: no header value makes a size wrap. Every part of
// the library that walks pixel rows or sizes a block asks this.
struct DibMeasure {
  int64_t stride;  // bytes per pixel row: ((biBitCount x biWidth + 31) / 32) x 4
  // The colour table before the pixel rows: 4 x biClrUsed (all 32 bits) for
  // 24 bits, whose table is skipped and never read; ColorTableSize otherwise.
  int64_t tableBytes;
  int64_t dataStart;  // biSize + tableBytes: the pixel rows, or the RLE data
  // stride x biHeight; INT64_MAX when the stride is beyond 32 bits (no page
  // that any check accepts has such rows).
  int64_t imageBytes;
  int64_t levelBytes;  // (biWidth + 4) x (biHeight + 4): the level buffer
  // 40 + ColorTableSize + imageBytes: the uncompressed copy with a 40-byte
  // header that an RLE page expands into; INT64_MAX with imageBytes.
  int64_t copyBytes;
};
DibMeasure MeasureDib(const DibHeader& header);

// The header of the uncompressed copy of the RLE page `source`: 40 bytes,
// BI_RGB, biPlanes 1, biSizeImage the copy's image bytes, the rest copied.
DibHeader ExpandedHeader(const DibHeader& source);

// Writes the 40-byte header and the colour table of the uncompressed copy of
// the RLE block whose locked header is `source`. `destination` must have room
// for 40 + ColorTableSize(source) bytes; the source must hold its colour table.
void MakeExpandedHeader(const uint8_t* source, uint8_t* destination);

// Why a block cannot be read safely as the packed DIB its header describes.
// clang-format off
enum class LayoutProblem {
  kNone,
  kBlockTooSmallForHeader,  // fewer than 40 bytes
  kCoreHeader,              // biSize below 40
  kHeaderBeyondBlock,       // biSize larger than the block
  kNonPositiveWidth,
  kTopDown,                 // negative biHeight
  kZeroHeight,
  kColorTableTooLarge,      // 16384 entries or more
  kColorTableBeyondBlock,
  kStrideTooLarge,
  kImageTooLarge,           // stride x height, or the level buffer, beyond 32 bits
  kPixelsTruncated,         // fewer bytes than biHeight rows of the stride
};
// clang-format on

// Checks, without 32-bit overflow, that a block of `blockSize` bytes (as
// GlobalSize reports it) holds its header, its colour table and, unless
// `compressed`, biHeight rows of the stride; a compressed block is checked up
// to the start of its data. Reads at most the first 40 bytes of `block`,
// fewer when `blockSize` is smaller.
LayoutProblem CheckDibLayout(const uint8_t* block, size_t blockSize, bool compressed);

}  // namespace tonecut
