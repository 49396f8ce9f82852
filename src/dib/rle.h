// Expansion of RLE8 and RLE4 packed DIBs into uncompressed copies.
#pragma once

#include "platform/platform.h"

namespace tonecut {

// Expands an RLE8 (8 bits) or RLE4 (4 bits) block into a new uncompressed
// packed DIB with a 40-byte header. `input` may already be locked by the
// caller; its lock count is unchanged on return and it is never written.
// Returns an unlocked block that the caller owns, or null when the input is
// another kind of block, cannot be locked, its colour table or data start lies
// outside the block, or the copy cannot be allocated or locked. Corrupt data
// is not an error: decoding stops where the data, the block or the copy ends,
// and bytes the stream never writes are 0.
HGLOBAL ExpandRle(HGLOBAL input);
HGLOBAL ExpandRle8(HGLOBAL input);
HGLOBAL ExpandRle4(HGLOBAL input);

}  // namespace tonecut
