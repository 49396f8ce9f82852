// Layout rules of packed DIBs: colour-table size, row stride, the header of an
// expanded copy, and a check that a block really holds what its header says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dib/dib_header.h"

namespace tonecut {

// Byte size of the colour table: 4 x (the low 16 bits of biClrUsed, or, when
// biClrUsed is 0, 2, 16 or 256 entries for 1, 4 or 8 bits and 0 otherwise),
// truncated to 16 bits.
uint16_t ColorTableSize(const DibHeader& header);

// Row stride in bytes: ((bitCount x width + 31) / 32) x 4, each row padded to
// a multiple of 4 bytes. Valid for headers that CheckDibLayout accepts; other
// values give the same truncated 32-bit result without undefined behaviour.
int32_t RowStride(int32_t bitCount, int32_t width);

// Writes the 40-byte header and the colour table of the uncompressed copy of
// the RLE block whose locked header is `source`. `destination` must have room
// for 40 + ColorTableSize(source) bytes; the source must hold its colour table.
void MakeExpandedHeader(const uint8_t* source, uint8_t* destination);

// Why a block cannot be read safely as the packed DIB its header describes.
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

// Checks, without 32-bit overflow, that a block of `blockSize` bytes (as
// GlobalSize reports it) holds its header, its colour table and, unless
// `compressed`, biHeight rows of the stride; a compressed block is checked up
// to the start of its data. Reads at most the first 40 bytes of `block`,
// fewer when `blockSize` is smaller.
LayoutProblem CheckDibLayout(const uint8_t* block, size_t blockSize, bool compressed);

// A short reason in plain words, for messages ("top-down bitmaps are not
// supported").
const char* DescribeLayoutProblem(LayoutProblem problem);

}  // namespace tonecut
