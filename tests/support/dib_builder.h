// Builds packed DIBs for tests, as bytes and in global memory blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tonecut::test {

struct Rgb {
  uint8_t red, green, blue;
};

struct DibRecipe {
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bitCount = 8;
  uint32_t compression = 0;
  uint32_t headerSize = 40;           // bytes from the start to the colour table
  std::optional<uint32_t> clrUsed;    // biClrUsed; default: the palette's size, or 0 when empty
  std::vector<Rgb> palette;           // written as blue, green, red, reserved
  uint8_t paletteReserved = 0;        // reserved byte of every entry
  // Pixel value at (x, y): a colour-table index for 1, 4 and 8 bits, 0xRRGGBB
  // for 24 bits. Used unless `data` is set.
  std::function<uint32_t(int32_t x, int32_t y)> pixel;
  std::optional<std::vector<uint8_t>> data;  // raw bytes after the colour table (rows or RLE stream)
  std::optional<int32_t> sizeImage;   // biSizeImage; default: the data's size for RLE, else 0
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  size_t extraBytes = 0;              // zero bytes appended after the data
};

// A palette of `count` grey entries: entry i has all three bytes i x 255 / (count - 1).
std::vector<Rgb> GreyPalette(int count);

// The packed DIB as bytes.
std::vector<uint8_t> BuildDib(const DibRecipe& recipe);

// A movable global block holding `bytes`, unlocked. Fails the test (and
// returns null) when the allocation fails.
HGLOBAL MakeBlock(const std::vector<uint8_t>& bytes);
inline HGLOBAL MakeDibBlock(const DibRecipe& recipe) { return MakeBlock(BuildDib(recipe)); }

// The whole content of a block, as GlobalSize reports it.
std::vector<uint8_t> ReadBlock(HGLOBAL block);

// Bit of pixel (x, y) of a 1-bit packed DIB: true for white (colour 1).
bool IsWhite(const std::vector<uint8_t>& dib, int32_t x, int32_t y);

// First pixel where two 1-bit DIBs of the same size differ, as "(x, y)", or
// an empty string when every pixel and the headers agree.
std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual);

}  // namespace tonecut::test
