/*
 * Pins the words in which routes, numbers and layout problems are told to a user. A route test
 * builds a DIB from a recipe, reads its header, lets CallRoute decide and looks for the expected
 * words in what DescribeRoute returns, so it covers the decision as well as its wording. The other
 * two tests call their functions directly.
 */
#include "describe.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/convert_page.h"
#include "binarize/route.h"
#include "call_route.h"
#include "dib/dib_header.h"
#include "support/conversion_request.h"
#include "support/dib_builder.h"

namespace tonecut {
namespace {

using test::DibRecipe;

using test::ChessboardPage;
using test::EmptyRle8Page;
using test::Request;

// The route of each page in words: what it converts with, or why
// it refuses the page.
TEST(DescribeRouteTest, SaysWhatTheLibraryDecided) {
  DibRecipe truncated = ChessboardPage(16, 16, 8);
  // A 16 x 16 page of 8 bits needs 256 bytes of rows; ten leave it cut short while its header
  // stays valid.
  truncated.data = std::vector<uint8_t>(10, 0);
  struct Case {
    const char* name;
    DibRecipe recipe;
    ConversionRequest request;
    const char* words;  // part of DescribeRoute
  };
  // Several cases sit on a boundary. A width of 127 is one short of adaptive blocks; 300 x 130
  // holds 4 x 2 whole blocks of 64; 2,097,152 / 64 = 32,768 block rows, one more than a signed
  // 16-bit count can hold. A 1-bit page is copied even in mode 3, which is refused at 8 bits, so
  // the copy is decided first. As plain 8-bit rows, each of the two huge pages would take over 268
  // million bytes.
  const Case kCases[] = {
      {"blocks_from_128", ChessboardPage(128, 128, 8), Request(CallKind::kColour),
       "adaptive: 2 x 2 blocks of 64 x 64 pixels; BWLevel 5, AdjoinDiffLevel 8"},
      {"global_below_128", ChessboardPage(127, 128, 8), Request(CallKind::kGrey),
       "global: page smaller than 128 x 128"},
      {"global_mode_0_shifted", ChessboardPage(200, 200, 4), Request(CallKind::kMakeBinaryImage, 0, 2),
       "histogram, shifted by 2 where the result stays within 1 to 14; BWLevel 5"},
      {"fixed_out_of_range", ChessboardPage(20, 20, 24), Request(CallKind::kMakeBinaryImage, 1, 40),
       "global: fixed threshold 8 (40 is outside 1 to 15)"},
      {"copy_before_mode_3", ChessboardPage(20, 6, 1), Request(CallKind::kMakeBinaryImage, 3),
       "copy: already 1-bit"},
      {"mode_3", ChessboardPage(20, 6, 8), Request(CallKind::kMakeBinaryImage, 3),
       "MakeBinaryImage refuses mode 3"},
      {"grey_refuses_24_bit", ChessboardPage(20, 6, 24), Request(CallKind::kGrey),
       "24-bit pages have no colour table for the grey rule"},
      {"colour_refuses_1_bit", ChessboardPage(20, 6, 1), Request(CallKind::kColour),
       "1-bit pages are not supported"},
      {"rows_truncated", truncated, Request(CallKind::kColour), "pixel data is shorter than the header describes"},
      {"rle_without_width", EmptyRle8Page(0, 10), Request(CallKind::kColour),
       "the RLE data cannot be expanded: the width is not positive"},
      {"rle_block_width_beyond_16_bits", EmptyRle8Page(2100000, 128), Request(CallKind::kColour),
       "a block width of 32,816 pixels does not fit the 16-bit block-width field"},
      {"rle_block_rows_beyond_16_bits", EmptyRle8Page(128, 2097152), Request(CallKind::kGrey),
       "32,768 block rows of 64 pixels do not fit the 16-bit block-row count"},
      {"rle_expanded_then_blocks", EmptyRle8Page(300, 130), Request(CallKind::kGrey),
       "adaptive: 4 x 2 blocks of 64 x 64 pixels"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = test::BuildDib(c.recipe);
    // The header is read from a bare pointer, so the size goes to CallRoute, which needs it to
    // notice missing rows.
    const std::string words = DescribeRoute(CallRoute(ReadDibHeader(bytes.data()), bytes.size(), c.request));
    EXPECT_NE(words.find(c.words), std::string::npos) << words;
  }
}

// Covers both sides of the first comma, 999 and -1,000, and shows that a minus sign does not count
// as a digit.
TEST(NumberTest, PutsThousandsApart) {
  EXPECT_EQ(Number(0), "0");
  EXPECT_EQ(Number(999), "999");
  EXPECT_EQ(Number(2096640), "2,096,640");
  EXPECT_EQ(Number(-1000), "-1,000");
}

TEST(DescribeLayoutProblemTest, GivesEachProblemItsOwnReason) {
  // Written out by hand: a new LayoutProblem is checked only once it is added here. kNone is
  // included, so it needs words of its own too.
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
  // Holding std::string compares the text rather than the pointers; two problems with equal words
  // would collapse into one entry and make the set smaller than the list.
  std::set<std::string> reasons;
  for (LayoutProblem problem : kAll) reasons.insert(DescribeLayoutProblem(problem));
  EXPECT_EQ(reasons.size(), std::size(kAll));
  EXPECT_STREQ(DescribeLayoutProblem(LayoutProblem::kTopDown), "top-down bitmaps are not supported");
  // The rows_truncated route above expects the same words, so a change of wording must be made in
  // both places.
  EXPECT_STREQ(DescribeLayoutProblem(LayoutProblem::kPixelsTruncated),
               "pixel data is shorter than the header describes");
}

}  // namespace
}  // namespace tonecut
