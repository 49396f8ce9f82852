#include "describe.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/convert_page.h"
#include "binarize/route.h"
#include "call_route.h"
#include "dib/dib_header.h"
#include "support/dib_builder.h"

namespace tonecut {
namespace {

using test::DibRecipe;

DibRecipe Plain(int32_t width, int32_t height, uint16_t bitCount) {
  DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = bitCount;
  if (bitCount <= 8) recipe.palette = test::GreyPalette(1 << bitCount);
  recipe.pixel = [](int32_t x, int32_t y) -> uint32_t { return (x + y) % 2; };
  return recipe;
}

// An RLE8 page whose stream ends at once: a few bytes that describe a page of
// any size.
DibRecipe EmptyRle8(int32_t width, int32_t height) {
  DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.compression = kBiRle8;
  recipe.palette = test::GreyPalette(256);
  recipe.data = std::vector<uint8_t>{0x00, 0x01};  // end of bitmap
  return recipe;
}

ConversionRequest Call(CallKind kind, uint32_t mode = 2, int32_t value = 0) {
  ConversionRequest request;
  request.kind = kind;
  request.mode = mode;
  request.value = value;
  return request;
}

// The route of each page in words: what it converts with, or why
// it refuses the page.
TEST(DescribeRouteTest, SaysWhatTheLibraryDecided) {
  DibRecipe truncated = Plain(16, 16, 8);
  truncated.data = std::vector<uint8_t>(10, 0);
  struct Case {
    const char* name;
    DibRecipe recipe;
    ConversionRequest request;
    const char* words;  // part of DescribeRoute
  };
  const Case kCases[] = {
      {"blocks_from_128", Plain(128, 128, 8), Call(CallKind::kColour),
       "adaptive: 2 x 2 blocks of 64 x 64 pixels; BWLevel 5, AdjoinDiffLevel 8"},
      {"global_below_128", Plain(127, 128, 8), Call(CallKind::kGrey), "global: page smaller than 128 x 128"},
      {"global_mode_0_shifted", Plain(200, 200, 4), Call(CallKind::kMakeBinaryImage, 0, 2),
       "histogram, shifted by 2 where the result stays within 1 to 14; BWLevel 5"},
      {"fixed_out_of_range", Plain(20, 20, 24), Call(CallKind::kMakeBinaryImage, 1, 40),
       "global: fixed threshold 8 (40 is outside 1 to 15)"},
      {"copy_before_mode_3", Plain(20, 6, 1), Call(CallKind::kMakeBinaryImage, 3), "copy: already 1-bit"},
      {"mode_3", Plain(20, 6, 8), Call(CallKind::kMakeBinaryImage, 3), "MakeBinaryImage refuses mode 3"},
      {"grey_refuses_24_bit", Plain(20, 6, 24), Call(CallKind::kGrey),
       "24-bit pages have no colour table for the grey rule"},
      {"colour_refuses_1_bit", Plain(20, 6, 1), Call(CallKind::kColour), "1-bit pages are not supported"},
      {"rows_truncated", truncated, Call(CallKind::kColour), "pixel data is shorter than the header describes"},
      {"rle_without_width", EmptyRle8(0, 10), Call(CallKind::kColour),
       "the RLE data cannot be expanded: the width is not positive"},
      {"rle_block_width_beyond_16_bits", EmptyRle8(2100000, 128), Call(CallKind::kColour),
       "a block width of 32,816 pixels does not fit the 16-bit block-width field"},
      {"rle_block_rows_beyond_16_bits", EmptyRle8(128, 2097152), Call(CallKind::kGrey),
       "32,768 block rows of 64 pixels do not fit the 16-bit block-row count"},
      {"rle_expanded_then_blocks", EmptyRle8(300, 130), Call(CallKind::kGrey),
       "adaptive: 4 x 2 blocks of 64 x 64 pixels"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = test::BuildDib(c.recipe);
    const std::string words = DescribeRoute(CallRoute(ReadDibHeader(bytes.data()), bytes.size(), c.request));
    EXPECT_NE(words.find(c.words), std::string::npos) << words;
  }
}

TEST(NumberTest, PutsThousandsApart) {
  EXPECT_EQ(Number(0), "0");
  EXPECT_EQ(Number(999), "999");
  EXPECT_EQ(Number(2096640), "2,096,640");
  EXPECT_EQ(Number(-1000), "-1,000");
}

TEST(DescribeLayoutProblemTest, GivesEachProblemItsOwnReason) {
  const LayoutProblem kAll[] = {
      LayoutProblem::kNone,
      LayoutProblem::kBlockTooSmallForHeader,
      LayoutProblem::kCoreHeader,
      LayoutProblem::kHeaderBeyondBlock,
      LayoutProblem::kNonPositiveWidth,
      LayoutProblem::kTopDown,
      LayoutProblem::kZeroHeight,
      LayoutProblem::kColorTableTooLarge,
      LayoutProblem::kColorTableBeyondBlock,
      LayoutProblem::kStrideTooLarge,
      LayoutProblem::kImageTooLarge,
      LayoutProblem::kPixelsTruncated,
  };
  std::set<std::string> reasons;
  for (LayoutProblem problem : kAll) reasons.insert(DescribeLayoutProblem(problem));
  EXPECT_EQ(reasons.size(), std::size(kAll));
  EXPECT_STREQ(DescribeLayoutProblem(LayoutProblem::kTopDown), "top-down bitmaps are not supported");
  EXPECT_STREQ(DescribeLayoutProblem(LayoutProblem::kPixelsTruncated),
               "pixel data is shorter than the header describes");
}

}  // namespace
}  // namespace tonecut
