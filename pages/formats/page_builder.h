// Shared pieces of the decoders and encoders: building a packed DIB page row
// by row, and reading a 1-bit DIB back as rows of ink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/page_formats.h"

namespace tonecut::formats::detail {

struct Colour {
  uint8_t red, green, blue;
};

// A packed DIB under construction: header and colour table written, pixel
// rows zero (in memory that is taken only as the rows are written). Rows are addressed top-down, as every format but BMP stores
// them; the DIB keeps them bottom-up.
class DibPage {
 public:
  // Fails, with `*error` set, when the page is empty or its DIB would not fit
  // in the 32-bit sizes of a DIB (or in the level buffer of a conversion).
  bool Create(int64_t width, int64_t height, uint16_t bitCount, const std::vector<Colour>& table,
              int32_t xPelsPerMeter, int32_t yPelsPerMeter, std::string* error);

  // The check that Create makes, for a reader that knows the page's size
  // from its header and wants to refuse it before allocating anything.
  static bool CheckSize(int64_t width, int64_t height, uint16_t bitCount, size_t tableEntries, std::string* error);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  size_t Stride() const { return stride_; }
  uint8_t* TopDownRow(int32_t y) { return rows_ + size_t(height_ - 1 - y) * stride_; }
  DibBytes&& Take() { return std::move(bytes_); }

 private:
  DibBytes bytes_;
  uint8_t* rows_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  size_t stride_ = 0;
};

// 256 entries, entry i grey i.
std::vector<Colour> GreyTable();
// Colour 0 black, colour 1 white: the table of every bilevel page.
std::vector<Colour> BlackWhiteTable();

// A colour or grey value seen through `alpha` over white paper.
inline uint8_t CompositeOnWhite(uint32_t value, uint32_t alpha) {
  return uint8_t((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// A sample of `maxValue` scaled to 0..255, rounded; values above the maximum
// count as the maximum.
inline uint8_t ScaleSample(uint32_t value, uint32_t maxValue) {
  if (value > maxValue) value = maxValue;
  return uint8_t((uint64_t{value} * 255 + maxValue / 2) / maxValue);
}

// A 1-bit page as rows of ink: top-down, most significant bit leftmost, a set
// bit black, (width + 7) / 8 bytes a row, bits after the last pixel clear.
struct InkPage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  size_t stride = 0;
  std::vector<uint8_t> rows;
  const uint8_t* Row(int32_t y) const { return rows.data() + size_t(y) * stride; }
};

// Reads a 1-bit packed DIB; fails with `*error` set when it is not one or
// its bytes do not hold what its header says.
bool ReadInkPage(const std::vector<uint8_t>& dib, InkPage* page, std::string* error);

}  // namespace tonecut::formats::detail
