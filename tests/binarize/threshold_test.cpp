#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "binarize/binarizer.h"
#include "binarize/output_bitmap.h"
#include "dib/level_image.h"
#include "support/platform_fixture.h"
#include "support/threshold_reference.h"

namespace tonecut {
namespace {

// A page of levels and its output rows, all bits set at first. One guard row
// above and below the page catches writes outside the rows.
class Page {
 public:
  // `rows` holds one string per page row, one hex digit (a level) per pixel.
  explicit Page(const std::vector<std::string>& rows)
      : width(static_cast<int32_t>(rows.at(0).size())),
        height(static_cast<int32_t>(rows.size())),
        stride(OutputStride(width)),
        out(static_cast<size_t>(stride) * (height + 2), 0xFF) {
    Init();
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) SetLevel(x, y, std::stoi(rows[y].substr(x, 1), nullptr, 16));
    }
  }
  Page(int32_t width, int32_t height)
      : width(width),
        height(height),
        stride(OutputStride(width)),
        out(static_cast<size_t>(stride) * (height + 2), 0xFF) {
    Init();
  }
  ~Page() { image.Release(); }

  void SetLevel(int32_t x, int32_t y, int level) {
    image.pixels[(y + 2) * image.stride + x + 2] = static_cast<uint8_t>(level);
  }
  uint8_t* Base() { return out.data() + stride; }
  bool Apply(const Binarizer& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t threshold) {
    return b.ApplyThreshold(image, Base(), stride, x0, y0, x1, y1, threshold);
  }
  bool ApplyAll(const Binarizer& b, int32_t threshold) { return Apply(b, 0, 0, width - 1, height - 1, threshold); }

  // Page pixels as '#' (black) and '.' (white), one string per row.
  std::vector<std::string> Ink() const {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < height; ++y) {
      std::string row;
      for (int32_t x = 0; x < width; ++x) {
        row += (out[static_cast<size_t>(y + 1) * stride + x / 8] & (0x80 >> (x % 8))) ? '.' : '#';
      }
      rows.push_back(row);
    }
    return rows;
  }

  const int32_t width, height, stride;
  LevelImage image;
  std::vector<uint8_t> out;

 private:
  void Init() {
    uint8_t bytes[40];
    WriteDibHeader(MakeDibHeader(width, height, 8, 0), bytes);
    EXPECT_TRUE(image.Init(bytes));
    // Init clears only the margin; the page's levels start at 0 here.
    if (image.pixels != nullptr) std::memset(image.pixels, 0, static_cast<size_t>(image.rows) * image.stride);
  }
};

Binarizer Settings(int32_t useAdjoin, int32_t adjoinDiffLevel, int32_t bwLevel) {
  Binarizer b(nullptr);
  b.useAdjoin = useAdjoin;
  b.adjoinDiffLevel = adjoinDiffLevel;
  b.bwLevel = bwLevel;
  return b;
}

class ThresholdTest : public test::LeakCheckedTest {};

TEST_F(ThresholdTest, BiasShiftsTheThresholdUnlessItWouldMakeItNegative) {
  // Levels 0 to 15 in one row, no contrast rule: the first T pixels are black.
  std::string ramp = "0123456789ABCDEF";
  struct Case {
    const char* name;
    int32_t bwLevel, threshold;
    int blackPixels;
  } const kCases[] = {
      {"neutral", 5, 8, 8},
      {"plus_2", 7, 8, 10},
      {"capped_at_plus_5", 30, 8, 13},
      {"minus_5", 0, 8, 3},
      {"minus_5_reaches_0", 0, 5, 0},
      {"minus_5_would_go_negative", 0, 3, 3},
      {"minus_1_reaches_0", 4, 1, 0},
      {"minus_1_would_go_negative", 4, 0, 0},
      {"16_blackens_all", 5, 16, 16},
      {"above_16", 5, 1000, 16},
      {"negative_threshold", 5, -3, 0},
      {"most_negative_bias", INT_MIN, 3, 3},
      {"most_negative_bias_large_threshold", INT_MIN, INT_MAX, 16},
      {"largest_bias_largest_threshold", INT_MAX, INT_MAX, 16},
      {"largest_bias_smallest_threshold", INT_MAX, INT_MIN, 0},
      {"largest_bias_lifts_minus_5", INT_MAX, -4, 1},
      {"negative_bias_smallest_threshold", 0, INT_MIN, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Page page({ramp});
    EXPECT_TRUE(page.ApplyAll(Settings(0, 8, c.bwLevel), c.threshold));
    EXPECT_EQ(page.Ink()[0], std::string(c.blackPixels, '#') + std::string(16 - c.blackPixels, '.'));
  }
}

TEST_F(ThresholdTest, ContrastRuleCases) {
  struct Case {
    const char* name;
    int32_t adjoinDiffLevel;
    int32_t threshold;
    std::vector<std::string> levels, ink;
  } const kCases[] = {
      // Margin 3: 13 > 9 + 3, 12 is not.
      {"brighter_by_4_left", 8, 0, {"D9999"}, {"..#.."}},
      {"brighter_by_3_left", 8, 0, {"C9999"}, {"....."}},
      {"brighter_by_4_right", 8, 0, {"9999D"}, {"..#.."}},
      {"brighter_by_4_above", 8, 0, {"D", "9", "9", "9", "9"}, {".", ".", "#", ".", "."}},
      {"brighter_by_4_below", 8, 0, {"9", "9", "9", "9", "D"}, {".", ".", "#", ".", "."}},
      // Margin 0: any brighter pixel two steps away; equal is not brighter.
      {"margin_0_brighter", 5, 0, {"A9999"}, {"..#.."}},
      {"margin_0_equal", 5, 0, {"99999"}, {"....."}},
      // A one-pixel stroke of 10 in paper of 15 is ink although T is 10.
      {"stroke_in_paper",
       8,
       10,
       {"FFFAFFF", "FFFAFFF", "FFFAFFF", "FFFAFFF", "FFFAFFF"},
       {"...#...", "...#...", "...#...", "...#...", "...#..."}},
      // Margin -1: a flat area is its own brighter neighbour.
      {"negative_margin_flat_area",
       4,
       0,
       {"77777", "77777", "77777", "77777", "77777"},
       {"#####", "#####", "#####", "#####", "#####"}},
      // At the page edge the zero margin is a neighbour: with margin -3 it
      // blackens levels below 3 only; with margin 0 it never blackens.
      {"edge_margin_minus_3", 2, 0, {"232"}, {"#.#"}},
      {"edge_margin_0_dark_page", 5, 0, {"000", "000"}, {"...", "..."}},
      {"margin_unbounded_below", INT_MIN, 0, {"FFF", "FFF"}, {"###", "###"}},
      {"margin_capped_at_5", INT_MAX, 0, {"F09", "000"}, {"..#", "..."}},
      {"margin_capped_at_5_not_6", INT_MAX, 0, {"E09", "000"}, {"...", "..."}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Page page(c.levels);
    page.ApplyAll(Settings(1, c.adjoinDiffLevel, 5), c.threshold);
    EXPECT_EQ(page.Ink(), c.ink);
  }
}

TEST_F(ThresholdTest, WithoutContrastRuleOnlyTheLevelDecides) {
  Page page({"F0F", "0F0"});
  page.ApplyAll(Settings(0, INT_MIN, 5), 1);
  EXPECT_EQ(page.Ink(), (std::vector<std::string>{".#.", "#.#"}));
}

TEST_F(ThresholdTest, WritesOnlyTheRectanglesBitsAndNeverWhitensInk) {
  Page page(20, 3);
  const Binarizer b = Settings(1, 8, 5);
  page.Apply(b, 3, 1, 12, 1, 16);
  page.Apply(b, 13, 1, 13, 1, 0);  // white by every rule: its bit stays as it is
  page.Apply(b, 0, 0, 19, 2, 0);   // over the ink of the first call, deciding white
  page.Apply(b, 5, 0, 4, 2, 16);   // empty: x0 > x1
  page.Apply(b, 0, 2, 19, 1, 16);  // empty: y0 > y1
  EXPECT_EQ(page.Ink(), (std::vector<std::string>{"....................",  //
                                                  "...##########.......",  //
                                                  "...................."}));
  // Guard rows and the padding bits after the last pixel are untouched.
  const std::vector<uint8_t> white(page.stride, 0xFF);
  EXPECT_EQ(std::vector<uint8_t>(page.out.begin(), page.out.begin() + page.stride), white);
  EXPECT_EQ(std::vector<uint8_t>(page.out.end() - page.stride, page.out.end()), white);
  EXPECT_EQ(page.out[page.stride + 2], 0xFF);
  EXPECT_EQ(page.out[2 * page.stride + 3], 0xFF);
}

TEST_F(ThresholdTest, AgreesWithThePixelByPixelRuleForAnySettings) {
  std::mt19937 random(7);
  Page reference(19, 7);
  for (int32_t y = 0; y < reference.height; ++y) {
    for (int32_t x = 0; x < reference.width; ++x) reference.SetLevel(x, y, static_cast<int>(random() % 16));
  }
  const int32_t kLevels[] = {INT_MIN, -100, 0, 2, 4, 5, 7, 8, 10, 30, INT_MAX};
  const int32_t kThresholds[] = {INT_MIN, -6, 0, 3, 5, 8, 15, 16, 20, INT_MAX};
  for (int32_t useAdjoin : {0, 1}) {
    for (int32_t adjoinDiffLevel : kLevels) {
      for (int32_t bwLevel : kLevels) {
        for (int32_t threshold : kThresholds) {
          const Binarizer b = Settings(useAdjoin, adjoinDiffLevel, bwLevel);
          const int32_t x0 = static_cast<int32_t>(random() % 19), x1 = static_cast<int32_t>(random() % 19);
          const int32_t y0 = static_cast<int32_t>(random() % 7), y1 = static_cast<int32_t>(random() % 7);
          std::vector<uint8_t> expected(reference.out.size(), 0xFF);
          for (int32_t y = y0; y <= y1; ++y) {
            for (int32_t x = x0; x <= x1; ++x) {
              if (test::ReferenceBlack(reference.image, b, x, y, threshold)) {
                expected[static_cast<size_t>(y + 1) * reference.stride + x / 8] &=
                    static_cast<uint8_t>(~(0x80 >> (x % 8)));
              }
            }
          }
          std::fill(reference.out.begin(), reference.out.end(), 0xFF);
          reference.Apply(b, x0, y0, x1, y1, threshold);
          ASSERT_EQ(reference.out, expected)
              << "useAdjoin " << useAdjoin << ", adjoinDiffLevel " << adjoinDiffLevel << ", bwLevel " << bwLevel
              << ", threshold " << threshold << ", rectangle (" << x0 << ", " << y0 << ") .. (" << x1 << ", " << y1
              << ")";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tonecut
