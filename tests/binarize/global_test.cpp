#include "binarize/global.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "binarize/binarizer.h"
#include "binarize/output_bitmap.h"
#include "dib/level_image.h"
#include "support/dib_builder.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

struct Histogram {
  std::vector<std::pair<int, uint32_t>> levels;  // (level, count); the rest are 0
  int32_t width, height;
};

int32_t Choose(const Histogram& h, int32_t fixedThreshold, int32_t thresholdOffset) {
  uint32_t counts[16] = {};
  for (const auto& [level, count] : h.levels) counts[level] = count;
  return ChooseGlobalThreshold(counts, h.width, h.height, fixedThreshold, thresholdOffset);
}

const Histogram kMostlyPaper{{{15, 90}, {2, 10}}, 10, 10};  // mean 13.7: M 12, f 2, T 12

TEST(GlobalThresholdTest, AutomaticRule) {
  struct Case {
    const char* name;
    Histogram histogram;
    int32_t expected;
  } const kCases[] = {
      {"all_15_floor_uncapped", {{{15, 100}}, 10, 10}, 18},
      {"all_0_mean_minus_1", {{{0, 100}}, 10, 10}, 3},
      {"mostly_paper", kMostlyPaper, 12},
      {"half_0_half_15", {{{0, 50}, {15, 50}}, 10, 10}, 6},
      {"floor_beats_cap", {{{11, 1}, {15, 99}}, 10, 10}, 14},
      {"cap_at_13", {{{10, 1}, {15, 99}}, 10, 10}, 13},
      {"half_12_half_15", {{{12, 50}, {15, 50}}, 10, 10}, 15},
      // 2/3 + 8/3 + 14/3 rounds to just below 8 in doubles: M 6, not 7.
      {"column_2_8_14", {{{2, 1}, {8, 1}, {14, 1}}, 1, 3}, 6},
      {"row_2_8_14", {{{2, 1}, {8, 1}, {14, 1}}, 3, 1}, 6},
      // Counts above 2^31 are unsigned.
      {"huge_counts", {{{15, 0x80000000u}, {0, 0x80000000u}}, 65536, 65536}, 6},
      // No pixels: no mean and no darkest level, and no undefined conversion.
      {"no_width", {{}, 0, 5}, 18},
      {"no_height", {{}, 5, 0}, 18},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Choose(c.histogram, 0, 0), c.expected);
  }
}

TEST(GlobalThresholdTest, OffsetAppliesOnlyWhenTheResultStaysFrom1To14) {
  struct Case {
    const char* name;
    Histogram histogram;
    int32_t offset, expected;
  } const kCases[] = {
      {"plus_2", kMostlyPaper, 2, 14},
      {"plus_3_would_reach_15", kMostlyPaper, 3, 12},
      {"minus_11", kMostlyPaper, -11, 1},
      {"minus_12_would_reach_0", kMostlyPaper, -12, 12},
      {"most_negative", kMostlyPaper, INT_MIN, 12},
      {"largest", kMostlyPaper, INT_MAX, 12},
      {"uncapped_floor_shifted", {{{15, 100}}, 10, 10}, -4, 14},
      {"uncapped_floor_minus_3_would_reach_15", {{{15, 100}}, 10, 10}, -3, 18},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Choose(c.histogram, 0, c.offset), c.expected);
  }
}

TEST(GlobalThresholdTest, FixedThresholdIgnoresHistogramAndOffset) {
  const std::pair<int32_t, int32_t> kCases[] = {
      {1, 1}, {15, 15}, {16, 8}, {-1, 8}, {INT_MIN, 8}, {INT_MAX, 8},
  };
  for (const auto& [fixed, expected] : kCases) {
    SCOPED_TRACE(fixed);
    EXPECT_EQ(Choose(kMostlyPaper, fixed, 2), expected);
    EXPECT_EQ(ChooseGlobalThreshold(nullptr, 10, 10, fixed, -5), expected);
  }
  EXPECT_EQ(Choose(kMostlyPaper, 0, 0), 12);  // 0 is no fixed threshold
}

// Whole conversions of a page through the global method, with the page made
// by the DIB fixtures and the level image and output bitmap as the driver
// makes them.
class GlobalMethodTest : public test::LeakCheckedTest {
 protected:
  void TearDown() override {
    levelImage.Release();
    for (HGLOBAL block : blocks) GlobalFree(block);
    test::LeakCheckedTest::TearDown();
  }

  // Levels equal palette indices under both the colour and the grey rule.
  static test::DibRecipe Page(int32_t width, int32_t height, std::function<uint32_t(int32_t, int32_t)> level) {
    test::DibRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.bitCount = 8;
    for (int i = 0; i < 16; ++i) {
      const auto v = static_cast<uint8_t>(17 * i);
      recipe.palette.push_back({v, v, v});
    }
    recipe.pixel = std::move(level);
    recipe.xPelsPerMeter = 3780;
    return recipe;
  }

  // Prepares the level image and the output bitmap of `recipe`; null when the
  // output bitmap could not be made.
  HGLOBAL Prepare(const test::DibRecipe& recipe) {
    const std::vector<uint8_t> bytes = test::BuildDib(recipe);
    source = test::MakeDibBlock(recipe);
    blocks.push_back(source);
    levelImage.Release();
    levelImage = LevelImage();
    EXPECT_TRUE(levelImage.Init(bytes.data()));
    HGLOBAL output = CreateOutputBitmap(levelImage.header);
    if (output != nullptr) blocks.push_back(output);
    return output;
  }

  // Ink of each row as '#' (black) and '.' (white).
  static std::vector<std::string> Ink(const std::vector<uint8_t>& dib) {
    const DibHeader header = ReadDibHeader(dib.data());
    std::vector<std::string> rows;
    for (int32_t y = 0; y < header.biHeight; ++y) {
      std::string row;
      for (int32_t x = 0; x < header.biWidth; ++x) row += test::IsWhite(dib, x, y) ? '.' : '#';
      rows.push_back(row);
    }
    return rows;
  }

  HGLOBAL source = nullptr;
  LevelImage levelImage;
  std::vector<HGLOBAL> blocks;
};

TEST_F(GlobalMethodTest, RampPageBlackensLevelsBelowTheChosenThreshold) {
  // Levels 0 to 15 along each row: mean 7.5, so the automatic threshold is 6.
  const test::DibRecipe ramp = Page(16, 3, [](int32_t x, int32_t) { return static_cast<uint32_t>(x); });
  struct Case {
    const char* name;
    int32_t fixedThreshold, thresholdOffset, bwLevel, useAdjoin, greyFlag;
    int blackPixels;
  } const kCases[] = {
      {"automatic", 0, 0, 5, 0, 0, 6},
      {"automatic_grey_call", 0, 0, 5, 0, 1, 6},
      {"offset_plus_2", 0, 2, 5, 0, 0, 8},
      {"offset_to_15_dropped", 0, 9, 5, 0, 0, 6},
      {"offset_minus_5", 0, -5, 5, 0, 0, 1},
      {"offset_to_0_dropped", 0, -6, 5, 0, 0, 6},
      {"offset_most_negative", 0, INT_MIN, 5, 0, 0, 6},
      {"fixed_15", 15, 0, 5, 0, 0, 15},
      {"fixed_16_gives_8_offset_unused", 16, 3, 5, 0, 0, 8},
      {"fixed_minus_1_gives_8", -1, 0, 5, 0, 0, 8},
      {"bias_added_by_the_pass", 0, 0, 7, 0, 0, 8},
      {"contrast_rule_passed_on", 0, 0, 5, 1, 0, 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HGLOBAL output = Prepare(ramp);
    ASSERT_NE(output, nullptr);
    Binarizer binarizer(nullptr);
    binarizer.fixedThreshold = c.fixedThreshold;
    binarizer.thresholdOffset = c.thresholdOffset;
    binarizer.useAdjoin = c.useAdjoin;
    binarizer.adjoinDiffLevel = 8;
    binarizer.bwLevel = c.bwLevel;
    EXPECT_TRUE(binarizer.BinarizeGlobal(source, levelImage, output, c.greyFlag));
    EXPECT_EQ(testhooks::LockCount(output), 0);
    EXPECT_EQ(testhooks::LockCount(source), 0);
    const std::string row = std::string(c.blackPixels, '#') + std::string(16 - c.blackPixels, '.');
    EXPECT_EQ(Ink(test::ReadBlock(output)), (std::vector<std::string>{row, row, row}));
  }
}

TEST_F(GlobalMethodTest, DarkPageIsBlackToItsLastPixelAndPaddingStaysZero) {
  // All level 0: T 3, every pixel black; width 33 has a partial last byte.
  HGLOBAL output = Prepare(Page(33, 5, [](int32_t, int32_t) { return 0u; }));
  ASSERT_NE(output, nullptr);
  Binarizer binarizer(nullptr);
  binarizer.SetMode(0, 0, 8, 5);
  EXPECT_TRUE(binarizer.BinarizeGlobal(source, levelImage, output, 0));
  const std::vector<uint8_t> dib = test::ReadBlock(output);
  ASSERT_EQ(dib.size(), 48u + 5u * 8u);
  EXPECT_EQ(std::vector<uint8_t>(dib.begin() + 48, dib.end()), std::vector<uint8_t>(5 * 8, 0));
  EXPECT_EQ(ReadDibHeader(dib.data()).biXPelsPerMeter, 3780);
}

TEST_F(GlobalMethodTest, StrokeOnPaperWithTheContrastRule) {
  // A one-pixel stroke of 10 on paper of 15: mean above 14, f 10, T 13; the
  // stroke is black by the plain rule, and the paper stays white.
  HGLOBAL output = Prepare(Page(7, 4, [](int32_t x, int32_t) { return x == 3 ? 10u : 15u; }));
  ASSERT_NE(output, nullptr);
  Binarizer binarizer(nullptr);
  binarizer.SetMode(2, 0, 8, 5);
  EXPECT_TRUE(binarizer.BinarizeGlobal(source, levelImage, output, 0));
  EXPECT_EQ(Ink(test::ReadBlock(output)), std::vector<std::string>(4, "...#..."));
}

TEST_F(GlobalMethodTest, OutputThatCannotBeLockedIsReportedAndNotWritten) {
  HGLOBAL output = Prepare(Page(16, 3, [](int32_t, int32_t) { return 0u; }));
  ASSERT_NE(output, nullptr);
  const std::vector<uint8_t> white = test::ReadBlock(output);
  Binarizer binarizer(nullptr);
  binarizer.SetMode(0, 0, 8, 5);
  testhooks::RefuseLock(output);
  EXPECT_FALSE(binarizer.BinarizeGlobal(source, levelImage, output, 0));
  testhooks::ClearFaults();
  EXPECT_EQ(testhooks::LockCount(output), 0);
  EXPECT_EQ(testhooks::LockCount(source), 0);
  EXPECT_EQ(test::ReadBlock(output), white);
}

TEST_F(GlobalMethodTest, EveryFailedLockLeavesNoLockAndFailsWithTheOutputUntouched) {
  // Fail the k-th lock of the method for each k in turn: a failed source or
  // output lock makes the method fail with the output untouched.
  bool outputLockFailed = false;
  for (long k = 1;; ++k) {
    SCOPED_TRACE(k);
    HGLOBAL output = Prepare(Page(16, 3, [](int32_t x, int32_t) { return static_cast<uint32_t>(x); }));
    ASSERT_NE(output, nullptr);
    const std::vector<uint8_t> white = test::ReadBlock(output);
    Binarizer binarizer(nullptr);
    binarizer.SetMode(0, 0, 8, 5);
    testhooks::FailLock(k);
    const bool ran = binarizer.BinarizeGlobal(source, levelImage, output, 0);
    const bool fired = testhooks::FaultFired();
    testhooks::ClearFaults();
    EXPECT_EQ(testhooks::LockCount(output), 0);
    EXPECT_EQ(testhooks::LockCount(source), 0);
    if (!ran) {
      outputLockFailed = true;
      EXPECT_EQ(test::ReadBlock(output), white);
    }
    if (!fired) {
      EXPECT_TRUE(ran);
      break;
    }
    ASSERT_LT(k, 20) << "the method keeps locking";
  }
  EXPECT_TRUE(outputLockFailed);
}

TEST_F(GlobalMethodTest, PageWithoutPixelsWritesNothing) {
  HGLOBAL output = Prepare(Page(0, 3, nullptr));
  ASSERT_NE(output, nullptr);
  Binarizer binarizer(nullptr);
  binarizer.SetMode(0, 0, 8, 5);
  EXPECT_TRUE(binarizer.BinarizeGlobal(source, levelImage, output, 0));
  EXPECT_EQ(GlobalSize(output), 48u);
}

}  // namespace
}  // namespace tonecut
