// The 1-bit output bitmap: 40-byte header, black and white colour table, rows
// of ((width + 31) / 32) x 4 bytes, created all white or left to the method
// that writes them all.
#pragma once

#include <cstdint>

#include "dib/dib_header.h"
#include "dib/layout.h"
#include "platform/platform.h"

namespace tonecut {

constexpr int32_t kOutputPixelOffset = 48;  // header and two colour entries

// Output row stride for a page `width` pixels wide; at 1 bit per pixel it
// always fits in 32 bits.
inline int32_t OutputStride(int32_t width) { return RowStride(1, width); }

// What CreateOutputBitmap puts in the pixel rows.
enum class OutputRows {
  kWhite,      // every pixel white, every bit after the last pixel 0
  kUnwritten,  // nothing: for a method that stores every byte of every row
};

// Allocates the output bitmap for the page that `header` describes (only its
// width, height and resolution are used), with its header and colour table
// and the rows as `rows` says. Returns the unlocked block, or null when the
// width or height is negative, the block size would not fit in signed 32
// bits, or the block cannot be allocated or locked.
HGLOBAL CreateOutputBitmap(DibHeader header, OutputRows rows = OutputRows::kWhite);

}  // namespace tonecut
