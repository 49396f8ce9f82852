/*
 * Checks MakeDropoutPage, which turns a colour DIB into an 8-bit grey one by taking one channel,
 * or the largest of the three, for each pixel. Most tests describe a page as a recipe and pass it
 * through the Dropout helper, which builds the block, converts it, copies the result out and frees
 * both. The outcome tells a page that was made from one without colour, one left untouched and a
 * failure. Vector code is compared with a plain per-pixel rule while processor features are hidden
 * step by step, and they are shown again after each level.
 */
#include "cleanup/dropout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dib/dib_header.h"
#include "platform/cpu.h"
#include "platform/test_hooks.h"
#include "support/dib_builder.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using DropoutTest = test::LeakCheckedTest;

// A 40-byte header followed by 256 palette entries of 4 bytes puts the first row at byte 1064.
constexpr size_t kGreyRows = 40 + 1024;  // where the grey page's rows start

// The grey page of `recipe`'s DIB, or nothing; `outcome` says why.
std::vector<uint8_t> Dropout(const test::DibRecipe& recipe, ColourDropout dropout, DropoutOutcome* outcome) {
  // The input must be unlocked again whatever the outcome, so its lock count is read before the
  // block is freed. A null page comes back as an empty vector.
  HGLOBAL input = test::MakeDibBlock(recipe);
  HGLOBAL page = MakeDropoutPage(input, dropout, outcome);
  EXPECT_EQ(testhooks::LockCount(input), 0);
  GlobalFree(input);
  if (page == nullptr) return {};
  std::vector<uint8_t> bytes = test::ReadBlock(page);
  GlobalFree(page);
  return bytes;
}

// Makes a 24-bit page of two identical rows, one column for each colour given as 0xRRGGBB. The two
// resolutions differ so that exchanging them would be noticed. The lambda holds its own copy of
// the pixels, because the recipe outlives the parameter.
test::DibRecipe ColourPixels(std::vector<uint32_t> pixels) {
  test::DibRecipe recipe;
  recipe.width = static_cast<int32_t>(pixels.size());
  recipe.height = 2;
  recipe.bitCount = 24;
  recipe.xPelsPerMeter = 11811;
  recipe.yPelsPerMeter = 5906;
  recipe.pixel = [pixels](int32_t x, int32_t) { return pixels[static_cast<size_t>(x)]; };
  return recipe;
}

TEST_F(DropoutTest, EachChannelChoiceOnAColourPage) {
  // Red stamp, blue ruling, dark text, a grey and a light tint: 0xRRGGBB.
  const std::vector<uint32_t> pixels = {0xE02010, 0x3050D0, 0x141414, 0x808080, 0xF0E8C0};
  struct Case {
    ColourDropout dropout;
    std::vector<uint8_t> grey;
  };
  const Case kCases[] = {
      {ColourDropout::kMax, {0xE0, 0xD0, 0x14, 0x80, 0xF0}},
      {ColourDropout::kRed, {0xE0, 0x30, 0x14, 0x80, 0xF0}},
      {ColourDropout::kGreen, {0x20, 0x50, 0x14, 0x80, 0xE8}},
      {ColourDropout::kBlue, {0x10, 0xD0, 0x14, 0x80, 0xC0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.dropout));
    // Starts at a value the test does not expect, so an outcome that was never written fails.
    DropoutOutcome outcome = DropoutOutcome::kFailed;
    const std::vector<uint8_t> page = Dropout(ColourPixels(pixels), c.dropout, &outcome);
    ASSERT_EQ(outcome, DropoutOutcome::kMade);
    const DibHeader header = ReadDibHeader(page.data());
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biBitCount, 8);
    EXPECT_EQ(header.biWidth, 5);
    EXPECT_EQ(header.biHeight, 2);
    EXPECT_EQ(header.biClrUsed, 256u);
    EXPECT_EQ(header.biXPelsPerMeter, 11811);
    EXPECT_EQ(header.biYPelsPerMeter, 5906);
    // Rows are padded to a multiple of 4 bytes, so 5 pixels take 8 bytes, and two rows take 16.
    ASSERT_EQ(page.size(), kGreyRows + 2 * 8);
    // Samples the grey ramp at 0, 51 and so on up to 255, both ends included; blue, green and red
    // must all equal the index.
    for (int i = 0; i < 256; i += 51) {
      EXPECT_EQ(page[40 + 4 * i], i);
      EXPECT_EQ(page[40 + 4 * i + 1], i);
      EXPECT_EQ(page[40 + 4 * i + 2], i);
    }
    for (int32_t y = 0; y < 2; ++y) {
      const uint8_t* row = page.data() + kGreyRows + 8 * y;
      EXPECT_EQ(std::vector<uint8_t>(row, row + 5), c.grey);
      EXPECT_EQ(std::vector<uint8_t>(row + 5, row + 8), std::vector<uint8_t>(3, 0)) << "row padding";
    }
  }
}

// The palette is looked up first and the channel rule applied to the entry, so {200, 30, 30}
// becomes 200 under kMax. The palette has three entries for a depth that allows 16.
TEST_F(DropoutTest, IndexedPagesTakeTheirEntriesColours) {
  test::DibRecipe recipe;
  recipe.width = 5;
  recipe.height = 1;
  recipe.bitCount = 4;
  recipe.palette = {{0, 0, 0}, {200, 30, 30}, {255, 255, 255}};
  // Index 5 has no entry: black, as the loaders read it.
  const std::vector<uint32_t> indices = {1, 0, 2, 5, 1};
  recipe.pixel = [indices](int32_t x, int32_t) { return indices[static_cast<size_t>(x)]; };
  DropoutOutcome outcome = DropoutOutcome::kFailed;
  const std::vector<uint8_t> page = Dropout(recipe, ColourDropout::kMax, &outcome);
  ASSERT_EQ(outcome, DropoutOutcome::kMade);
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + kGreyRows, page.begin() + kGreyRows + 5),
            (std::vector<uint8_t>{200, 0, 255, 0, 200}));
}

// No page is returned in any of these cases, but the outcome says why: kGreyPage when the page was
// read and has no colour, kUntouched when it was not a page to work on.
TEST_F(DropoutTest, PagesWithoutColourAndPagesItCannotReadAreLeftAlone) {
  test::DibRecipe grey24 = ColourPixels({0x101010, 0xF0F0F0});
  test::DibRecipe grey8;
  grey8.width = 4;
  grey8.bitCount = 8;
  grey8.palette = test::GreyPalette(256);
  grey8.pixel = [](int32_t x, int32_t) { return static_cast<uint32_t>(60 * x); };
  // A colour entry that no pixel uses does not make the page a colour page.
  test::DibRecipe unusedColour = grey8;
  // The pixels use only the indices 0, 60, 120 and 180, so entry 255 is never reached. Judging by
  // the palette alone would wrongly report colour.
  unusedColour.palette[255] = {255, 0, 0};
  test::DibRecipe binary;
  binary.width = 8;
  binary.bitCount = 1;
  // One entry is red and pixels use it, yet a 1-bit page is left alone because of its depth.
  binary.palette = {{255, 0, 0}, {255, 255, 255}};
  binary.pixel = [](int32_t x, int32_t) { return static_cast<uint32_t>(x % 2); };
  test::DibRecipe truncated = ColourPixels({0xFF0000, 0x00FF00});
  // Two 24-bit pixels need 8 bytes a row, 16 for the page, and only 5 are there.
  truncated.data = std::vector<uint8_t>(5, 0);

  struct Case {
    const char* name;
    test::DibRecipe recipe;
    DropoutOutcome outcome;
  };
  const Case kCases[] = {
      {"grey_24_bit", grey24, DropoutOutcome::kGreyPage},
      {"grey_8_bit", grey8, DropoutOutcome::kGreyPage},
      {"unused_colour_entry", unusedColour, DropoutOutcome::kGreyPage},
      {"one_bit", binary, DropoutOutcome::kUntouched},
      {"rows_truncated", truncated, DropoutOutcome::kUntouched},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DropoutOutcome outcome = DropoutOutcome::kMade;
    EXPECT_TRUE(Dropout(c.recipe, ColourDropout::kMax, &outcome).empty());
    EXPECT_EQ(outcome, c.outcome);
  }
}

// The same 6 x 2 page is given once as plain rows and once as an RLE stream, and the results must
// match in every byte, header and palette included. The sizes are asserted first so that the loop
// cannot run past the shorter one.
TEST_F(DropoutTest, RlePageGivesTheGreyPageOfItsExpansion) {
  const std::vector<test::Rgb> palette = {{250, 250, 245}, {20, 20, 20}, {230, 40, 40}};
  test::DibRecipe plain;
  plain.width = 6;
  plain.height = 2;
  plain.bitCount = 8;
  plain.palette = palette;
  const std::vector<uint32_t> pixels = {0, 0, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0};
  plain.pixel = [pixels](int32_t x, int32_t y) { return pixels[static_cast<size_t>(6 * y + x)]; };
  test::DibRecipe rle = plain;
  rle.compression = kBiRle8;
  rle.data = std::vector<uint8_t>{0x02, 0x00, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00,  // row 0, end of line
                                  0x03, 0x01, 0x03, 0x00, 0x00, 0x01};             // row 1, end of bitmap
  DropoutOutcome plainOutcome = DropoutOutcome::kFailed, rleOutcome = DropoutOutcome::kFailed;
  const std::vector<uint8_t> expected = Dropout(plain, ColourDropout::kMax, &plainOutcome);
  const std::vector<uint8_t> expanded = Dropout(rle, ColourDropout::kMax, &rleOutcome);
  ASSERT_EQ(expanded.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expanded[i], expected[i]) << "byte " << i;
  EXPECT_EQ(plainOutcome, DropoutOutcome::kMade);
  EXPECT_EQ(rleOutcome, DropoutOutcome::kMade);
}

// The two failures are told apart: no memory for the new page is kFailed, while an input that
// cannot be locked is kUntouched. The input is built before a fault is set, so its own allocation
// does not use the fault up.
TEST_F(DropoutTest, AllocationAndLockFailuresLeaveNothingBehind) {
  const test::DibRecipe recipe = ColourPixels({0xFF0000, 0x000000});
  DropoutOutcome outcome = DropoutOutcome::kMade;
  HGLOBAL input = test::MakeDibBlock(recipe);
  testhooks::FailGlobalAllocation(1);
  EXPECT_EQ(MakeDropoutPage(input, ColourDropout::kMax, &outcome), nullptr);
  EXPECT_EQ(outcome, DropoutOutcome::kFailed);
  testhooks::ClearFaults();
  // The input's own lock failing: the conversion that follows reports it.
  testhooks::FailLock(1);
  EXPECT_EQ(MakeDropoutPage(input, ColourDropout::kMax, &outcome), nullptr);
  EXPECT_EQ(outcome, DropoutOutcome::kUntouched);
  testhooks::ClearFaults();
  EXPECT_EQ(testhooks::LockCount(input), 0);
  GlobalFree(input);
}

// The vector rows against the rule pixel by pixel, at every level of vector
// code this processor has: random colours on rows whose widths reach the
// 32- and 16-pixel steps and their tails, and pages whose only coloured pixel
// lies in a step or in the tail, which must still count as colour.
TEST_F(DropoutTest, VectorRowsAgreeWithThePixelRuleAtEveryCpuLevel) {
  // The plain rule that serves as reference. Anything but the three single channels takes the
  // largest of them.
  const auto channel = [](ColourDropout dropout, uint32_t rgb) {
    const uint32_t red = rgb >> 16 & 0xFF, green = rgb >> 8 & 0xFF, blue = rgb & 0xFF;
    switch (dropout) {
      case ColourDropout::kRed: return red;
      case ColourDropout::kGreen: return green;
      case ColourDropout::kBlue: return blue;
      default: return std::max({red, green, blue});
    }
  };
  uint32_t seed = 1;
  // A linear congruential generator with a fixed seed, so every run sees the same pixels. The
  // multiplication wraps at 32 bits, and the shift where it is used keeps the upper 24 as a
  // colour.
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  // The levels add up: 0 hides nothing, 1 hides AVX2, and 2 hides SSSE3 as well.
  for (int level = 0; level < 3; ++level) {
    if (level >= 1) testhooks::HideCpuFeature(CpuFeature::kAvx2);
    if (level >= 2) testhooks::HideCpuFeature(CpuFeature::kSsse3);
    // The widths lie on and beside the step sizes: 33 is one step of 32 and a tail of 1, 48 is 32
    // and 16, 49 adds one more pixel, and 100 is three steps of 32 and a tail of 4.
    for (int32_t width : {1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 100}) {
      std::vector<uint32_t> pixels(static_cast<size_t>(width));
      for (uint32_t& p : pixels) p = next() >> 8;
      for (ColourDropout dropout :
           {ColourDropout::kMax, ColourDropout::kRed, ColourDropout::kGreen, ColourDropout::kBlue}) {
        SCOPED_TRACE(::testing::Message()
                     << "cpu level " << level << ", width " << width << ", dropout " << static_cast<int>(dropout));
        DropoutOutcome outcome = DropoutOutcome::kFailed;
        const std::vector<uint8_t> page = Dropout(ColourPixels(pixels), dropout, &outcome);
        ASSERT_EQ(outcome, DropoutOutcome::kMade);
        // Only the first stored row is compared; the recipe makes both rows alike.
        for (int32_t x = 0; x < width; ++x) {
          ASSERT_EQ(page[kGreyRows + static_cast<size_t>(x)], channel(dropout, pixels[static_cast<size_t>(x)]))
              << "pixel " << x;
        }
      }
      // One coloured pixel on grey paper, in turn at every column.
      for (int32_t at = 0; at < width; ++at) {
        std::vector<uint32_t> grey(static_cast<size_t>(width), 0x808080);
        // Blue differs from the other channels by a single level, the smallest difference there
        // is, so a colour test with any tolerance would miss it and report a grey page.
        grey[static_cast<size_t>(at)] = 0x808081;
        DropoutOutcome outcome = DropoutOutcome::kFailed;
        Dropout(ColourPixels(grey), ColourDropout::kMax, &outcome);
        ASSERT_EQ(outcome, DropoutOutcome::kMade) << "cpu level " << level << ", width " << width << ", at " << at;
      }
    }
    testhooks::ShowAllCpuFeatures();
  }
}

}  // namespace
}  // namespace tonecut
