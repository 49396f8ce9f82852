/*
 * Runs one table of pages and requests through two entry points that have to agree: CallRoute,
 * which only decides from header, block size and request, and ConvertPage, which does the work.
 * Each row gives the expected route kind, refusal and error word, and a result handle must exist
 * exactly when the route is not a refusal. A second test covers a block too short to hold a
 * header. The table test uses the leak-checked fixture, so it frees both the page and any result
 * on every pass.
 */
#include "call_route.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/convert_page.h"
#include "binarize/route.h"
#include "dib/dib_header.h"
#include "support/conversion_request.h"
#include "support/dib_builder.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using test::DibRecipe;

using test::ChessboardPage;
using test::EmptyRle8Page;
using test::Request;

using CallRouteTest = test::LeakCheckedTest;

// Every route, and the conversion agrees with it: a page comes back exactly
// when the route converts or copies, and a refusal shows its error word. The
// same pages in words are in tests/pages/describe_test.cpp.
TEST_F(CallRouteTest, DecidesWhatTheConversionDoes) {
  DibRecipe truncated = ChessboardPage(16, 16, 8);
  // A 16 x 16 page at 8 bits needs 256 bytes of rows; these 10 replace them while the header still
  // claims the full size.
  truncated.data = std::vector<uint8_t>(10, 0);
  struct Case {
    const char* name;
    DibRecipe recipe;
    ConversionRequest request;
    RouteKind kind;
    Refusal refusal;
    WORD errorWord;
  };
  // Several rows sit at a limit or test which rule comes first: 128 x 128 goes to blocks while 127
  // x 128 stays global, and a 1-bit page with mode 3 is copied although an 8-bit page with the
  // same mode is refused.
  const Case kCases[] = {
      {"blocks_from_128", ChessboardPage(128, 128, 8), Request(CallKind::kColour), RouteKind::kBlocks,
       Refusal::kNone, 0},
      {"global_below_128", ChessboardPage(127, 128, 8), Request(CallKind::kGrey), RouteKind::kGlobal,
       Refusal::kNone, 0},
      {"global_mode_0_shifted", ChessboardPage(200, 200, 4), Request(CallKind::kMakeBinaryImage, 0, 2),
       RouteKind::kGlobal, Refusal::kNone, 0},
      {"fixed_out_of_range", ChessboardPage(20, 20, 24), Request(CallKind::kMakeBinaryImage, 1, 40),
       RouteKind::kGlobal, Refusal::kNone, 0},
      {"copy_before_mode_3", ChessboardPage(20, 6, 1), Request(CallKind::kMakeBinaryImage, 3), RouteKind::kCopy,
       Refusal::kNone, 0},
      {"mode_3", ChessboardPage(20, 6, 8), Request(CallKind::kMakeBinaryImage, 3), RouteKind::kRefuse,
       Refusal::kModeRefused, 101},
      {"grey_refuses_24_bit", ChessboardPage(20, 6, 24), Request(CallKind::kGrey), RouteKind::kRefuse,
       Refusal::kDepth, 0},
      {"colour_refuses_1_bit", ChessboardPage(20, 6, 1), Request(CallKind::kColour), RouteKind::kRefuse,
       Refusal::kDepth, 0},
      {"rows_truncated", truncated, Request(CallKind::kColour), RouteKind::kRefuse, Refusal::kLayout, 0},
      {"rle_without_width", EmptyRle8Page(0, 10), Request(CallKind::kColour), RouteKind::kRefuse,
       Refusal::kCannotExpand, 101},
      {"rle_block_width_beyond_16_bits", EmptyRle8Page(2100000, 128), Request(CallKind::kColour),
       RouteKind::kRefuse, Refusal::kBlockWidth, 0},
      {"rle_block_rows_beyond_16_bits", EmptyRle8Page(128, 2097152), Request(CallKind::kGrey), RouteKind::kRefuse,
       Refusal::kBlockRows, 0},
      {"rle_expanded_then_blocks", EmptyRle8Page(300, 130), Request(CallKind::kGrey), RouteKind::kBlocks,
       Refusal::kNone, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = test::BuildDib(c.recipe);
    const Route route = CallRoute(ReadDibHeader(bytes.data()), bytes.size(), c.request);
    EXPECT_EQ(route.kind, c.kind);
    EXPECT_EQ(route.refusal, c.refusal);

    HGLOBAL dib = test::MakeBlock(bytes);
    // No row expects 7, so an error word that the call leaves unwritten fails the comparison,
    // including in the rows that expect 0.
    WORD err = 7;
    HGLOBAL result = ConvertPage(dib, c.request, nullptr, &err);
    EXPECT_EQ(result != nullptr, c.kind != RouteKind::kRefuse);
    EXPECT_EQ(err, c.errorWord);
    if (result != nullptr) GlobalFree(result);
    GlobalFree(dib);
  }
}

// A block shorter than a header is refused without its bytes being read.
TEST(CallRouteShortBlockTest, RefusesWithoutReadingTheHeader) {
  DibHeader garbage;
  std::memset(&garbage, 0xA5, sizeof garbage);
  // The size is one byte short of a header, the largest value that must still be refused. Every
  // header field holds 0xA5 bytes, so the layout problem has to come from the size alone.
  const Route route = CallRoute(garbage, kDibHeaderSize - 1, Request(CallKind::kMakeBinaryImage));
  EXPECT_EQ(route.kind, RouteKind::kRefuse);
  EXPECT_EQ(route.layoutProblem, LayoutProblem::kBlockTooSmallForHeader);
}

}  // namespace
}  // namespace tonecut
