// Expansion of RLE8 and RLE4 packed DIBs into uncompressed copies.
#pragma once

#include "platform/platform.h"

namespace tonecut {

// Expands an RLE8 (8 bits) or RLE4 (4 bits) block into a new uncompressed
// packed DIB with a 40-byte header. `input` may already be locked by the
// caller; its lock count is unchanged on return and it is never written.
// Returns an unlocked block that the caller owns, or null when the input is
// another kind of block, cannot be locked, is shorter than a header, its
// colour table or data start lies outside the block, its table has 16384
// entries or more, its width or height is not positive, the copy's size does
// not fit in signed 32 bits, or the copy cannot be allocated or locked (then
// nothing is left allocated). Corrupt data is not an error: decoding stops
// where the data, the input block or the copy's rows end, a code that would
// read past the block is not carried out, and bytes the stream never writes
// are 0.
HGLOBAL ExpandRle(HGLOBAL input);
HGLOBAL ExpandRle8(HGLOBAL input);
HGLOBAL ExpandRle4(HGLOBAL input);

}  // namespace tonecut
