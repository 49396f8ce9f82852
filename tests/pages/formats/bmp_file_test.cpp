// BMP files of every kind a user may have, made here byte by byte: 16- and
// 32-bit pixels with and without bit fields, headers of 40 to 124 bytes, the
// 12-byte core header. Each must read into the page that a 24-bit (or, for a
// core palette, an 8-bit) file of the same pixels gives, and --call must get
// the DIB as the file stores it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/bmp_file.h"
#include "dib/dib_header.h"
#include "support/dib_builder.h"

namespace tonecut::pages {
namespace {

constexpr int32_t kWidth = 13;  // rows of every depth end in padding
constexpr int32_t kHeight = 5;
constexpr int32_t kPelsPerMeter = 3780;  // 96 dpi

struct Rgba {
  uint8_t red, green, blue, alpha;
};

// Every channel differs from the others and from pixel to pixel; alpha
// runs through 0 and 255.
Rgba Source(int32_t x, int32_t y) {
  return {uint8_t(x * 37 + y * 11), uint8_t(x * 5 + y * 71 + 3), uint8_t(x * 113 + y * 29 + 7),
          uint8_t(x == 0   ? 0
                  : x == 1 ? 255
                           : (x + y) * 53)};
}

void Put16(std::vector<uint8_t>* bytes, uint32_t value) {
  for (int i = 0; i < 2; ++i) bytes->push_back(uint8_t(value >> (8 * i)));
}
void Put32(std::vector<uint8_t>* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(uint8_t(value >> (8 * i)));
}

int Width(uint32_t mask) {
  int bits = 0;
  for (; mask != 0; mask >>= 1) bits += mask & 1;
  return bits;
}
int Shift(uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask >> shift & 1) == 0) ++shift;
  return shift;
}

// An 8-bit value as a field of `mask`, and that field back as 8 bits.
uint32_t ToField(uint8_t value, uint32_t mask) {
  const double max = std::ldexp(1.0, Width(mask)) - 1;
  return uint32_t(std::lround(value * max / 255.0)) << Shift(mask);
}
uint8_t FromField(uint8_t value, uint32_t mask) {
  if (mask == 0) return 0;
  const double max = std::ldexp(1.0, Width(mask)) - 1;
  return uint8_t(std::lround(double(std::lround(value * max / 255.0)) * 255.0 / max));
}

// A BMP file: file header, DIB header, `afterHeader` (masks, table), rows.
std::vector<uint8_t> BmpFile(const std::vector<uint8_t>& header, const std::vector<uint8_t>& afterHeader,
                             const std::vector<uint8_t>& rows) {
  std::vector<uint8_t> file = {'B', 'M'};
  Put32(&file, uint32_t(14 + header.size() + afterHeader.size() + rows.size()));
  Put32(&file, 0);
  Put32(&file, uint32_t(14 + header.size() + afterHeader.size()));
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), afterHeader.begin(), afterHeader.end());
  file.insert(file.end(), rows.begin(), rows.end());
  return file;
}

std::vector<uint8_t> InfoHeader(uint32_t size, int32_t height, uint16_t bitCount, uint32_t compression,
                                uint32_t clrUsed, const uint32_t masks[4]) {
  std::vector<uint8_t> header;
  Put32(&header, size);
  Put32(&header, kWidth);
  Put32(&header, uint32_t(height));
  Put16(&header, 1);
  Put16(&header, bitCount);
  Put32(&header, compression);
  Put32(&header, 0);
  Put32(&header, kPelsPerMeter);
  Put32(&header, kPelsPerMeter);
  Put32(&header, clrUsed);
  Put32(&header, 0);
  for (int i = 0; i < 4 && header.size() < size; ++i) Put32(&header, masks[i]);
  header.resize(size, 0);  // colour space and the rest: unused here
  return header;
}

size_t Stride(int bitCount, int32_t width) { return size_t((bitCount * width + 31) / 32 * 4); }

// The reference: a 24-bit file of `pixel(x, y)` (blue, green, red).
std::vector<uint8_t> TwentyFourBitFile(const std::function<Rgba(int32_t, int32_t)>& pixel) {
  const uint32_t none[4] = {};
  std::vector<uint8_t> header = InfoHeader(40, kHeight, 24, 0, 0, none);
  const uint32_t imageBytes = uint32_t(Stride(24, kWidth) * kHeight);
  for (int i = 0; i < 4; ++i) header[20 + i] = uint8_t(imageBytes >> (8 * i));
  std::vector<uint8_t> rows;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const Rgba p = pixel(x, y);
      rows.insert(rows.end(), {p.blue, p.green, p.red});
    }
    rows.resize(Stride(24, kWidth) * size_t(y + 1), 0);
  }
  return BmpFile(header, {}, rows);
}

LoadedPage Load(const std::vector<uint8_t>& file, bool asStored = false) {
  LoadedPage page;
  std::string reason;
  EXPECT_TRUE(LoadBmp(file.data(), file.size(), formats::DecodeLimits{}, &page, &reason,
                      asStored ? BmpRows::kAsStored : BmpRows::kBottomUp))
      << reason;
  return page;
}

std::vector<uint8_t> Block(const LoadedPage& page) {
  if (page.block == nullptr) return {};
  std::vector<uint8_t> bytes = test::ReadBlock(page.block);
  GlobalFree(page.block);
  return bytes;
}

// Where two page blocks first differ: "" when they agree, otherwise the
// header or table byte, or the pixel (x, y) of a page of `bitCount` bits.
std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                            int bitCount) {
  if (expected.size() != actual.size()) {
    return std::to_string(actual.size()) + " bytes, not " + std::to_string(expected.size());
  }
  const size_t rowsStart = expected.size() - Stride(bitCount, kWidth) * kHeight;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == actual[i]) continue;
    if (i < rowsStart) return "byte " + std::to_string(i) + " of the header and table";
    const size_t at = i - rowsStart, stride = Stride(bitCount, kWidth);
    return "pixel (" + std::to_string(at % stride * 8 / size_t(bitCount)) + ", " +
           std::to_string(kHeight - 1 - int32_t(at / stride)) + ") from the top";
  }
  return "";
}

constexpr uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;

TEST(BmpFileTest, DeepPixelsReadAsTheSamePixelsIn24Bits) {
  struct Kind {
    const char* name;
    uint32_t headerSize;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t masks[4];  // red, green, blue, alpha; a plain file's are implied
    bool topDown;
    uint32_t tableEntries;  // a colour table after the masks, which 16 and 32 bits ignore
    bool emptyAlpha;        // every alpha 0: the page is taken as opaque
  };
  const Kind kKinds[] = {
      {"16_plain_555", 40, 16, kRgb, {0x7C00, 0x3E0, 0x1F, 0}, false, 0, false},
      {"16_bitfields_565", 40, 16, kBitFields, {0xF800, 0x7E0, 0x1F, 0}, false, 0, false},
      {"16_bitfields_565_and_table", 40, 16, kBitFields, {0xF800, 0x7E0, 0x1F, 0}, false, 16, false},
      {"16_bitfields_in_52_byte_header", 52, 16, kBitFields, {0x1F, 0x3E0, 0x7C00, 0}, true, 0, false},
      {"16_alphabitfields_4444", 40, 16, kAlphaBitFields, {0xF00, 0xF0, 0xF, 0xF000}, false, 0, false},
      {"32_plain_top_byte_unused", 40, 32, kRgb, {0xFF0000, 0xFF00, 0xFF, 0}, false, 0, false},
      {"32_bitfields_red_low", 40, 32, kBitFields, {0xFF, 0xFF00, 0xFF0000, 0}, false, 0, false},
      {"32_bitfields_10_bits", 40, 32, kBitFields, {0x3FF00000, 0xFFC00, 0x3FF, 0}, false, 0, false},
      {"32_alphabitfields", 40, 32, kAlphaBitFields, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 0, false},
      {"32_alpha_in_56_byte_header", 56, 32, kBitFields, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 0, false},
      {"32_alpha_in_108_byte_header_top_down",
       108,
       32,
       kBitFields,
       {0xFF00, 0xFF0000, 0xFF000000, 0xFF},
       true,
       0,
       false},
      {"32_alpha_in_124_byte_header", 124, 32, kBitFields, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 0, false},
      {"32_empty_alpha_is_opaque", 124, 32, kBitFields, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 0, true},
  };
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const uint32_t* m = kind.masks;
    std::vector<uint8_t> afterHeader;
    const size_t maskCount = kind.compression == kAlphaBitFields ? 4 : kind.compression == kBitFields ? 3 : 0;
    if (kind.headerSize < 52) {
      for (size_t i = 0; i < maskCount; ++i) Put32(&afterHeader, m[i]);
    }
    afterHeader.resize(afterHeader.size() + 4 * kind.tableEntries, 0x5A);
    const std::vector<uint8_t> header = InfoHeader(kind.headerSize, kind.topDown ? -kHeight : kHeight,
                                                   kind.bitCount, kind.compression, kind.tableEntries, m);
    // Bits outside every mask are set: they must be ignored.
    const uint32_t unused = ~(m[0] | m[1] | m[2] | m[3]) & (kind.bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu);
    std::vector<uint8_t> rows;
    for (int32_t row = 0; row < kHeight; ++row) {
      const int32_t y = kind.topDown ? kHeight - 1 - row : row;
      for (int32_t x = 0; x < kWidth; ++x) {
        const Rgba s = Source(x, y);
        const uint32_t pixel = ToField(s.red, m[0]) | ToField(s.green, m[1]) | ToField(s.blue, m[2]) |
                               (kind.emptyAlpha ? 0 : ToField(s.alpha, m[3])) | unused;
        (kind.bitCount == 16 ? Put16 : Put32)(&rows, pixel);
      }
      rows.resize(Stride(kind.bitCount, kWidth) * size_t(row + 1), 0);
    }
    const auto expected = [&](int32_t x, int32_t y) {
      const Rgba s = Source(x, y);
      Rgba e{FromField(s.red, m[0]), FromField(s.green, m[1]), FromField(s.blue, m[2]), 255};
      if (m[3] != 0 && !kind.emptyAlpha) {
        const double alpha = FromField(s.alpha, m[3]);
        for (uint8_t* c : {&e.red, &e.green, &e.blue})
          *c = uint8_t(std::lround((*c * alpha + 255 * (255 - alpha)) / 255));
      }
      return e;
    };
    const std::vector<uint8_t> file = BmpFile(header, afterHeader, rows);
    EXPECT_EQ(FirstDifference(Block(Load(TwentyFourBitFile(expected))), Block(Load(file)), 24), "");

    // As stored, for --call: the header, the masks and table after it, the
    // rows in the file's order.
    std::vector<uint8_t> stored = header;
    stored.insert(stored.end(), afterHeader.begin(), afterHeader.end());
    stored.insert(stored.end(), rows.begin(), rows.end());
    const LoadedPage asStored = Load(file, /*asStored*/ true);
    EXPECT_EQ(asStored.header.biBitCount, kind.bitCount);
    EXPECT_TRUE(Block(asStored) == stored);
  }
}

TEST(BmpFileTest, CoreHeaderReadsAsAnEightBitPageOfItsPalette) {
  for (const uint16_t bits : {uint16_t{1}, uint16_t{4}, uint16_t{8}, uint16_t{24}}) {
    SCOPED_TRACE(bits);
    const int entries = bits <= 8 ? 1 << bits : 0;
    const auto index = [&](int32_t x, int32_t y) { return uint32_t(x * 7 + y * 3) % uint32_t(entries); };
    const auto colour = [](uint32_t i) {
      return Rgba{uint8_t(i * 9 + 1), uint8_t(255 - i), uint8_t(i * 5 + 100), 0};
    };
    std::vector<uint8_t> core;
    Put32(&core, 12);
    Put16(&core, kWidth);
    Put16(&core, kHeight);
    Put16(&core, 1);
    Put16(&core, bits);
    std::vector<uint8_t> palette, paletteQuads;
    for (int i = 0; i < entries; ++i) {
      const Rgba c = colour(uint32_t(i));
      palette.insert(palette.end(), {c.blue, c.green, c.red});
      paletteQuads.insert(paletteQuads.end(), {c.blue, c.green, c.red, 0});
    }
    std::vector<uint8_t> rows, eightBitRows;
    for (int32_t y = 0; y < kHeight; ++y) {
      std::vector<uint8_t> row(Stride(bits, kWidth), 0);
      for (int32_t x = 0; x < kWidth; ++x) {
        if (bits == 24) {
          const Rgba s = Source(x, y);
          row[size_t(3 * x)] = s.blue, row[size_t(3 * x + 1)] = s.green, row[size_t(3 * x + 2)] = s.red;
          continue;
        }
        const size_t bit = size_t(x) * bits;
        row[bit / 8] |= uint8_t(index(x, y) << (8 - bits - bit % 8));
      }
      rows.insert(rows.end(), row.begin(), row.end());
      for (int32_t x = 0; x < kWidth && bits <= 8; ++x) eightBitRows.push_back(uint8_t(index(x, y)));
      eightBitRows.resize(Stride(8, kWidth) * size_t(y + 1), 0);
    }
    const std::vector<uint8_t> file = BmpFile(core, palette, rows);

    // The same pixels in a 40-byte 8-bit file with a 256-entry table, or in
    // 24 bits; a core header has no resolution.
    std::vector<uint8_t> reference;
    if (bits == 24) {
      reference = TwentyFourBitFile(Source);
    } else {
      const uint32_t none[4] = {};
      std::vector<uint8_t> header = InfoHeader(40, kHeight, 8, 0, 256, none);
      const uint32_t imageBytes = uint32_t(eightBitRows.size());
      for (int i = 0; i < 4; ++i) header[20 + i] = uint8_t(imageBytes >> (8 * i));
      paletteQuads.resize(4 * 256, 0);
      reference = BmpFile(header, paletteQuads, eightBitRows);
    }
    for (size_t at = 24; at < 32; ++at) reference[14 + at] = 0;  // no resolution
    EXPECT_EQ(FirstDifference(Block(Load(reference)), Block(Load(file)), bits == 24 ? 24 : 8), "");

    // As stored, the header's fields in their 40-byte places for the plan.
    const LoadedPage asStored = Load(file, /*asStored*/ true);
    EXPECT_EQ(asStored.header.biSize, 12u);
    EXPECT_EQ(asStored.header.biWidth, kWidth);
    EXPECT_EQ(asStored.header.biHeight, kHeight);
    EXPECT_EQ(asStored.header.biBitCount, bits);
    std::vector<uint8_t> stored = core;
    stored.insert(stored.end(), palette.begin(), palette.end());
    stored.insert(stored.end(), rows.begin(), rows.end());
    EXPECT_TRUE(Block(asStored) == stored);
  }
}

TEST(BmpFileTest, UnreadableBitFieldsAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t masks[3];
    size_t masksWritten;  // after the 40-byte header
    const char* reason;
  };
  const Case kCases[] = {
      {"mask_with_a_gap", 16, kBitFields, {0xF801, 0x7E0, 0x1E}, 3, "the red bit mask 0x0000F801 is not one run"},
      {"mask_beyond_the_pixel",
       16,
       kBitFields,
       {0xFF0000, 0xFF00, 0xFF},
       3,
       "the red bit mask 0x00FF0000 does not fit 16-bit pixels"},
      {"bit_fields_at_24_bits",
       24,
       kBitFields,
       {0xFF0000, 0xFF00, 0xFF},
       3,
       "bit fields with 24 bits per pixel is not supported"},
      {"file_ends_in_the_masks",
       32,
       kBitFields,
       {0xFF0000, 0xFF00, 0xFF},
       2,
       "the file ends inside its bit masks"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const uint32_t masks[4] = {c.masks[0], c.masks[1], c.masks[2], 0};
    std::vector<uint8_t> file = {'B', 'M'};
    Put32(&file, 0);
    Put32(&file, 0);
    Put32(&file, uint32_t(14 + 40 + 4 * c.masksWritten));
    const std::vector<uint8_t> header = InfoHeader(40, 1, c.bitCount, c.compression, 0, masks);
    file.insert(file.end(), header.begin(), header.end());
    for (size_t i = 0; i < c.masksWritten; ++i) Put32(&file, c.masks[i]);
    if (c.masksWritten == 3) file.resize(file.size() + Stride(c.bitCount, kWidth), 0);
    for (const bool asStored : {false, true}) {
      LoadedPage page;
      std::string reason;
      const bool refusedToo = !asStored || c.masksWritten < 3 || c.bitCount == 24;
      const bool loaded = LoadBmp(file.data(), file.size(), formats::DecodeLimits{}, &page, &reason,
                                  asStored ? BmpRows::kAsStored : BmpRows::kBottomUp);
      Block(page);
      if (!refusedToo) continue;  // a mask the entry point refuses with its page
      EXPECT_FALSE(loaded);
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

// A file read as its header and a block of the rest makes the page that the
// whole file makes, refuses what it refuses with the same reason, and takes
// the block itself as the page wherever the rest is that page already.
TEST(BmpFileTest, TheRestOfAFileInABlockGivesThePageOfTheWholeFile) {
  const uint32_t none[4] = {};
  const auto withRows = [&](int32_t height, uint16_t bitCount, uint32_t compression, std::vector<uint8_t> table,
                            std::vector<uint8_t> rows) {
    return BmpFile(InfoHeader(40, height, bitCount, compression, uint32_t(table.size() / 4), none), table, rows);
  };
  std::vector<uint8_t> grey(Stride(8, kWidth) * kHeight);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 7);
  std::vector<uint8_t> palette;
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  const std::vector<uint8_t> colour = TwentyFourBitFile(Source);
  const std::vector<uint8_t> bottomUp = withRows(kHeight, 8, 0, palette, grey);
  std::vector<uint8_t> topDown = withRows(-kHeight, 8, 0, palette, grey);
  std::vector<uint8_t> oneRowTopDown = withRows(-1, 8, 0, palette, {grey.begin(), grey.begin() + 16});
  std::vector<uint8_t> trailing = bottomUp;
  trailing.push_back(0);
  std::vector<uint8_t> gap = bottomUp;  // two bytes between the table and the pixels
  gap.insert(gap.begin() + 14 + 40 + 1024, {0, 0});
  gap[10] = uint8_t(gap[10] + 2);
  std::vector<uint8_t> truncated(bottomUp.begin(), bottomUp.end() - 1);
  std::vector<uint8_t> rle = withRows(kHeight, 8, 1, palette, {0, 0, 0, 1});
  std::vector<uint8_t> pastEnd = bottomUp;  // the offset points beyond the file
  pastEnd[13] = 0x7F;
  std::vector<uint8_t> sixteen = withRows(1, 16, 0, {}, std::vector<uint8_t>(Stride(16, kWidth), 0x42));
  struct Case {
    const char* name;
    const std::vector<uint8_t>* file;
    bool blockTaken;     // with the rows of kBottomUp
    bool takenAsStored;  // with kAsStored, which keeps a plain 16-bit page's pixels too
    int64_t maxPixels;
  };
  const Case kCases[] = {
      {"bottom_up", &bottomUp, true, true, 0},
      {"colour", &colour, true, true, 0},
      {"top_down", &topDown, true, true, 0},
      {"one_row_top_down", &oneRowTopDown, true, true, 0},
      {"trailing_byte", &trailing, false, false, 0},
      {"gap_before_pixels", &gap, false, false, 0},
      {"truncated", &truncated, false, false, 0},
      {"rle", &rle, false, false, 0},
      {"offset_past_end", &pastEnd, false, false, 0},
      {"sixteen_bits", &sixteen, false, true, 0},
      {"over_the_limit", &bottomUp, false, false, kWidth * kHeight - 1},
  };
  for (const Case& c : kCases) {
    for (const BmpRows rows : {BmpRows::kBottomUp, BmpRows::kAsStored}) {
      SCOPED_TRACE(std::string(c.name) + (rows == BmpRows::kAsStored ? " as stored" : ""));
      formats::DecodeLimits limits;
      if (c.maxPixels > 0) limits.maxPixels = uint64_t(c.maxPixels);
      LoadedPage whole;
      std::string wholeReason;
      const bool wholeLoaded = LoadBmp(c.file->data(), c.file->size(), limits, &whole, &wholeReason, rows);
      HGLOBAL rest = test::MakeBlock({c.file->begin() + 14, c.file->end()});
      const HGLOBAL restHandle = rest;
      LoadedPage parts;
      std::string partsReason;
      const bool partsLoaded = LoadBmpRest(c.file->data(), &rest, limits, &parts, &partsReason, rows);
      EXPECT_EQ(rest, nullptr);
      EXPECT_EQ(partsLoaded, wholeLoaded);
      EXPECT_EQ(partsReason, wholeReason);
      EXPECT_EQ(parts.block == restHandle, rows == BmpRows::kAsStored ? c.takenAsStored : c.blockTaken);
      EXPECT_EQ(std::memcmp(&parts.header, &whole.header, sizeof whole.header), 0);
      EXPECT_EQ(Block(parts), Block(whole));
    }
  }
}

}  // namespace
}  // namespace tonecut::pages
