/*
 * Checks EstimateBlockThreshold against a table of level histograms. For each case the test
 * repaints the page with a strong pattern, fills one block with the listed levels and compares the
 * estimate. The result 255 stands for a block too flat to give a threshold.
 */
#include "binarize/estimate.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "dib/dib_header.h"
#include "dib/level_image.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using EstimateTest = test::LeakCheckedTest;

// A 64 x 64 block placed away from the page edges, inside a page whose other
// pixels alternate between ink and paper: an estimate that read beyond its
// rectangle would come out determined for the flat blocks.
constexpr int32_t kPageWidth = 131;
constexpr int32_t kPageHeight = 70;
// The block covers x 65 to 128 and y 3 to 66, so pattern pixels remain on all four sides of it.
constexpr int32_t kX0 = 65, kY0 = 3;
constexpr int32_t kBlockPixels = 64 * 64;

struct EstimateCase {
  const char* name;
  std::vector<std::pair<int, int>> counts;  // level: count, 4096 in all
  int expected;
};

// A variance of 1.5 or less counts as flat. Half zeros, a quarter ones and a quarter threes have
// mean 1 and mean square 2.5, so exactly 1.5; moving one pixel from 0 to 3 tips it over. For
// levels 5 and 8, splits after 5, 6 and 7 are equally good; the last is taken and the result is 8,
// the first level above it. A plateau that starts at 0 or reaches 10 gives 10 instead.
const EstimateCase kCases[] = {
    {"all_paper", {{15, 4096}}, 255},
    {"variance_0_25", {{6, 2048}, {7, 2048}}, 255},
    {"variance_1_0", {{5, 2048}, {7, 2048}}, 255},
    {"variance_exactly_1_5_is_flat", {{0, 2048}, {1, 1024}, {3, 1024}}, 255},
    {"variance_just_above_1_5", {{0, 2047}, {1, 1024}, {3, 1025}}, 3},
    {"plateau_5_to_7_gives_its_top", {{5, 2048}, {8, 2048}}, 8},
    {"two_levels_3_9", {{3, 1024}, {9, 3072}}, 9},
    {"two_levels_1_5", {{1, 1024}, {5, 3072}}, 5},
    {"two_levels_4_10_split_9", {{4, 2048}, {10, 2048}}, 10},
    {"plateau_reaching_split_10_falls_back", {{4, 2048}, {11, 2048}}, 10},
    {"plateau_reaching_split_10_mostly_paper", {{3, 1024}, {14, 3072}}, 10},
    {"plateau_from_level_0_falls_back", {{0, 2048}, {15, 2048}}, 10},
    {"plateau_from_level_0_below_result", {{0, 1024}, {5, 3072}}, 10},
    {"higher_plateau_above_lower_one", {{2, 1024}, {6, 2048}, {9, 1024}}, 6},
    {"brightest_maximum_wins_over_larger", {{1, 1024}, {4, 1024}, {5, 1536}, {9, 512}}, 9},
    {"ink_1_to_3_paper_9_to_11", {{1, 512}, {2, 512}, {3, 512}, {9, 1024}, {10, 1024}, {11, 512}}, 9},
    {"one_stray_pixel", {{3, 4095}, {12, 1}}, 255},
};

TEST_F(EstimateTest, ThresholdFromBlockHistogram) {
  const DibHeader header = MakeDibHeader(kPageWidth, kPageHeight, 8, 0);
  LevelImage levelImage;
  ASSERT_TRUE(levelImage.Init(reinterpret_cast<const uint8_t*>(&header)));

  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (int32_t y = 0; y < kPageHeight; ++y) {
      for (int32_t x = 0; x < kPageWidth; ++x) {
        // Repainted for each case. Levels 1 and 14 in equal parts are far from flat, so stray
        // reads would change the result.
        levelImage.pixels[(y + 2) * levelImage.stride + x + 2] = (x + y) % 2 == 0 ? 1 : 14;
      }
    }
    // The block's levels in stored order; only the histogram matters.
    int placed = 0;
    // `placed` runs on across the levels, filling the block row by row: pixel 4095 lands at (128,
    // 66).
    for (const auto& [level, count] : c.counts) {
      for (int i = 0; i < count; ++i, ++placed) {
        const int32_t x = kX0 + placed % 64;
        const int32_t y = kY0 + placed / 64;
        levelImage.pixels[(y + 2) * levelImage.stride + x + 2] = static_cast<uint8_t>(level);
      }
    }
    // Catches a table entry whose counts do not add up to a full block, which would leave pattern
    // pixels inside it.
    ASSERT_EQ(placed, kBlockPixels);
    // The corners are inclusive, hence + 63 for 64 pixels; the last argument must equal the
    // rectangle's area.
    EXPECT_EQ(EstimateBlockThreshold(levelImage, kX0, kY0, kX0 + 63, kY0 + 63, kBlockPixels), c.expected);
  }
  levelImage.Release();
}

}  // namespace
}  // namespace tonecut
