#include "dib/level_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_hooks.h"
#include "support/dib_builder.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

class LevelImageTest : public test::LeakCheckedTest {
 protected:
  void TearDown() override {
    image_.Release();
    for (HGLOBAL block : blocks_) GlobalFree(block);
    test::LeakCheckedTest::TearDown();
  }

  HGLOBAL Block(const std::vector<uint8_t>& bytes) {
    blocks_.push_back(test::MakeBlock(bytes));
    return blocks_.back();
  }

  // Sizes the image from `header` (a whole, well-formed DIB) and loads rows
  // first .. end - 1 of `source`. Levels inside the margin start as 14 ("e"
  // in Dump), so that a level the load should have written and did not shows.
  LevelImage& Load(const std::vector<uint8_t>& header, HGLOBAL source, int greyFlag, int32_t first, int32_t end) {
    image_.Release();
    image_ = LevelImage();
    EXPECT_TRUE(image_.Init(header.data()));
    for (int32_t y = 2; y < image_.rows - 2; ++y) {
      std::memset(image_.pixels + y * image_.stride + 2, 14, static_cast<size_t>(image_.stride - 4));
    }
    EXPECT_TRUE(image_.LoadRows(source, greyFlag, first, end));
    EXPECT_EQ(testhooks::LockCount(source), 0);
    return image_;
  }

  LevelImage& Load(const test::DibRecipe& recipe, int greyFlag, int32_t first, int32_t end) {
    const std::vector<uint8_t> bytes = test::BuildDib(recipe);
    return Load(bytes, Block(bytes), greyFlag, first, end);
  }

  LevelImage& LoadAll(const test::DibRecipe& recipe, int greyFlag) {
    return Load(recipe, greyFlag, 0, recipe.height);
  }

  LevelImage image_;
  std::vector<HGLOBAL> blocks_;
};

// Every level of rows [0, height) as a string of hex digits per row, margins
// included, so that a mismatch shows where it is.
std::vector<std::string> Dump(const LevelImage& image) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < image.rows; ++y) {
    std::string row;
    for (int32_t x = 0; x < image.stride; ++x) row += "0123456789abcdef"[image.pixels[y * image.stride + x] & 15];
    rows.push_back(row);
  }
  return rows;
}

// Sixteen entries whose grey value is 17 x index: both rules give level = index.
std::vector<test::Rgb> IndexPalette() {
  std::vector<test::Rgb> palette;
  for (int i = 0; i < 16; ++i) {
    const auto v = static_cast<uint8_t>(17 * i);
    palette.push_back({v, v, v});
  }
  return palette;
}

TEST_F(LevelImageTest, ColourAndGreyRulesThroughEveryPaletteDepth) {
  struct Entry {
    test::Rgb rgb;
    uint8_t colour, grey;
  };
  // clang-format off
  const Entry kEntries[] = {
      {{7, 7, 7}, 0, 0},       {{8, 8, 8}, 1, 0},          {{16, 16, 16}, 1, 1},
      {{24, 24, 24}, 1, 1},    {{25, 25, 25}, 2, 1},       {{240, 240, 240}, 14, 15},
      {{245, 245, 245}, 14, 15}, {{246, 246, 246}, 15, 15}, {{255, 255, 255}, 15, 15},
      {{255, 0, 0}, 5, 0},     // red 255: grey 85
      {{0, 0, 255}, 5, 15},    // blue 255 only
  };
  // clang-format on
  test::DibRecipe recipe;
  recipe.width = static_cast<int32_t>(std::size(kEntries));
  for (const Entry& e : kEntries) recipe.palette.push_back(e.rgb);
  recipe.pixel = [](int32_t x, int32_t) { return static_cast<uint32_t>(x); };
  for (uint16_t bitCount : {uint16_t{4}, uint16_t{8}}) {
    for (int grey : {0, 1}) {
      SCOPED_TRACE(std::to_string(bitCount) + (grey ? " bits, grey call" : " bits, colour call"));
      recipe.bitCount = bitCount;
      const LevelImage& image = LoadAll(recipe, grey);
      for (int32_t x = 0; x < recipe.width; ++x) {
        EXPECT_EQ(image.Level(x, 0), grey ? kEntries[x].grey : kEntries[x].colour) << "entry " << x;
      }
    }
  }
}

TEST_F(LevelImageTest, ColourRuleHoldsForEverySumOfThreeBytes) {
  // Pixel x has bytes summing to x, from 0 to 765; pixel 1 of row 1 is the
  // plain example 10, 20, 30.
  test::DibRecipe recipe;
  recipe.width = 766;
  recipe.height = 2;
  recipe.bitCount = 24;
  recipe.pixel = [](int32_t x, int32_t y) -> uint32_t {
    if (y == 1) return x == 1 ? 0x1E140A : 0;
    const uint32_t blue = std::min(x, 255), green = std::min(x - static_cast<int32_t>(blue), 255);
    const uint32_t red = static_cast<uint32_t>(x) - blue - green;
    return red << 16 | green << 8 | blue;
  };
  const LevelImage& image = LoadAll(recipe, 0);
  for (int32_t sum = 0; sum < 766; ++sum) ASSERT_EQ(image.Level(sum, 0), (sum / 3 + 9) / 17) << "sum " << sum;
  EXPECT_EQ(image.Level(1, 1), 1);
}

TEST_F(LevelImageTest, FourBitPixelsTakeTheHighNibbleFirst) {
  test::DibRecipe recipe;
  recipe.width = 5;  // odd: the last pixel is the high nibble of byte 2
  recipe.bitCount = 4;
  recipe.palette = IndexPalette();
  recipe.data = std::vector<uint8_t>{0xAB, 0xC5, 0xD9, 0x77};
  for (int grey : {0, 1}) {
    const LevelImage& image = LoadAll(recipe, grey);
    EXPECT_EQ(Dump(image)[2], "00abc5d00") << "grey " << grey;
  }
}

TEST_F(LevelImageTest, LoadsOnlyTheAskedRowsAndNeverTheMargin) {
  test::DibRecipe recipe;
  recipe.width = 3;
  recipe.height = 4;
  recipe.palette = IndexPalette();
  recipe.pixel = [](int32_t x, int32_t y) { return static_cast<uint32_t>(1 + x + 3 * y); };
  const std::vector<uint8_t> bytes = test::BuildDib(recipe);
  HGLOBAL source = Block(bytes);

  LevelImage& image = Load(bytes, source, 0, 1, 3);
  EXPECT_EQ(image.stride, 7);
  EXPECT_EQ(image.rows, 8);
  // clang-format off
  EXPECT_EQ(Dump(image), (std::vector<std::string>{"0000000", "0000000", "00eee00", "0045600",
                                                   "0078900", "00eee00", "0000000", "0000000"}));
  // clang-format on
  image.LoadRows(source, 0, 2, 2);  // empty range
  image.LoadRows(source, 0, 3, 1);  // reversed range
  EXPECT_EQ(Dump(image)[2], "00eee00");
  EXPECT_EQ(Dump(image)[5], "00eee00");

  ASSERT_NE(GlobalLock(source), nullptr);  // a caller's lock is left as it was
  image.LoadRows(source, 0, 0, recipe.height);
  EXPECT_EQ(testhooks::LockCount(source), 1);
  GlobalUnlock(source);
  // clang-format off
  EXPECT_EQ(Dump(image), (std::vector<std::string>{"0000000", "0000000", "0012300", "0045600",
                                                   "0078900", "00abc00", "0000000", "0000000"}));
  // clang-format on
  EXPECT_EQ(image.pixels[16], 1);  // L(0, 0)
}

// The buffer is not cleared as a whole, so the margin must be cleared even
// when the heap hands back memory that held something else.
TEST_F(LevelImageTest, MarginIsZeroOnReusedMemory) {
  test::DibRecipe recipe;
  recipe.width = 61;
  recipe.height = 37;
  const std::vector<uint8_t> bytes = test::BuildDib(recipe);
  const size_t size = size_t{61 + 4} * (37 + 4);
  void* dirty = HeapAllocate(size);
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0xFF, size);
  HeapRelease(dirty);
  LevelImage image;
  ASSERT_TRUE(image.Init(bytes.data()));
  for (int32_t y = -2; y < recipe.height + 2; ++y) {
    for (int32_t x = -2; x < recipe.width + 2; ++x) {
      if (x >= 0 && x < recipe.width && y >= 0 && y < recipe.height) continue;
      ASSERT_EQ(image.Level(x, y), 0) << "(" << x << ", " << y << ")";
    }
  }
  image.Release();
}

TEST_F(LevelImageTest, TwoThreadsOnDisjointRowsMatchOneCall) {
  test::DibRecipe recipe;
  recipe.width = 37;
  recipe.height = 50;
  recipe.palette = test::GreyPalette(256);
  recipe.pixel = [](int32_t x, int32_t y) { return static_cast<uint32_t>((x * 37 + y * 11) % 256); };
  const std::vector<uint8_t> bytes = test::BuildDib(recipe);
  HGLOBAL source = Block(bytes);
  const std::vector<std::string> oneCall = Dump(Load(bytes, source, 0, 0, recipe.height));

  LevelImage& image = Load(bytes, source, 0, 0, 0);
  std::thread first([&] { image.LoadRows(source, 0, 0, 20); });
  std::thread second([&] { image.LoadRows(source, 0, 20, recipe.height); });
  first.join();
  second.join();
  EXPECT_EQ(Dump(image), oneCall);
  EXPECT_EQ(testhooks::LockCount(source), 0);
}

TEST_F(LevelImageTest, IndicesWithoutATableEntryGetLevelZero) {
  struct Case {
    uint16_t bitCount;
    int grey;
  };
  const Case kCases[] = {{8, 0}, {8, 1}, {4, 0}, {4, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.bitCount) + " bits, grey " + std::to_string(c.grey));
    test::DibRecipe recipe;
    recipe.width = 6;
    recipe.bitCount = c.bitCount;
    recipe.palette = {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}};  // biClrUsed 3
    const uint32_t kIndices[] = {0, 2, 3, 15, 1, 255};
    recipe.pixel = [&](int32_t x, int32_t) { return kIndices[x]; };
    const LevelImage& image = LoadAll(recipe, c.grey);
    EXPECT_EQ(Dump(image)[2], "00ff00f000");  // at 4 bits 255 is stored as 15
  }
}

TEST_F(LevelImageTest, BlockShorterThanItsHeaderIsNotOverRead) {
  test::DibRecipe recipe;
  recipe.width = 4;
  recipe.height = 4;
  recipe.palette = IndexPalette();
  recipe.pixel = [](int32_t, int32_t) { return 15u; };
  const std::vector<uint8_t> full = test::BuildDib(recipe);
  const size_t rowsStart = 40 + 64;
  struct Case {
    const char* name;
    size_t keep;       // bytes of the block kept
    int32_t rowsHeld;  // rows expected to load
  };
  const Case kCases[] = {
      {"two_rows_and_part_of_a_third", rowsStart + 2 * 4 + 3, 2},
      {"ends_at_the_rows", rowsStart, 0},
      {"ends_inside_the_table", 40 + 30, 0},
      {"header_only", 40, 0},
      {"shorter_than_a_header", 20, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.keep));
    for (int grey : {0, 1}) {
      const LevelImage& image = Load(full, Block(cut), grey, 0, recipe.height);
      for (int32_t y = 0; y < recipe.height; ++y) {
        EXPECT_EQ(Dump(image)[y + 2], y < c.rowsHeld ? "00ffff00" : "00000000") << "row " << y;
      }
    }
  }
}

TEST_F(LevelImageTest, HeadersThatLieAboutTheTableAreNotOverRead) {
  // 24 bits with a colour table of 2^32 - 1 entries, and a header claiming to
  // be 4 GB long: nothing can be loaded, and nothing outside is read.
  test::DibRecipe recipe;
  recipe.width = 2;
  recipe.height = 2;
  recipe.bitCount = 24;
  recipe.pixel = [](int32_t, int32_t) { return 0xFFFFFFu; };
  const std::vector<uint8_t> good = test::BuildDib(recipe);
  std::vector<uint8_t> hugeTable = good, hugeHeader = good;
  const uint32_t all = 0xFFFFFFFFu;
  std::memcpy(hugeTable.data() + 32, &all, 4);
  std::memcpy(hugeHeader.data(), &all, 4);
  for (const auto* bytes : {&hugeTable, &hugeHeader}) {
    EXPECT_EQ(Dump(Load(good, Block(*bytes), 0, 0, 2))[2], "000000");
  }
  EXPECT_EQ(Dump(Load(good, Block(good), 0, 0, 2))[2], "00ff00");
}

TEST_F(LevelImageTest, DepthsWithoutALoaderLoadNothing) {
  test::DibRecipe recipe;
  recipe.width = 3;
  recipe.bitCount = 24;
  recipe.pixel = [](int32_t, int32_t) { return 0xFFFFFFu; };
  EXPECT_EQ(Dump(LoadAll(recipe, 1))[2], "0000000");  // a grey call on 24 bits
  recipe.bitCount = 1;
  recipe.palette = {{255, 255, 255}, {255, 255, 255}};
  recipe.pixel = [](int32_t, int32_t) { return 1u; };
  EXPECT_EQ(Dump(LoadAll(recipe, 0))[2], "0000000");
  EXPECT_EQ(Dump(LoadAll(recipe, 1))[2], "0000000");
}

}  // namespace
}  // namespace tonecut
