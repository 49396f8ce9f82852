// The vector paths of the loaders, the level count and the thresholding pass
// against plain per-pixel statements of the same rules, on random pages wide
// enough to reach every part of each path: scalar heads and tails, whole
// vectors, and the points where byte counters are summed.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "binarize/binarizer.h"
#include "binarize/output_bitmap.h"
#include "dib/dib_header.h"
#include "dib/level_image.h"
#include "support/dib_builder.h"
#include "platform/cpu.h"
#include "platform/test_hooks.h"
#include "support/platform_fixture.h"
#include "support/threshold_reference.h"

namespace tonecut {
namespace {

// Every test runs once with each set of vector paths this processor offers
// hidden or not: all of them, all but AVX2, and neither AVX2 nor SSSE3 (the
// baseline and plain paths).
enum class CpuLevel { kAll, kNoAvx2, kBaseline };

class FastPathTest : public test::LeakCheckedTest, public ::testing::WithParamInterface<CpuLevel> {
 protected:
  void SetUp() override {
    test::LeakCheckedTest::SetUp();
    if (GetParam() != CpuLevel::kAll) testhooks::HideCpuFeature(CpuFeature::kAvx2);
    if (GetParam() == CpuLevel::kBaseline) testhooks::HideCpuFeature(CpuFeature::kSsse3);
  }
  void TearDown() override {
    testhooks::ShowAllCpuFeatures();
    test::LeakCheckedTest::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(CpuLevels, FastPathTest,
                         ::testing::Values(CpuLevel::kAll, CpuLevel::kNoAvx2, CpuLevel::kBaseline),
                         [](const ::testing::TestParamInfo<CpuLevel>& info) {
                           switch (info.param) {
                             case CpuLevel::kAll: return "AllFeatures";
                             case CpuLevel::kNoAvx2: return "NoAvx2";
                             default: return "Baseline";
                           }
                         });

// A level image of random levels, without a source.
class RandomLevels {
 public:
  RandomLevels(int32_t width, int32_t height, std::mt19937& random) {
    uint8_t bytes[40];
    WriteDibHeader(MakeDibHeader(width, height, 8, 0), bytes);
    EXPECT_TRUE(image.Init(bytes));
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        // Mostly paper with some ink, so that every rule sees both answers.
        const unsigned r = random() % 8;
        image.pixels[(y + 2) * image.stride + x + 2] =
            static_cast<uint8_t>(r < 5 ? 12 + random() % 4 : random() % 16);
      }
    }
  }
  ~RandomLevels() { image.Release(); }
  RandomLevels(const RandomLevels&) = delete;
  RandomLevels& operator=(const RandomLevels&) = delete;

  LevelImage image;
};

struct Rectangle {
  int32_t x0, y0, x1, y1;
};

void ExpectCountsOneByOne(const LevelImage& image, const std::vector<Rectangle>& rectangles) {
  for (const Rectangle& r : rectangles) {
    uint32_t expected[16] = {};
    for (int32_t y = r.y0; y <= r.y1; ++y) {
      for (int32_t x = r.x0; x <= r.x1; ++x) ++expected[image.Level(x, y)];
    }
    uint32_t counts[16];
    image.CountLevels(r.x0, r.y0, r.x1, r.y1, counts);
    ASSERT_EQ(std::vector<uint32_t>(counts, counts + 16), std::vector<uint32_t>(expected, expected + 16))
        << "rectangle (" << r.x0 << ", " << r.y0 << ") .. (" << r.x1 << ", " << r.y1 << ")";
  }
}

TEST_P(FastPathTest, CountLevelsAgreesWithCountingOneByOne) {
  std::mt19937 random(11);
  // 4200 columns reach the slicing at 255 sixteens; 70 rows of a 64-wide
  // block reach the sum taken every 63 rows and the four-bit counters taken
  // every 15 rows.
  RandomLevels page(4200, 70, random);
  std::vector<Rectangle> rectangles = {{0, 0, 4199, 69}, {0, 0, 63, 63}, {3, 1, 66, 69}, {5, 5, 4, 9}};
  // Widths around the 16-pixel steps, from starts on and off them.
  for (int32_t width : {1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 80, 127, 4100}) {
    for (int32_t x0 : {0, 1, 7, 16, 29}) {
      rectangles.push_back({x0, 2, x0 + width - 1, 2 + width % 67});
    }
  }
  for (int i = 0; i < 200; ++i) {
    const auto x0 = static_cast<int32_t>(random() % 4200), x1 = static_cast<int32_t>(random() % 4200);
    const auto y0 = static_cast<int32_t>(random() % 70), y1 = static_cast<int32_t>(random() % 70);
    rectangles.push_back({std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)});
  }
  ExpectCountsOneByOne(page.image, rectangles);
}

// Plain paper and solid ink: one level in every pixel of a lane, so each
// counter of the fast path fills up as fast as it can, past 15 and past 255.
TEST_P(FastPathTest, CountLevelsAgreesOnSolidAreas) {
  std::mt19937 random(13);
  RandomLevels page(200, 600, random);
  for (int32_t y = 0; y < 600; ++y) {
    for (int32_t x = 0; x < 200; ++x) {
      // Level 15 on the left, level 0 in the middle, stripes of every level
      // one column wide on the right, random levels in rows 500 and on.
      uint8_t& level = page.image.pixels[(y + 2) * page.image.stride + x + 2];
      if (y < 500) level = static_cast<uint8_t>(x < 80 ? 15 : x < 120 ? 0 : x % 16);
    }
  }
  std::vector<Rectangle> rectangles = {{0, 0, 199, 599},   {0, 0, 79, 499},     {3, 0, 66, 298}, {80, 1, 119, 256},
                                       {120, 0, 199, 599}, {121, 14, 184, 526}, {0, 15, 199, 16}};
  for (int i = 0; i < 40; ++i) {
    const auto x0 = static_cast<int32_t>(random() % 200), x1 = static_cast<int32_t>(random() % 200);
    const auto y0 = static_cast<int32_t>(random() % 600), y1 = static_cast<int32_t>(random() % 600);
    rectangles.push_back({std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)});
  }
  ExpectCountsOneByOne(page.image, rectangles);
}

TEST_P(FastPathTest, ColourRowsAgreeWithTheColourRuleForEverySum) {
  std::mt19937 random(5);
  // Widths around the 16- and 32-pixel steps, and one long row; random bytes
  // give sums across the whole range 0 .. 765, and rows of equal bytes every
  // sum of the form 3v exactly.
  for (int32_t width : {1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 95, 97, 100, 256}) {
    SCOPED_TRACE(width);
    const int32_t height = 8;
    test::DibRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.bitCount = 24;
    std::vector<uint32_t> colours(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < colours.size(); ++i) {
      const auto v = static_cast<uint32_t>(i % 256);
      colours[i] = i / static_cast<size_t>(width) == 0 ? (v << 16 | v << 8 | v) : (random() & 0xFFFFFFu);
    }
    recipe.pixel = [&](int32_t x, int32_t y) { return colours[static_cast<size_t>(y) * width + x]; };
    HGLOBAL block = test::MakeDibBlock(recipe);
    ASSERT_NE(block, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    LevelImage image;
    ASSERT_TRUE(image.Init(bytes));
    GlobalUnlock(block);
    image.LoadRows(block, 0, 0, height);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t c = colours[static_cast<size_t>(y) * width + x];
        const uint32_t sum = (c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF);
        const int expected = static_cast<int>((sum / 3 + 9) / 17);
        ASSERT_EQ(image.Level(x, y), expected) << "(" << x << ", " << y << "), sum " << sum;
      }
    }
    image.Release();
    GlobalFree(block);
  }
}

// Palettes that send the indexed loaders down each of their paths: random
// entries (every index its own level), a grey ramp (under the grey rule the
// level follows the index's high four bits), and a ramp with one entry off
// the ramp, which must not be taken for one.
std::vector<test::Rgb> RandomPalette(int count, std::mt19937& random) {
  std::vector<test::Rgb> palette;
  for (int i = 0; i < count; ++i) {
    palette.push_back(
        {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())});
  }
  return palette;
}

TEST_P(FastPathTest, IndexedRowsAgreeWithBothRulesOnEveryPalette) {
  std::mt19937 random(7);
  std::vector<test::Rgb> nearRamp = test::GreyPalette(256);
  nearRamp[77] = {200, 200, 200};
  struct PaletteCase {
    const char* name;
    uint16_t bitCount;
    std::vector<test::Rgb> palette;
  };
  // clang-format off
  const PaletteCase kPalettes[] = {
      {"random 16", 4, RandomPalette(16, random)},
      {"grey ramp 16", 4, test::GreyPalette(16)},
      {"random 256", 8, RandomPalette(256, random)},
      {"grey ramp 256", 8, test::GreyPalette(256)},
      {"ramp with one entry off", 8, nearRamp},
      {"12 entries of 256", 8, RandomPalette(12, random)},
  };
  // clang-format on
  // Widths around the 16-, 32- and 64-pixel steps of the vector paths.
  for (const PaletteCase& c : kPalettes) {
    for (int32_t width : {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 95, 100, 127, 128, 129, 257}) {
      for (int greyFlag : {0, 1}) {
        SCOPED_TRACE(testing::Message() << c.name << ", width " << width << ", greyFlag " << greyFlag);
        const int32_t height = 6;
        const uint32_t indices = c.bitCount == 4 ? 16 : 256;
        std::vector<uint32_t> values(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < values.size(); ++i) {
          // Row 0 runs through every index in order; the rest are random.
          values[i] = i < static_cast<size_t>(width) ? static_cast<uint32_t>(i % indices)
                                                     : static_cast<uint32_t>(random() % indices);
        }
        test::DibRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.bitCount = c.bitCount;
        recipe.palette = c.palette;
        recipe.pixel = [&](int32_t x, int32_t y) { return values[static_cast<size_t>(y) * width + x]; };
        HGLOBAL block = test::MakeDibBlock(recipe);
        ASSERT_NE(block, nullptr);
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
        LevelImage image;
        ASSERT_TRUE(image.Init(bytes));
        GlobalUnlock(block);
        image.LoadRows(block, greyFlag, 0, height);
        for (int32_t y = 0; y < height; ++y) {
          for (int32_t x = 0; x < width; ++x) {
            const uint32_t index = values[static_cast<size_t>(y) * width + x];
            int expected = 0;  // an index without an entry
            if (index < c.palette.size()) {
              const test::Rgb& e = c.palette[index];
              expected = greyFlag != 0 ? e.blue / 16 : ((e.red + e.green + e.blue) / 3 + 9) / 17;
            }
            ASSERT_EQ(image.Level(x, y), expected) << "(" << x << ", " << y << "), index " << index;
          }
        }
        for (int32_t x = -2; x < width + 2; ++x) {
          ASSERT_EQ(image.Level(x, -1), 0);
          ASSERT_EQ(image.Level(x, height), 0);
        }
        for (int32_t y = 0; y < height; ++y) {
          ASSERT_EQ(image.Level(-1, y), 0);
          ASSERT_EQ(image.Level(width, y), 0) << "row " << y;
        }
        image.Release();
        GlobalFree(block);
      }
    }
  }
}

TEST_P(FastPathTest, ThresholdAgreesWithThePixelRuleOnWideRectangles) {
  std::mt19937 random(3);
  const int32_t width = 203, height = 9;
  RandomLevels page(width, height, random);
  const int32_t stride = OutputStride(width);
  const int32_t kLevels[] = {INT_MIN, 0, 4, 5, 8, 10, 30};
  const int32_t kThresholds[] = {-3, 0, 4, 8, 10, 16};
  for (int32_t useAdjoin : {0, 1}) {
    for (int32_t adjoinDiffLevel : kLevels) {
      for (int32_t bwLevel : kLevels) {
        for (int32_t threshold : kThresholds) {
          Binarizer b(nullptr);
          b.SetMode(2, 0, adjoinDiffLevel, bwLevel);
          b.useAdjoin = useAdjoin;
          // Rectangles that start anywhere, not only on a byte.
          const auto x0 = static_cast<int32_t>(random() % 60);
          const auto x1 = x0 + static_cast<int32_t>(random() % (width - x0));
          const auto y0 = static_cast<int32_t>(random() % height);
          const auto y1 = y0 + static_cast<int32_t>(random() % (height - y0));
          std::vector<uint8_t> expected(static_cast<size_t>(stride) * height, 0xFF);
          for (int32_t y = y0; y <= y1; ++y) {
            for (int32_t x = x0; x <= x1; ++x) {
              if (test::ReferenceBlack(page.image, b, x, y, threshold)) {
                expected[static_cast<size_t>(y) * stride + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
              }
            }
          }
          std::vector<uint8_t> out(expected.size(), 0xFF);
          b.ApplyThreshold(page.image, out.data(), stride, x0, y0, x1, y1, threshold);
          ASSERT_EQ(out, expected) << "useAdjoin " << useAdjoin << ", adjoinDiffLevel " << adjoinDiffLevel
                                   << ", bwLevel " << bwLevel << ", threshold " << threshold << ", rectangle ("
                                   << x0 << ", " << y0 << ") .. (" << x1 << ", " << y1 << ")";
        }
      }
    }
  }
}

// Whole rows stored outright, each column with its own threshold: every byte
// of every row must be what a white row thresholded pixel by pixel holds,
// the padding after the last pixel included, whatever the rows held before.
TEST_P(FastPathTest, StoredRowsAgreeWithThePixelRuleWithAThresholdPerColumn) {
  std::mt19937 random(5);
  const int32_t kLevels[] = {INT_MIN, 4, 5, 8, 30};
  // Widths around the 32- and 16-pixel steps and the byte and word ends.
  for (int32_t width : {1, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 95, 200}) {
    const int32_t height = 6;
    RandomLevels page(width, height, random);
    const int32_t stride = OutputStride(width);
    for (int32_t useAdjoin : {0, 1}) {
      for (int32_t adjoinDiffLevel : kLevels) {
        for (int32_t bwLevel : kLevels) {
          Binarizer b(nullptr);
          b.SetMode(2, 0, adjoinDiffLevel, bwLevel);
          b.useAdjoin = useAdjoin;
          std::vector<int32_t> thresholds(static_cast<size_t>(width));
          std::vector<uint8_t> limits(static_cast<size_t>(width));
          for (int32_t x = 0; x < width; ++x) {
            thresholds[x] = static_cast<int32_t>(random() % 20) - 2;
            limits[x] = static_cast<uint8_t>(b.PlainLimit(thresholds[x]));
          }
          std::vector<uint8_t> expected(static_cast<size_t>(stride) * height, 0);
          for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
              if (!test::ReferenceBlack(page.image, b, x, y, thresholds[x])) {
                expected[static_cast<size_t>(y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
              }
            }
          }
          std::vector<uint8_t> out(expected.size(), 0xA5);  // what the heap held
          b.StoreThresholdRows(page.image, out.data(), stride, 0, height - 1, limits.data(), 0);
          ASSERT_EQ(out, expected) << "width " << width << ", useAdjoin " << useAdjoin << ", adjoinDiffLevel "
                                   << adjoinDiffLevel << ", bwLevel " << bwLevel;
          // One limit for every column gives the rows that one threshold gives.
          const int32_t threshold = thresholds[0];
          std::vector<uint8_t> uniform(expected.size(), 0xA5);
          b.StoreThresholdRows(page.image, uniform.data(), stride, 0, height - 1, nullptr,
                               b.PlainLimit(threshold));
          std::vector<uint8_t> white(expected.size(), 0);
          for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
              white[static_cast<size_t>(y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
          }
          b.ApplyThreshold(page.image, white.data(), stride, 0, 0, width - 1, height - 1, threshold);
          ASSERT_EQ(uniform, white) << "width " << width << ", threshold " << threshold;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tonecut
