// Packed DIBs for tests as bytes, and RLE8 and RLE4 streams: the one writer
// that the unit tests, the hardening pages, the Windows golden pages, the
// Windows host and the benchmarks share. Needs nothing but the standard
// library, so that the Windows test programs can build it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tonecut::test {

struct Rgb {
  uint8_t red, green, blue;
};

struct DibRecipe {
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bitCount = 8;
  uint32_t compression = 0;
  uint32_t headerSize = 40;         // bytes from the start to the colour table
  std::optional<uint32_t> clrUsed;  // biClrUsed; default: the palette's size, or 0 when empty
  std::vector<Rgb> palette;         // written as blue, green, red, reserved
  uint8_t paletteReserved = 0;      // reserved byte of every entry
  // Pixel value at (x, y): a colour-table index for 1, 4 and 8 bits, 0xRRGGBB
  // for 24 bits, the 16- or 32-bit value itself for 16 and 32 bits. Used
  // unless `data` is set.
  std::function<uint32_t(int32_t x, int32_t y)> pixel;
  std::optional<std::vector<uint8_t>> data;  // raw bytes after the colour table (rows or RLE stream)
  std::optional<int32_t> sizeImage;          // biSizeImage; default: the data's size for RLE, else 0
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  size_t extraBytes = 0;  // zero bytes appended after the data
};

// A palette of `count` grey entries: entry i has all three bytes i x 255 / (count - 1).
std::vector<Rgb> GreyPalette(int count);

// The packed DIB as bytes.
std::vector<uint8_t> BuildDib(const DibRecipe& recipe);

// A page of `bitCount` bits (a grey palette up to 8 bits) whose pixels
// alternate 0 and 1 like a chessboard: for tests that look at a page's size
// and depth, not at its pixels.
DibRecipe ChessboardPage(int32_t width, int32_t height, uint16_t bitCount);

// An RLE8 page whose stream ends at once: a few bytes that describe a page
// of any size.
DibRecipe EmptyRle8Page(int32_t width, int32_t height);

// Appends one row of pixel values (one byte each: an 8-bit index, or a 4-bit
// value for RLE4) to an RLE stream: runs of three or more equal values as
// encoded runs, stretches of three or more others in absolute mode (padded to
// a 16-bit boundary), and what is left as encoded runs of one pixel. The row's
// end of line is the caller's.
void AppendRleRow(const uint8_t* values, int32_t width, bool rle4, std::vector<uint8_t>& out);

// The RLE8 (bitCount 8) or RLE4 (bitCount 4) stream of a page whose
// uncompressed rows, `stride` bytes apart, are `rows`: each row as
// AppendRleRow writes it and closed by an end of line, then an end of bitmap.
std::vector<uint8_t> EncodeRle(const std::vector<uint8_t>& rows, int32_t width, int32_t height, int32_t stride,
                               int bitCount);

// The RLE8 (8 bits) or RLE4 (4 bits) page of the recipe's pixels, which
// decodes to exactly BuildDib(recipe): its uncompressed rows through
// EncodeRle, with biCompression and biSizeImage set to match.
std::vector<uint8_t> BuildRleDib(DibRecipe recipe);

}  // namespace tonecut::test
