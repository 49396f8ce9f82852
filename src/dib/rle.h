// Expansion of RLE8 and RLE4 packed DIBs into uncompressed copies.
#pragma once

#include <cstddef>

#include "dib/dib_header.h"
#include "dib/layout.h"
#include "platform/platform.h"

namespace tonecut {

// Why the RLE page of `header`, in a block of `blockSize` bytes (at least a
// header), has no expanded copy: a biSize below 40 (kCoreHeader), a width or
// height that is not positive, a table of 16384 entries or more (the low 16
// bits of biClrUsed), a table or data start outside the block, or a copy
// beyond signed 32 bits (kImageTooLarge). kNone when ExpandRle makes the
// copy, memory permitting.
LayoutProblem CheckRleExpansion(const DibHeader& header, size_t blockSize);

// Expands an RLE8 (8 bits) or RLE4 (4 bits) block into a new uncompressed
// packed DIB with a 40-byte header. `input` may already be locked by the
// caller; its lock count is unchanged on return and it is never written.
// Returns an unlocked block that the caller owns, or null when the input is
// another kind of block, cannot be locked, is shorter than a header or has a
// biSize below 40, its colour table or data start lies outside the block, its
// table has 16384 entries or more, its width or height is not positive, the
// copy's size does not fit in signed 32 bits, or the copy cannot be allocated
// or locked (then nothing is left allocated).
//
// Pixels are placed as the RLE formats define: each line from the first
// column of its row, an end of line moving to the next row, a delta (0, 2,
// dx, dy) moving dx columns right and dy rows up. Pixels at or beyond
// biWidth are dropped, and decoding ends when the position leaves the last
// row. Corrupt data is not an error: decoding also stops at the end of
// bitmap, once biSizeImage bytes are consumed, or where the data or the input
// block ends (a code that would read past the block is not carried out), and
// every byte the stream never writes is 0.
HGLOBAL ExpandRle(HGLOBAL input);
HGLOBAL ExpandRle8(HGLOBAL input);
HGLOBAL ExpandRle4(HGLOBAL input);

}  // namespace tonecut
