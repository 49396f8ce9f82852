#include "formats/page_builder.h"

#include <cstring>

#include "dib/dib_header.h"
#include "dib/layout.h"

namespace tonecut::formats::detail {
namespace {

// The measure of the 40-byte-header DIB of this size, depth and table; the
// sizes must already be within 32 bits.
DibMeasure MeasureOf(int64_t width, int64_t height, uint16_t bitCount, size_t tableEntries) {
  return MeasureDib(MakeDibHeader(int32_t(width), int32_t(height), bitCount, uint32_t(tableEntries)));
}

}  // namespace

bool DibPage::CheckSize(int64_t width, int64_t height, uint16_t bitCount, size_t tableEntries,
                        std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = "the page is empty";
    return false;
  }
  // The same limits as the library's own check of a DIB, so that every page
  // made here is one that it converts: the rows and the level buffer (two
  // pixels of margin on every side) within 32 bits.
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width > kInt32Max || height > kInt32Max) {
    *error = size + " is too large for a DIB, whose sides are at most 2147483647 pixels";
    return false;
  }
  const DibMeasure measure = MeasureOf(width, height, bitCount, tableEntries);
  if (measure.imageBytes > kInt32Max || measure.levelBytes > kInt32Max || measure.copyBytes > kInt32Max) {
    *error = size + " at " + std::to_string(bitCount) +
             " bits is too large for a DIB: its rows, and its working copy at one byte a pixel, must each "
             "stay within 2147483647 bytes";
    return false;
  }
  return true;
}

bool DibPage::Create(int64_t width, int64_t height, uint16_t bitCount, const std::vector<Colour>& table,
                     int32_t xPelsPerMeter, int32_t yPelsPerMeter, std::string* error) {
  if (!CheckSize(width, height, bitCount, table.size(), error)) return false;
  const DibMeasure measure = MeasureOf(width, height, bitCount, table.size());
  const int64_t stride = measure.stride;
  const int64_t total = measure.copyBytes;

  bytes_ = DibBytes(size_t(total));
  uint8_t* out = bytes_.data();
  DibHeader header = MakeDibHeader(int32_t(width), int32_t(height), bitCount, uint32_t(table.size()));
  header.biSizeImage = int32_t(stride * height);
  header.biXPelsPerMeter = xPelsPerMeter;
  header.biYPelsPerMeter = yPelsPerMeter;
  WriteDibHeader(header, out);
  uint8_t* entry = out + kDibHeaderSize;
  for (const Colour& colour : table) {
    entry[0] = colour.blue;
    entry[1] = colour.green;
    entry[2] = colour.red;
    entry += 4;
  }
  rows_ = entry;
  width_ = int32_t(width);
  height_ = int32_t(height);
  stride_ = size_t(stride);
  return true;
}

std::vector<Colour> GreyTable() {
  std::vector<Colour> table(256);
  for (int i = 0; i < 256; ++i) table[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
  return table;
}

std::vector<Colour> BlackWhiteTable() { return {{0, 0, 0}, {255, 255, 255}}; }

bool ReadInkPage(const std::vector<uint8_t>& dib, InkPage* page, std::string* error) {
  if (dib.size() < kDibHeaderSize) {
    *error = "the page is shorter than a DIB header";
    return false;
  }
  const DibHeader header = ReadDibHeader(dib.data());
  if (header.biSize < kDibHeaderSize || header.biSize > dib.size()) {
    *error = "the page has no 40-byte DIB header";
    return false;
  }
  if (header.biBitCount != 1 || header.biCompression != kBiRgb) {
    *error = "the page is not an uncompressed 1-bit DIB";
    return false;
  }
  const int64_t width = header.biWidth;
  const int64_t height = header.biHeight < 0 ? -int64_t{header.biHeight} : int64_t{header.biHeight};
  if (width <= 0 || height <= 0) {
    *error = "the page is empty";
    return false;
  }
  const int64_t entries = ColorTableEntries(header);
  const int64_t stride = MeasureDib(header).stride;
  const int64_t rowsStart = int64_t{header.biSize} + 4 * entries;
  const int64_t available = int64_t(dib.size());
  if (entries > 256 || rowsStart > available || stride * height > available - rowsStart) {
    *error = "the page's bytes are shorter than its header says";
    return false;
  }

  // Which bit value is ink comes from the table, so that a 1-bit page with
  // colour 0 white comes out the right way round. A missing entry keeps the
  // usual meaning: colour 0 black, colour 1 white.
  bool ink[2] = {true, false};
  for (int64_t i = 0; i < entries && i < 2; ++i) {
    const uint8_t* entry = dib.data() + header.biSize + 4 * i;
    ink[i] = entry[0] + entry[1] + entry[2] < 3 * 128;
  }

  page->width = int32_t(width);
  page->height = int32_t(height);
  page->xPelsPerMeter = header.biXPelsPerMeter;
  page->yPelsPerMeter = header.biYPelsPerMeter;
  page->stride = size_t((width + 7) / 8);
  page->rows.assign(page->stride * size_t(height), 0);
  const bool bottomUp = header.biHeight > 0;
  const uint8_t flip = ink[1] ? 0x00 : 0xFF;  // stored bits to ink bits
  const uint8_t constant = ink[0] == ink[1] ? (ink[0] ? 0xFF : 0x00) : 0;
  const int rest = int(width % 8);
  const uint8_t lastMask = rest == 0 ? 0xFF : uint8_t(0xFF << (8 - rest));
  for (int64_t y = 0; y < height; ++y) {
    const int64_t stored = bottomUp ? height - 1 - y : y;
    const uint8_t* in = dib.data() + rowsStart + stored * stride;
    uint8_t* out = page->rows.data() + size_t(y) * page->stride;
    for (size_t k = 0; k < page->stride; ++k) {
      out[k] = ink[0] == ink[1] ? constant : uint8_t(in[k] ^ flip);
    }
    out[page->stride - 1] &= lastMask;
  }
  return true;
}

}  // namespace tonecut::formats::detail
