/*
 * Checks the arithmetic that places the parts of a DIB in memory, and the check that decides
 * whether a block really holds what its header claims. The first two tests feed plain numbers to
 * the size functions and compare the results with worked values, wrapped and truncated ones
 * included. The later tests build whole blocks, so that one byte more or less, or one changed
 * header field, decides the result. They share no state and can run in any order.
 */
#include "dib/layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/dib_builder.h"

namespace tonecut {
namespace {

// Fields not set here stay 0 through the empty braces, so the cases below differ only in the two
// arguments.
DibHeader Header(uint16_t bitCount, uint32_t clrUsed) {
  DibHeader header{};
  header.biSize = 40;
  header.biBitCount = bitCount;
  header.biClrUsed = clrUsed;
  return header;
}

// A biClrUsed of 0 selects 2^bitCount entries up to 8 bits and none at 24. Each entry takes 4
// bytes, so 8 bits give 256 x 4 = 1024. A table given at 24 bits still counts: 2 entries make 8
// bytes.
TEST(ColorTableSizeTest, CountsEntriesFromClrUsedOrTheBitCount) {
  struct Case {
    uint16_t bitCount;
    uint32_t clrUsed;
    // Sixteen bits wide, so a table of 65536 bytes shows up as 0 and has to be refused by entry
    // count elsewhere.
    uint16_t bytes;
  };
  // clang-format off
  const Case kCases[] = {
      {8, 0, 1024}, {4, 0, 64}, {1, 0, 8}, {24, 0, 0}, {8, 3, 12}, {24, 2, 8},
      {8, 0x10003, 12},  // only the low 16 bits count
      {8, 0x10000, 0},   // not 0, so no default either
      {8, 16384, 0},     // 65536 bytes wrap to 0
  };
  // clang-format on
  for (const Case& c : kCases) {
    EXPECT_EQ(ColorTableSize(Header(c.bitCount, c.clrUsed)), c.bytes)
        << c.bitCount << " bits, biClrUsed " << c.clrUsed;
  }
}

// Rows round up to whole 32-bit units: 9 pixels of 4 bits are 36 bits, which take 8 bytes. With a
// width of 2^28 at 24 bits the stride still fits in 32 bits, but the bit count of the row does
// not, so the product needs a wider type.
TEST(RowStrideTest, PadsRowsToFourBytes) {
  struct Case {
    int32_t bitCount, width, stride;
  };
  // clang-format off
  const Case kCases[] = {
      {4, 1, 4}, {4, 5, 4}, {4, 9, 8}, {24, 5, 16}, {8, 101, 104}, {1, 32, 4}, {1, 33, 8},
      {24, 1 << 28, 805306368},
      {24, 0x7FFFFFFF, INT32_MIN},  // 6442450944 truncated to 32 bits
  };
  // clang-format on
  for (const Case& c : kCases) {
    EXPECT_EQ(RowStride(c.bitCount, c.width), c.stride) << c.bitCount << " bits, width " << c.width;
  }
}

TEST(MakeExpandedHeaderTest, WritesAFortyByteHeaderAndClearsReservedBytes) {
  test::DibRecipe recipe;
  recipe.width = 101;
  recipe.height = 3;
  recipe.bitCount = 8;
  recipe.compression = kBiRle8;
  // Longer than the 40 bytes written, so the colour table has to move from offset 124 to offset
  // 40.
  recipe.headerSize = 124;
  recipe.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  recipe.paletteReserved = 0xEE;
  recipe.data = std::vector<uint8_t>{0, 1};
  // The size of the compressed data, which must not survive: the copy states the size of its
  // uncompressed rows.
  recipe.sizeImage = 2;
  recipe.xPelsPerMeter = 3780;
  recipe.yPelsPerMeter = 3781;
  std::vector<uint8_t> source = test::BuildDib(recipe);
  // Patched after the build. This field is carried over to the copy, while biPlanes below is not:
  // the copy says 1 whatever the source holds.
  source[36] = 7;  // biClrImportant
  source[12] = 9;  // biPlanes

  // Exactly the header and three 4-byte entries. The 0xCC fill makes a byte that was left
  // unwritten differ from the expected values.
  std::vector<uint8_t> copy(40 + 12, 0xCC);
  MakeExpandedHeader(source.data(), copy.data());
  const DibHeader header = ReadDibHeader(copy.data());
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, 101);
  EXPECT_EQ(header.biHeight, 3);
  EXPECT_EQ(header.biPlanes, 1);
  EXPECT_EQ(header.biBitCount, 8);
  EXPECT_EQ(header.biCompression, kBiRgb);
  EXPECT_EQ(header.biSizeImage, 312);  // stride 104 x 3 rows
  EXPECT_EQ(header.biXPelsPerMeter, 3780);
  EXPECT_EQ(header.biYPelsPerMeter, 3781);
  EXPECT_EQ(header.biClrUsed, 3u);
  EXPECT_EQ(header.biClrImportant, 7u);
  const std::vector<uint8_t> table(copy.begin() + 40, copy.end());
  // Entries are blue, green, red, reserved; taken from offset 124.
  EXPECT_EQ(table, (std::vector<uint8_t>{3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0}));
}

// A header of `bitCount` bits over a block of exactly `tableBytes` of colour
// table and `rowBytes` of pixel data.
std::vector<uint8_t> LayoutBlock(int32_t width, int32_t height, uint16_t bitCount, uint32_t clrUsed,
                                 size_t tableBytes, size_t rowBytes) {
  // The sizes come from the caller and are not derived from the header, which lets a case make the
  // block one byte too short for what its header claims.
  std::vector<uint8_t> block(40 + tableBytes + rowBytes, 0);
  WriteDibHeader(MakeDibHeader(width, height, bitCount, clrUsed), block.data());
  return block;
}

// Overwrites biSize, the first four bytes of the header, and leaves the rest of the block alone.
void SetSize(std::vector<uint8_t>& block, uint32_t biSize) { std::memcpy(block.data(), &biSize, 4); }

TEST(CheckDibLayoutTest, RefusesEveryHeaderTheBlockCannotBack) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    // When true, the block need only reach the end of the colour table, because the length of
    // compressed rows is not known from the header. The limits on image size still apply.
    bool compressed;
    LayoutProblem problem;
  };
  // Complete apart from its biSize: 1024 bytes of table and four rows of 4 bytes. Only the 12 can
  // cause the refusal.
  std::vector<uint8_t> core = LayoutBlock(4, 4, 8, 0, 1024, 16);
  SetSize(core, 12);
  // The 84 extra bytes make up the difference between a 124-byte header and the 40 bytes
  // LayoutBlock allows for.
  std::vector<uint8_t> longHeader = LayoutBlock(4, 4, 8, 0, 1024 + 84, 16);
  SetSize(longHeader, 124);
  // The block holds 40 bytes and the header claims 41, the smallest excess.
  std::vector<uint8_t> headerBeyond = LayoutBlock(4, 4, 8, 0, 0, 0);
  SetSize(headerBeyond, 41);

  // Sizes sit on the boundary: 5 pixels at 8 bits have a stride of 8, so 3 rows need 24 bytes; 24
  // pass and 23 do not. The case of 16384 entries must be caught by its count, since its byte size
  // wraps to 0 and would seem to fit.
  const Case kCases[] = {
      {"exact_size_8bit", LayoutBlock(5, 3, 8, 0, 1024, 24), false, LayoutProblem::kNone},
      {"exact_size_4bit_odd_width", LayoutBlock(9, 2, 4, 3, 12, 16), false, LayoutProblem::kNone},
      {"exact_size_24bit_with_table", LayoutBlock(5, 2, 24, 3, 12, 32), false, LayoutProblem::kNone},
      {"long_header", longHeader, false, LayoutProblem::kNone},
      {"one_byte_short_of_rows", LayoutBlock(5, 3, 8, 0, 1024, 23), false, LayoutProblem::kPixelsTruncated},
      {"24bit_table_counts_before_rows", LayoutBlock(5, 2, 24, 3, 12, 31), false, LayoutProblem::kPixelsTruncated},
      {"compressed_ends_at_data_start", LayoutBlock(5, 3, 8, 0, 1024, 0), true, LayoutProblem::kNone},
      {"compressed_one_byte_short_of_table", LayoutBlock(5, 3, 8, 0, 1023, 0), true,
       LayoutProblem::kColorTableBeyondBlock},
      {"block_of_39_bytes", std::vector<uint8_t>(39, 0), false, LayoutProblem::kBlockTooSmallForHeader},
      {"core_header", core, false, LayoutProblem::kCoreHeader},
      {"header_beyond_block", headerBeyond, false, LayoutProblem::kHeaderBeyondBlock},
      {"zero_width", LayoutBlock(0, 3, 8, 0, 1024, 0), false, LayoutProblem::kNonPositiveWidth},
      {"negative_width", LayoutBlock(-5, 3, 8, 0, 1024, 0), false, LayoutProblem::kNonPositiveWidth},
      {"top_down", LayoutBlock(5, -3, 8, 0, 1024, 24), false, LayoutProblem::kTopDown},
      {"zero_height", LayoutBlock(5, 0, 8, 0, 1024, 0), false, LayoutProblem::kZeroHeight},
      {"16384_entries", LayoutBlock(5, 3, 8, 16384, 0, 0), true, LayoutProblem::kColorTableTooLarge},
      {"16383_entries_not_held", LayoutBlock(5, 3, 8, 16383, 1024, 0), true,
       LayoutProblem::kColorTableBeyondBlock},
      {"24bit_table_not_held", LayoutBlock(5, 3, 24, 300, 1196, 0), true, LayoutProblem::kColorTableBeyondBlock},
      {"stride_beyond_32_bits", LayoutBlock(0x7FFFFFFF, 1, 8, 0, 1024, 0), false, LayoutProblem::kStrideTooLarge},
      {"image_beyond_32_bits", LayoutBlock(65536, 32768, 8, 0, 1024, 0), true, LayoutProblem::kImageTooLarge},
      // 4 bits: the rows take 2^30 bytes, but (w + 4) x (h + 4) levels do not fit.
      {"level_buffer_beyond_32_bits", LayoutBlock(65536, 32768, 4, 0, 64, 0), true, LayoutProblem::kImageTooLarge},
      {"large_sizes_compared_in_64_bits", LayoutBlock(1, 0x10000000, 24, 0, 0, 0), false,
       LayoutProblem::kPixelsTruncated},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckDibLayout(c.block.data(), c.block.size(), c.compressed), c.problem);
  }
}

TEST(CheckDibLayoutTest, ReadsNoMoreThanTheBlockItIsGiven) {
  // A heap copy of exactly 20 bytes: any read of the header would be past it.
  std::vector<uint8_t> block(20, 0xFF);
  EXPECT_EQ(CheckDibLayout(block.data(), block.size(), false), LayoutProblem::kBlockTooSmallForHeader);
  // The size has to be tested before the pointer is used, as there is nothing to read at null.
  EXPECT_EQ(CheckDibLayout(nullptr, 0, true), LayoutProblem::kBlockTooSmallForHeader);
}

}  // namespace
}  // namespace tonecut
