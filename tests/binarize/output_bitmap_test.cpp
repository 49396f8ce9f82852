/*
 * Checks the allocation of the one-bit output page that the binarizing methods later draw ink
 * into. Each test passes CreateOutputBitmap an input header and reads the returned global block
 * back as bytes: a 40-byte header, two colour entries of four bytes, then the rows. Successful
 * blocks belong to the caller, so the tests free them with GlobalFree. Refused sizes and injected
 * failures must give null instead, with no block left behind for the leak-checking fixture to
 * find.
 */
#include "binarize/output_bitmap.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/dib_builder.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

class OutputBitmapTest : public test::LeakCheckedTest {};

// The input is 8 bits deep, so a stride taken from the input's layout would show: width 33 needs
// 36 bytes at that depth but 8 at one bit per pixel.
DibHeader PageHeader(int32_t width, int32_t height) { return MakeDibHeader(width, height, 8, 0); }

TEST_F(OutputBitmapTest, RowsStartWhiteWithZeroPadding) {
  // clang-format off
  struct Case {
    const char* name;
    int32_t width;
    // Bytes per row, rounded up to a multiple of four: 33 pixels need 5 bytes and take 8.
    int32_t stride;
    std::vector<uint8_t> row;  // every row, all `stride` bytes
  } const kCases[] = {
      {"width_1", 1, 4, {0x80, 0, 0, 0}},
      {"width_8_no_partial_byte", 8, 4, {0xFF, 0, 0, 0}},
      {"width_32_full_stride", 32, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"width_33_next_stride", 33, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0}},
      {"width_100", 100, 16,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 96 pixels
        0xF0, 0, 0, 0}},                                                         // 4 more
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OutputStride(c.width), c.stride);
    HGLOBAL block = CreateOutputBitmap(PageHeader(c.width, 3));
    ASSERT_NE(block, nullptr);
    // The function locks the block to fill it, and must give that lock back before returning.
    EXPECT_EQ(testhooks::LockCount(block), 0);
    const std::vector<uint8_t> bytes = test::ReadBlock(block);
    ASSERT_EQ(bytes.size(), 48u + 3u * c.stride);
    for (int y = 0; y < 3; ++y) {
      const auto row = bytes.begin() + 48 + y * c.stride;
      EXPECT_EQ(std::vector<uint8_t>(row, row + c.stride), c.row) << "row " << y;
    }
    GlobalFree(block);
  }
}

TEST_F(OutputBitmapTest, PartialByteHoldsOneBitPerPixel) {
  // Indexed by the pixels left over after the first full byte, highest bit leftmost: width 11
  // leaves 3, so 0xE0. Widths 9 to 15 never reach entry 0.
  const uint8_t kPartial[8] = {0, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  for (int32_t width = 9; width <= 15; ++width) {
    SCOPED_TRACE(width);
    HGLOBAL block = CreateOutputBitmap(PageHeader(width, 1));
    ASSERT_NE(block, nullptr);
    const std::vector<uint8_t> bytes = test::ReadBlock(block);
    EXPECT_EQ(bytes.at(48), 0xFF);
    EXPECT_EQ(bytes.at(49), kPartial[width % 8]);
    GlobalFree(block);
  }
}

TEST_F(OutputBitmapTest, HeaderIsOneBitWithTheInputsSizeAndResolutionOnly) {
  for (int32_t resolution : {0, 2835, -7}) {
    SCOPED_TRACE(resolution);
    DibHeader input = PageHeader(10, 2);
    // These fields get values that differ from the expected output, so copying the input header
    // wholesale would fail the checks below.
    input.biSize = 124;
    input.biBitCount = 24;
    input.biCompression = kBiRle8;
    input.biSizeImage = 1234;
    input.biXPelsPerMeter = resolution;
    // One more than the horizontal value, so that swapped axes are noticed.
    input.biYPelsPerMeter = resolution + 1;
    input.biClrUsed = 77;
    input.biClrImportant = 5;
    HGLOBAL block = CreateOutputBitmap(input);
    ASSERT_NE(block, nullptr);
    const std::vector<uint8_t> bytes = test::ReadBlock(block);
    ASSERT_EQ(bytes.size(), 48u + 2u * 4u);  // width 10 has stride 4 whatever the depth
    const DibHeader out = ReadDibHeader(bytes.data());
    EXPECT_EQ(out.biSize, 40u);
    EXPECT_EQ(out.biWidth, 10);
    EXPECT_EQ(out.biHeight, 2);
    EXPECT_EQ(out.biPlanes, 1);
    EXPECT_EQ(out.biBitCount, 1);
    EXPECT_EQ(out.biCompression, kBiRgb);
    EXPECT_EQ(out.biSizeImage, 0);
    EXPECT_EQ(out.biXPelsPerMeter, resolution);
    EXPECT_EQ(out.biYPelsPerMeter, resolution + 1);
    EXPECT_EQ(out.biClrUsed, 2u);
    EXPECT_EQ(out.biClrImportant, 0u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.begin() + 48),
              (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}));  // black, white
    GlobalFree(block);
  }
}

TEST_F(OutputBitmapTest, EmptyPageIsHeaderAndColourTableOnly) {
  // The last pair has rows of 2^28 bytes but none of them, so a huge width alone is no reason to
  // refuse.
  for (const auto& [width, height] : {std::pair{0, 5}, std::pair{7, 0}, std::pair{INT32_MAX, 0}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    HGLOBAL block = CreateOutputBitmap(PageHeader(width, height));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 48u);
    GlobalFree(block);
  }
}

TEST_F(OutputBitmapTest, RefusesPagesWithoutARowLayoutOrTooBigABlock) {
  struct Case {
    const char* name;
    int32_t width, height;
  } const kCases[] = {
      {"negative_width", -1, 3},
      {"negative_height_top_down", 3, -1},
      {"most_negative", INT32_MIN, INT32_MIN},
      // 131072-byte rows: 16384 of them make 2^31 bytes, plus the header.
      {"size_just_over_32_bits", 1 << 20, 1 << 14},
      {"widest_page", INT32_MAX, 8},  // 2^28-byte rows
      {"highest_page", 1, INT32_MAX},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CreateOutputBitmap(PageHeader(c.width, c.height)), nullptr);
  }
  EXPECT_FALSE(testhooks::FaultFired());
}

TEST_F(OutputBitmapTest, AllocationOrLockFailureYieldsNullAndLeavesNoBlock) {
  testhooks::FailGlobalAllocation(1);
  EXPECT_EQ(CreateOutputBitmap(PageHeader(10, 2)), nullptr);
  // Shows that the null came from the injected failure and not from a refused size.
  EXPECT_TRUE(testhooks::FaultFired());

  testhooks::ClearFaults();
  testhooks::FailLock(1);
  EXPECT_EQ(CreateOutputBitmap(PageHeader(10, 2)), nullptr);
  EXPECT_TRUE(testhooks::FaultFired());
  // The fixture checks that the block that could not be locked was freed.
}

}  // namespace
}  // namespace tonecut
