/*
 * Checks the block-wise binarization: block geometry, the split of block rows between two jobs,
 * output pixels, progress calls, and the outcome when a thread, an allocation or a lock fails.
 * Expected pixels come from ReferenceOutput, which works on one thread and calls
 * EstimateBlockThreshold and CompleteThresholdRow itself, so the comparison covers the work around
 * those two. BlocksTest::Run builds a grey source and a white output, calls BinarizeBlocks and
 * hands back the output bytes. Faults are armed just before the call under test and cleared after
 * it, since a pending one would hit a later call.
 */
#include "binarize/blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "binarize/binarizer.h"
#include "binarize/estimate.h"
#include "binarize/grid.h"
#include "dib/level_image.h"
#include "platform/test_hooks.h"
#include "progress/progress.h"
#include "support/dib_builder.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using LevelFunction = std::function<int(int32_t x, int32_t y)>;

// A mixed page: flat paper, dark strokes, a full gradient, faint strokes and
// a two-level texture, in 64-pixel regions, so that some blocks are
// undetermined and the determined ones differ.
int MixedLevel(int32_t x, int32_t y) {
  // Paper stays within 11 to 15 and changes in 23 x 31 patches, so it never lines up with the
  // 64-pixel blocks.
  const int32_t paper = 11 + (x / 23 + y / 31) % 5;
  // The factor 3 shifts the pattern from one row of regions to the next: (0, 0) takes case 0, the
  // region below it case 3. Each case yields levels from 0 to 15.
  switch ((x / 64 + 3 * (y / 64)) % 5) {
    case 0: return 13 + (x + y) % 2;
    case 1: return (x + 2 * y) % 17 < 3 ? 2 + x % 3 : paper;
    case 2: return (x + y) % 16;
    case 3: return (3 * x + y) % 13 < 2 ? 7 + y % 3 : paper;
    default: return (x * y) % 7 < 3 ? 4 : 9;
  }
}

// An 8-bit grey page whose pixel (x, y) has the given level by the grey rule.
HGLOBAL MakeGreyPage(int32_t width, int32_t height, const LevelFunction& level) {
  test::DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = 8;
  recipe.palette = test::GreyPalette(256);
  // The palette index lies in the middle of a band of 16: level 5 gives 88, within 80 to 95. The
  // reference to `level` is enough because the recipe is used up before this function returns.
  recipe.pixel = [&level](int32_t x, int32_t y) { return static_cast<uint32_t>(level(x, y) * 16 + 8); };
  return test::MakeDibBlock(recipe);
}

// A 1-bit page with all bits set. Palette entry 1 is white, so the method and the reference both
// draw black by clearing bits.
std::vector<uint8_t> WhitePage(int32_t width, int32_t height) {
  test::DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = 1;
  recipe.palette = {{0, 0, 0}, {255, 255, 255}};
  recipe.pixel = [](int32_t, int32_t) { return 1u; };
  return test::BuildDib(recipe);
}

// Only a header, with no pixels behind it: enough for LevelImage::Init to size its buffer, after
// which the reference writes the levels by hand.
DibHeader PageHeader(int32_t width, int32_t height) { return MakeDibHeader(width, height, 8, 256); }

// The defaults give a neutral threshold (bwLevel 5 is a bias of 0) and the neighbour rule with a
// margin of 8 - 5 = 3. Cases list the values in this order.
struct Settings {
  int32_t useAdjoin = 1;
  int32_t adjoinDiffLevel = 8;
  int32_t bwLevel = 5;
};

// Sets the fields directly, without SetMode, because these tests call BinarizeBlocks and not the
// driver.
void Apply(const Settings& settings, Binarizer& binarizer) {
  binarizer.useAdjoin = settings.useAdjoin;
  binarizer.adjoinDiffLevel = settings.adjoinDiffLevel;
  binarizer.bwLevel = settings.bwLevel;
}

// The method written out plainly on one thread: estimate every full block,
// complete the grid row by row, then decide every pixel from the threshold
// of the block it belongs to (the strip to the row's last block, the
// remainder rows to the last block row, block row 0 to block (0, 0)).
std::vector<uint8_t> ReferenceOutput(int32_t width, int32_t height, int32_t blockWidth, const LevelFunction& level,
                                     const Settings& settings) {
  const DibHeader header = PageHeader(width, height);
  LevelImage levels;
  EXPECT_TRUE(levels.Init(reinterpret_cast<const uint8_t*>(&header)));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // The buffer has a margin of two pixels on every side, so the page's pixel (0, 0) sits at
      // row 2, column 2. The neighbour reads below, two pixels away, rely on it.
      levels.pixels[(y + 2) * levels.stride + x + 2] = static_cast<uint8_t>(level(x, y));
    }
  }
  const int32_t rows = height / 64;
  const int32_t columns = width / blockWidth;
  // Both grids hold an extra zero row above the page's block rows, and the estimates one more
  // below, so that the first and last rows have neighbours to pass on. Block (r, c) is therefore
  // at (r + 1) * columns + c: with 3 columns, block (0, 1) is entry 4.
  std::vector<int16_t> estimates(static_cast<size_t>((rows + 2) * columns), 0);
  std::vector<int16_t> thresholds(static_cast<size_t>((rows + 1) * columns), 0);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      estimates[(r + 1) * columns + c] = EstimateBlockThreshold(
          levels, c * blockWidth, r * 64, c * blockWidth + blockWidth - 1, r * 64 + 63, blockWidth * 64);
    }
  }
  // This runs from top to bottom after all estimates exist: a row takes the finished thresholds of
  // the row above and the estimates of the row below.
  for (int32_t r = 0; r < rows; ++r) {
    const RowPosition position = r == 0 ? FirstRow : r == rows - 1 ? LastRow : MiddleRow;
    CompleteThresholdRow(&thresholds[(r + 1) * columns], &thresholds[r * columns], columns, position,
                         &estimates[(r + 1) * columns], &estimates[(r + 2) * columns], &estimates[r * columns]);
  }

  // Settings above 10 count as 10, so both values end at 5 at most. A bwLevel of 7 gives a bias of
  // 2, and an adjoinDiffLevel of 4 a margin of -1.
  const int32_t bias = std::min(settings.bwLevel, 10) - 5;
  const int32_t margin = std::min(settings.adjoinDiffLevel, 10) - 5;
  std::vector<uint8_t> expected = WhitePage(width, height);
  // Rows of a DIB are padded to 4 bytes: a width of 191 needs 6 groups of 32 bits, or 24 bytes.
  const int32_t stride = (width + 31) / 32 * 4;
  for (int32_t y = 0; y < height; ++y) {
    const int32_t r = std::min(y / 64, rows - 1);
    for (int32_t x = 0; x < width; ++x) {
      // With a width of 191 there are 2 columns; x = 190 would fall in column 2 and is held at
      // column 1.
      const int32_t c = std::min(x / blockWidth, columns - 1);
      const int32_t t = r == 0 ? thresholds[columns] : thresholds[(r + 1) * columns + c];
      // A negative bias that would take the threshold below 0 is dropped whole, not clamped: with
      // a bias of -5, 8 becomes 3 but 3 stays 3.
      const int32_t effective = (bias >= 0 || t + bias >= 0) ? t + bias : t;
      const int32_t l = levels.Level(x, y);
      bool black = l < effective;
      // A pixel that is not below the threshold still turns black when a pixel two away is lighter
      // by more than the margin. With margin 3, level 6 turns black beside a 10 but not beside a
      // 9.
      if (!black && settings.useAdjoin != 0) {
        black = levels.Level(x - 2, y) > l + margin || levels.Level(x, y - 2) > l + margin ||
                levels.Level(x + 2, y) > l + margin || levels.Level(x, y + 2) > l + margin;
      }
      // Pixel data starts at byte 48, after the 40-byte header and two palette entries of 4 bytes.
      // The leftmost pixel is the highest bit: x = 10 clears 0x20 in byte 1. Rows count in stored
      // order.
      if (black) expected[48 + y * stride + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
    }
  }
  levels.Release();
  return expected;
}

// Keeps the calls in order as text, so that one comparison checks their sequence, their number and
// the totals passed to Step.
class RecordingProgress : public ProgressSink {
 public:
  void Begin() override { calls.push_back("Begin"); }
  void Step(unsigned int total) override { calls.push_back("Step " + std::to_string(total)); }
  void End() override { calls.push_back("End"); }
  std::vector<std::string> calls;
};

// Global because neither the window procedure nor the callback has a parameter for a test's own
// data. A test must clear them before it starts.
std::vector<int> windowReports;
std::vector<int> callbackReports;

LRESULT CALLBACK RecordWindowReport(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  // Other messages to the window are left out, so the list holds percents alone.
  if (message == kProgressMessage && wParam == kProgressWParam) {
    windowReports.push_back(static_cast<int>(lParam));
  }
  return 0;
}

void TONECUT_CALL RecordCallbackReport(unsigned int percent) {
  callbackReports.push_back(static_cast<int>(percent));
}

// Each run also checks that locks are balanced and thread handles closed, whatever the calling
// test is about.
class BlocksTest : public test::LeakCheckedTest {
 protected:
  // Runs the method on a grey page as the driver would and returns the
  // output bitmap's bytes; `result` receives the method's outcome.
  std::vector<uint8_t> Run(int32_t width, int32_t height, const LevelFunction& level,
                           const Settings& settings = {}, ProgressSink* progress = nullptr,
                           bool* result = nullptr) {
    HGLOBAL source = MakeGreyPage(width, height, level);
    HGLOBAL output = test::MakeBlock(WhitePage(width, height));
    LevelImage levelImage;
    // The lock is needed only while Init reads the header. BinarizeBlocks receives the handle and
    // loads the levels itself, so the source goes in unlocked and must come back unlocked.
    const auto* sourceBytes = static_cast<const uint8_t*>(GlobalLock(source));
    EXPECT_TRUE(levelImage.Init(sourceBytes));
    GlobalUnlock(source);

    Binarizer binarizer(progress);
    Apply(settings, binarizer);
    const bool ran = binarizer.BinarizeBlocks(source, levelImage, output, 1);
    if (result != nullptr) *result = ran;
    EXPECT_EQ(testhooks::LockCount(source), 0);
    EXPECT_EQ(testhooks::LockCount(output), 0);
    EXPECT_EQ(testhooks::OpenThreadHandles(), 0u);

    // The bytes are copied out before the block is freed.
    std::vector<uint8_t> bytes = test::ReadBlock(output);
    levelImage.Release();
    GlobalFree(output);
    GlobalFree(source);
    return bytes;
  }
};

// Up to 4096 pixels the blocks are 64 wide; beyond that they widen to keep at most 64 columns. The
// widths fit a 64th of the page rounded up to a multiple of 8: 4097 gives 72, then 56 columns take
// 4032 pixels and leave a strip of 65.
TEST(BlockGeometryTest, BlockWidthAndColumns) {
  struct Case {
    int32_t width;
    int32_t blockWidth, blockColumns, strip;
  } const cases[] = {
      {128, 64, 2, 0}, {191, 64, 2, 63}, {4096, 64, 64, 0}, {4097, 72, 56, 65}, {10000, 160, 62, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const BlockGeometry geometry = ComputeBlockGeometry(c.width, 191);
    EXPECT_EQ(geometry.blockWidth, c.blockWidth);
    EXPECT_EQ(geometry.blockColumns, c.blockColumns);
    EXPECT_EQ(c.width - geometry.blockColumns * geometry.blockWidth, c.strip);
    EXPECT_EQ(geometry.blockRows, 2);
    EXPECT_EQ(geometry.blockPixels, c.blockWidth * 64);
  }
}

// The limits come from signed 16-bit block fields. A height of 2097151 makes 32767 rows of 64 and
// one pixel more makes 32768, which no longer fits. One pixel beyond a width of 2096640 would need
// blocks of 32768. Sides below 128, negative ones included, are refused as well.
TEST(BlockGeometryTest, FitsSixteenBitFields) {
  struct Case {
    int32_t width, height;
    bool fits;
  } const cases[] = {
      {128, 128, true},     {2096640, 128, true},  {2096641, 128, false},
      {128, 2097151, true}, {128, 2097152, false}, {0x7FFFFFFF, 0x7FFFFFFF, false},
      {127, 128, false},    {128, -128, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    EXPECT_EQ(BlockGeometryFits(c.width, c.height), c.fits);
  }
  // The largest page that fits still has 16-bit block fields.
  const BlockGeometry widest = ComputeBlockGeometry(2096640, 2097151);
  EXPECT_EQ(widest.blockWidth, 32760);
  EXPECT_EQ(widest.blockRows, 32767);
}

TEST(BlockGeometryTest, SplitsBlockRowsBetweenTwoJobs) {
  struct Case {
    int32_t height;
    int16_t blockRows;
    int32_t endBlockRowA, endPixelRowA;
  } const cases[] = {
      {128, 2, 1, 64},   // one block row each
      {202, 3, 1, 64},   // job B takes the odd block row and the 10 remainder rows
      {383, 5, 2, 128},  // 0-1 and 2-4, remainder 63 rows with job B
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    // Job A is both input and output: it arrives with the page's geometry and leaves with the
    // upper half of the rows. Job B starts zeroed, so its 7 columns can only have come from job A.
    BlockJob jobA{};
    jobA.height = c.height;
    jobA.blockRows = c.blockRows;
    jobA.blockHeight = kBlockHeight;
    jobA.blockColumns = 7;
    BlockJob jobB{};
    SplitBlockRows(jobA, jobB);
    EXPECT_EQ(jobA.firstBlockRow, 0);
    EXPECT_EQ(jobA.endBlockRow, c.endBlockRowA);
    EXPECT_EQ(jobA.firstPixelRow, 0);
    EXPECT_EQ(jobA.endPixelRow, c.endPixelRowA);
    EXPECT_EQ(jobB.firstBlockRow, c.endBlockRowA);
    EXPECT_EQ(jobB.endBlockRow, c.blockRows);
    EXPECT_EQ(jobB.firstPixelRow, c.endPixelRowA);
    EXPECT_EQ(jobB.endPixelRow, c.height);
    EXPECT_EQ(jobB.blockColumns, 7);
  }
}

// The sizes cover a page with no leftovers, a strip and remainder rows of 63 pixels, an odd number
// of block rows, and widened blocks. The settings {0, 8, 7} switch the neighbour rule off with a
// bias of 2; {1, 4, 0} give a margin of -1 and a bias of -5.
TEST_F(BlocksTest, MatchesSingleThreadedReference) {
  struct Case {
    const char* name;
    int32_t width, height, blockWidth;
    Settings settings;
  } const cases[] = {
      {"smallest_page", 128, 128, 64, {}},
      {"strip_and_remainder", 191, 191, 64, {}},
      {"five_block_rows", 200, 383, 64, {}},
      {"no_contrast_rule_and_bias", 300, 260, 64, {0, 8, 7}},
      {"negative_bias_and_margin", 150, 140, 64, {1, 4, 0}},
      {"wide_block_72", 4097, 200, 72, {}},
      {"wide_block_160", 10000, 130, 160, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ran = false;
    const std::vector<uint8_t> actual = Run(c.width, c.height, MixedLevel, c.settings, nullptr, &ran);
    EXPECT_TRUE(ran);
    const std::vector<uint8_t> expected = ReferenceOutput(c.width, c.height, c.blockWidth, MixedLevel, c.settings);
    EXPECT_EQ(test::FirstDifference(expected, actual), "");
  }
}

TEST_F(BlocksTest, FirstBlockRowUsesThresholdOfFirstBlock) {
  // Block row 0 estimates 6, 4, 4 and completes to 5, 4, 4; block row 1 is
  // flat paper. Level 4 turns black only with the threshold 5 of block (0, 0).
  const LevelFunction level = [](int32_t x, int32_t y) {
    if (y >= 64) return 15;
    const int32_t i = (y % 64) * 64 + x % 64;  // position within the block
    // 1024 positions are 16 full rows of the block, so levels change in horizontal bands and row
    // 40 has level 4 in blocks 1 and 2.
    if (x < 64) return i < 1024 ? 2 : i < 3072 ? 6 : 9;
    if (x < 192) return i < 1024 ? 1 : 4;
    return 4;  // the strip
  };
  // Without the neighbour rule and with a bias of 0, a pixel is black only when its level is below
  // the threshold.
  const Settings plain{0, 8, 5};
  const std::vector<uint8_t> actual = Run(200, 128, level, plain);
  // One point in block 1, one in block 2 and one in the strip. Their own threshold 4 would leave
  // level 4 white, because the comparison is strict.
  for (int32_t x : {100, 150, 195}) {
    EXPECT_FALSE(test::IsWhite(actual, x, 40)) << "level 4 at (" << x << ", 40) stays white";
  }
  EXPECT_EQ(test::FirstDifference(ReferenceOutput(200, 128, 64, level, plain), actual), "");
}

TEST_F(BlocksTest, PageWithoutDeterminedBlockUsesEight) {
  // Every block alternates levels 7 and 8: too flat for an estimate.
  const LevelFunction level = [](int32_t x, int32_t y) { return (x + y) % 2 == 0 ? 7 : 8; };
  // With a threshold of 8, level 7 is black and level 8 white. The size leaves a strip of 63
  // columns and 8 remainder rows, so the fallback is checked there too.
  const std::vector<uint8_t> actual = Run(191, 200, level, Settings{0, 8, 5});
  for (int32_t y = 0; y < 200; ++y) {
    for (int32_t x = 0; x < 191; ++x) {
      ASSERT_EQ(test::IsWhite(actual, x, y), level(x, y) == 8) << "(" << x << ", " << y << ")";
    }
  }
}

TEST_F(BlocksTest, ReportsProgressAtFourPoints) {
  RecordingProgress progress;
  Run(191, 191, MixedLevel, {}, &progress);
  // The number in each Step is the total passed to it, not a percent; WindowProgress works out the
  // percent from its own count of steps.
  const std::vector<std::string> expected = {"Begin", "Step 30", "Step 60", "Step 90", "Step 100", "End"};
  EXPECT_EQ(progress.calls, expected);
}

TEST_F(BlocksTest, ProgressSeenByWindowAndCallback) {
  windowReports.clear();
  callbackReports.clear();
  HWND window = CreateTestWindow(RecordWindowReport);
  ASSERT_NE(window, nullptr);
  WindowProgress toWindow(nullptr, window);
  Run(191, 191, MixedLevel, {}, &toWindow);
  // Begin sends the first 0. Step 1 of 30 gives a target of 3 and sends 0, 1 and 2; 2 of 60 and 3
  // of 90 give 3 again and send nothing; 4 of 100 gives 4 and sends 3. End adds the 100.
  EXPECT_EQ(windowReports, (std::vector<int>{0, 0, 1, 2, 3, 100}));
  DestroyTestWindow(window);

  WindowProgress toCallback(RecordCallbackReport, nullptr);
  Run(191, 191, MixedLevel, {}, &toCallback);
  // The same sequence without the closing 100, which End sends only to a window.
  EXPECT_EQ(callbackReports, (std::vector<int>{0, 0, 1, 2, 3}));
}

TEST_F(BlocksTest, WorkerThatCannotStartIsDoneOnCallingThread) {
  // The fault-free output comes first, as the measure for the four runs with a failed start.
  const std::vector<uint8_t> normal = Run(300, 330, MixedLevel);
  // Starts 1 and 2 are the estimation workers, 3 and 4 the thresholding ones.
  for (long k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    testhooks::FailThreadStart(k);
    bool ran = false;
    const std::vector<uint8_t> actual = Run(300, 330, MixedLevel, {}, nullptr, &ran);
    // Shows that the k-th start was really attempted; otherwise the run would pass without testing
    // anything. It must be read before ClearFaults, which resets it.
    EXPECT_TRUE(testhooks::FaultFired());
    EXPECT_TRUE(ran);
    EXPECT_EQ(test::FirstDifference(normal, actual), "");
    testhooks::ClearFaults();
  }
}

// Every early stop releases the grid and the output lock and still closes
// the progress run that it opened.
TEST_F(BlocksTest, MissingMemoryStopsBeforeAnyPhase) {
  enum Fault { kEstimates, kThresholds, kOutputLock, kSourceLock };
  struct Case {
    const char* name;
    Fault fault;
  } const cases[] = {
      {"estimates_not_allocated", kEstimates},
      {"thresholds_not_allocated", kThresholds},
      {"output_not_locked", kOutputLock},
      {"source_not_locked_for_loading", kSourceLock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HGLOBAL source = MakeGreyPage(191, 191, MixedLevel);
    const std::vector<uint8_t> white = WhitePage(191, 191);
    HGLOBAL output = test::MakeBlock(white);
    LevelImage levelImage;
    // Init allocates the level buffer before any fault is armed, so the allocations counted below
    // are those of BinarizeBlocks alone.
    ASSERT_TRUE(levelImage.Init(static_cast<const uint8_t*>(GlobalLock(source))));
    GlobalUnlock(source);
    // Levels no load wrote: 14 inside the margin, which Init cleared.
    const auto levelBytes = static_cast<size_t>(levelImage.rows) * levelImage.stride;
    std::vector<uint8_t> unloaded(levelImage.pixels, levelImage.pixels + levelBytes);
    for (int32_t y = 2; y < levelImage.rows - 2; ++y) {
      std::fill_n(unloaded.begin() + y * levelImage.stride + 2, levelImage.stride - 4, uint8_t{14});
    }
    std::copy(unloaded.begin(), unloaded.end(), levelImage.pixels);
    // Taken with the level buffer alive: the method may free only what it allocated itself.
    const size_t heapBefore = testhooks::LiveHeapAllocations();

    if (c.fault == kEstimates) testhooks::FailHeapAllocation(1);
    // Here the estimates already exist when the thresholds fail, so the method has to release the
    // first array on its way out.
    if (c.fault == kThresholds) testhooks::FailHeapAllocation(2);
    if (c.fault == kOutputLock) testhooks::FailLock(1);  // the output is locked first
    // A refusal holds for the block, whichever worker asks and however often, while FailLock would
    // stop just one call.
    if (c.fault == kSourceLock) testhooks::RefuseLock(source);
    RecordingProgress progress;
    Binarizer binarizer(&progress);
    Apply(Settings{}, binarizer);
    EXPECT_FALSE(binarizer.BinarizeBlocks(source, levelImage, output, 1));
    if (c.fault != kSourceLock) {
      EXPECT_TRUE(testhooks::FaultFired());
    }
    testhooks::ClearFaults();
    // Exactly one Begin and a final End, whether the stop came before the workers or after them.
    EXPECT_EQ(std::count(progress.calls.begin(), progress.calls.end(), "Begin"), 1);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.back(), "End");

    EXPECT_EQ(testhooks::LiveHeapAllocations(), heapBefore);
    EXPECT_EQ(testhooks::LockCount(output), 0);
    EXPECT_EQ(testhooks::LockCount(source), 0);
    EXPECT_EQ(testhooks::OpenThreadHandles(), 0u);
    // Nothing was thresholded; before the estimation phase nothing was
    // loaded either (the estimation workers clear the rows they cannot load).
    if (c.fault != kSourceLock) {
      EXPECT_EQ(std::vector<uint8_t>(levelImage.pixels, levelImage.pixels + levelBytes), unloaded);
    }
    // The output must be untouched, down to its header and palette bytes.
    EXPECT_EQ(test::ReadBlock(output), white);

    levelImage.Release();
    GlobalFree(output);
    GlobalFree(source);
  }
}

TEST_F(BlocksTest, DriverReportsFailureWhenGridCannotBeAllocated) {
  // Heap allocations of a block-adaptive conversion: the level buffer, then
  // the two grid arrays. A method that could not run must not hand back the
  // white page as a result.
  HGLOBAL source = MakeGreyPage(191, 191, MixedLevel);
  // The first allocation, the level buffer, succeeds in both rounds; the second and third are the
  // grid arrays.
  for (long k : {2L, 3L}) {
    SCOPED_TRACE(k);
    Binarizer binarizer(nullptr);
    binarizer.SetMode(2, 0, 8, 5);
    testhooks::FailHeapAllocation(k);
    // A start value that differs from the expected 1 proves that Convert wrote the error code.
    WORD err = 7;
    EXPECT_EQ(binarizer.Convert(source, 1, &err), nullptr);
    EXPECT_TRUE(testhooks::FaultFired());
    EXPECT_EQ(err, 1);
    EXPECT_EQ(testhooks::LockCount(source), 0);
    testhooks::ClearFaults();
  }
  GlobalFree(source);
}

}  // namespace
}  // namespace tonecut
