#include "cleanup/page_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "api/convert_page.h"
#include "binarize/binarizer.h"
#include "dib/dib_header.h"
#include "platform/test_hooks.h"
#include "support/conversion_request.h"
#include "support/dib_builder.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using PageOptionsTest = test::LeakCheckedTest;
using test::Request;

struct Converted {
  std::vector<uint8_t> dib;  // empty when no page came back
  WORD err = 0xFFFF;
  PageReport report;
};

Converted WithOptions(const test::DibRecipe& recipe, const ConversionRequest& request,
                      const PageOptions& options) {
  HGLOBAL input = test::MakeDibBlock(recipe);
  Converted converted;
  HGLOBAL output = ConvertPageWithOptions(input, request, options, nullptr, &converted.err, &converted.report);
  GlobalFree(input);
  if (output != nullptr) {
    converted.dib = test::ReadBlock(output);
    GlobalFree(output);
  }
  return converted;
}

Converted Plain(const test::DibRecipe& recipe, const ConversionRequest& request) {
  HGLOBAL input = test::MakeDibBlock(recipe);
  Converted converted;
  HGLOBAL output = ConvertPage(input, request, nullptr, &converted.err);
  GlobalFree(input);
  if (output != nullptr) {
    converted.dib = test::ReadBlock(output);
    GlobalFree(output);
  }
  return converted;
}

// Ink pixels of a converted page within columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
int64_t InkIn(const std::vector<uint8_t>& dib, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  int64_t ink = 0;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) ink += test::IsWhite(dib, x, y) ? 0 : 1;
  }
  return ink;
}

test::DibRecipe GreyRecipe(int32_t width, int32_t height, std::function<uint32_t(int32_t, int32_t)> grey) {
  test::DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = 8;
  recipe.palette = test::GreyPalette(256);
  recipe.pixel = std::move(grey);
  return recipe;
}

// Text-like strokes: short bars on a 9 x 11 pitch.
bool Stroke(int32_t x, int32_t y) { return x % 9 < 2 && y % 11 < 7; }

// Deterministic paper noise of -2 .. +2.
int32_t Noise(int32_t x, int32_t y) { return static_cast<int32_t>((x * 7919u + y * 104729u) % 5) - 2; }

TEST_F(PageOptionsTest, DefaultOptionsConvertExactlyAsConvertPage) {
  test::DibRecipe colour;
  colour.width = 200;
  colour.height = 150;
  colour.bitCount = 24;
  colour.pixel = [](int32_t x, int32_t y) -> uint32_t {
    return Stroke(x, y) ? 0x302020u : (x > 120 && y < 60 ? 0xD02020u : 0xE8E0D0u);
  };
  const test::DibRecipe grey =
      GreyRecipe(260, 140, [](int32_t x, int32_t y) { return Stroke(x, y) ? 60u : 150u + (x + y) % 90; });
  const test::DibRecipe small = GreyRecipe(50, 40, [](int32_t x, int32_t y) { return Stroke(x, y) ? 40u : 220u; });
  test::DibRecipe binary;
  binary.width = 20;
  binary.height = 3;
  binary.bitCount = 1;
  binary.palette = {{0, 0, 0}, {255, 255, 255}};
  binary.pixel = [](int32_t x, int32_t) { return static_cast<uint32_t>(x % 2); };

  const struct {
    const char* name;
    ConversionRequest request;
  } kRequests[] = {
      {"ColorToBinary", Request(CallKind::kColour)},
      {"GrayToBinary", Request(CallKind::kGrey)},
      {"mode_0_shift_1", Request(CallKind::kMakeBinaryImage, 0, 1)},
      {"mode_1_fixed_9", Request(CallKind::kMakeBinaryImage, 1, 9)},
      {"mode_2_levels_6_and_7", Request(CallKind::kMakeBinaryImage, 2, 0, 6, 7)},
      {"mode_3_refused", Request(CallKind::kMakeBinaryImage, 3)},
  };
  const struct {
    const char* name;
    test::DibRecipe recipe;
  } kPages[] = {{"colour", colour}, {"grey", grey}, {"small", small}, {"binary", binary}};
  for (const auto& page : kPages) {
    for (const auto& request : kRequests) {
      SCOPED_TRACE(std::string(page.name) + " " + request.name);
      const Converted expected = Plain(page.recipe, request.request);
      const Converted actual = WithOptions(page.recipe, request.request, PageOptions{});
      EXPECT_EQ(actual.err, expected.err);
      EXPECT_EQ(actual.dib, expected.dib) << test::FirstDifference(expected.dib, actual.dib);
      EXPECT_EQ(actual.report.warning, PageWarning::kNone);
    }
  }
}

TEST_F(PageOptionsTest, DropoutRemovesAColouredStampAndKeepsTheText) {
  // Dark text on cream paper under a red stamp over the right half.
  test::DibRecipe page;
  page.width = 256;
  page.height = 192;
  page.bitCount = 24;
  const auto stamp = [](int32_t x, int32_t y) { return x >= 128 && (x + y) % 40 < 14; };
  page.pixel = [stamp](int32_t x, int32_t y) -> uint32_t {
    if (Stroke(x, y)) return 0x202028u;
    return stamp(x, y) ? 0xD83030u : 0xF0E8D8u;
  };
  const ConversionRequest request = Request(CallKind::kColour);
  const Converted plain = Plain(page, request);
  PageOptions options;
  options.dropout = ColourDropout::kMax;
  const Converted dropped = WithOptions(page, request, options);
  ASSERT_FALSE(dropped.dib.empty());
  EXPECT_TRUE(dropped.report.droppedColour);

  int64_t stampInkPlain = 0, stampInkDropped = 0, textLost = 0;
  for (int32_t y = 0; y < page.height; ++y) {
    for (int32_t x = 0; x < page.width; ++x) {
      const bool inkPlain = !test::IsWhite(plain.dib, x, y), inkDropped = !test::IsWhite(dropped.dib, x, y);
      if (Stroke(x, y)) {
        textLost += inkDropped ? 0 : 1;
      } else if (stamp(x, y)) {
        stampInkPlain += inkPlain ? 1 : 0;
        stampInkDropped += inkDropped ? 1 : 0;
      }
    }
  }
  EXPECT_GT(stampInkPlain, 1000) << "the stamp is ink without dropout";
  EXPECT_EQ(stampInkDropped, 0);
  EXPECT_EQ(textLost, 0);

  // A grey page is not touched by dropout, whatever the channel.
  const test::DibRecipe grey =
      GreyRecipe(200, 150, [](int32_t x, int32_t y) { return Stroke(x, y) ? 50u : 170u + (x * y) % 60; });
  for (const ColourDropout channel : {ColourDropout::kMax, ColourDropout::kRed, ColourDropout::kBlue}) {
    options.dropout = channel;
    const Converted greyDropped = WithOptions(grey, request, options);
    EXPECT_FALSE(greyDropped.report.droppedColour);
    EXPECT_EQ(greyDropped.dib, Plain(grey, request).dib);
  }
}

TEST_F(PageOptionsTest, AutoTakesTheGlobalMethodOnAFaintPage) {
  // Ink of grey 150 on paper of 200: three levels apart, so that nearly every
  // block is flat and the blocks' thresholds lose the text.
  const test::DibRecipe faint =
      GreyRecipe(256, 192, [](int32_t x, int32_t y) { return Stroke(x, y) && y > 20 ? 150u : 200u; });
  const ConversionRequest request = Request(CallKind::kGrey);
  const Converted blocks = Plain(faint, request);
  EXPECT_EQ(InkIn(blocks.dib, 0, 0, 256, 192), 0) << "the block method loses this page's text";

  PageOptions options;
  options.autoMethod = true;
  const Converted automatic = WithOptions(faint, request, options);
  EXPECT_TRUE(automatic.report.autoDecided);
  EXPECT_TRUE(automatic.report.choseGlobal);
  EXPECT_EQ(automatic.report.blocks, 12);
  EXPECT_EQ(automatic.report.flatBlocks, 12);
  int64_t strokesLost = 0, paperInk = 0;
  for (int32_t y = 0; y < 192; ++y) {
    for (int32_t x = 0; x < 256; ++x) {
      const bool ink = !test::IsWhite(automatic.dib, x, y);
      if (Stroke(x, y) && y > 20) strokesLost += ink ? 0 : 1;
      if (!(Stroke(x, y) && y > 20)) paperInk += ink ? 1 : 0;
    }
  }
  EXPECT_EQ(strokesLost, 0);
  EXPECT_LT(paperInk, 256 * 192 / 4);
  // The page is thresholded exactly as the driver's global path does a page
  // too small for blocks: the computed threshold and the neighbour-contrast rule.
  {
    HGLOBAL input = test::MakeDibBlock(faint);
    Binarizer global(nullptr);
    global.SetMode(2, 0, 8, 5);
    global.useBlocks = 0;
    WORD err = 0;
    HGLOBAL output = global.Convert(input, 1, &err);
    ASSERT_NE(output, nullptr);
    const std::vector<uint8_t> expected = test::ReadBlock(output);
    EXPECT_EQ(automatic.dib, expected) << test::FirstDifference(expected, automatic.dib);
    GlobalFree(output);
    GlobalFree(input);
  }

  // Reaching the share exactly switches; a share above it does not.
  options.flatShare = 1.0;
  EXPECT_TRUE(WithOptions(faint, request, options).report.choseGlobal);
  const test::DibRecipe mostlyFaint = GreyRecipe(256, 192, [](int32_t x, int32_t y) {
    if (x < 64 && y < 64) return Stroke(x, y) ? 20u : 240u;  // one block of 12 with contrast
    return Stroke(x, y) && y > 20 ? 150u : 200u;
  });
  const Converted kept = WithOptions(mostlyFaint, request, options);
  EXPECT_FALSE(kept.report.choseGlobal);
  EXPECT_EQ(kept.report.flatBlocks, 11);
  options.flatShare = 11.0 / 12.0;
  EXPECT_TRUE(WithOptions(mostlyFaint, request, options).report.choseGlobal);
}

TEST_F(PageOptionsTest, AutoThresholdsTheFirstBlockRowWithEachBlocksOwnValue) {
  // Paper shading from grey 235 at the left to 115 at the right, with text
  // everywhere 90 below it: the blocks' thresholds fall from left to right.
  const test::DibRecipe shaded = GreyRecipe(384, 192, [](int32_t x, int32_t y) {
    const int32_t paper = 235 - x * 120 / 384 + Noise(x, y);
    return static_cast<uint32_t>(Stroke(x, y) ? paper - 90 : paper);
  });
  const ConversionRequest request = Request(CallKind::kGrey);
  const Converted blocks = Plain(shaded, request);
  PageOptions options;
  options.autoMethod = true;
  const Converted automatic = WithOptions(shaded, request, options);
  ASSERT_FALSE(automatic.report.choseGlobal);

  // The first block row's right-hand blocks take the leftmost block's value,
  // higher than their paper, and come out black; under auto they keep it white.
  EXPECT_GT(InkIn(blocks.dib, 320, 0, 384, 64), 64 * 64 * 3 / 4);
  EXPECT_LT(InkIn(automatic.dib, 320, 0, 384, 64), 64 * 64 / 3);
  // Every other block row is thresholded as the block method does it.
  for (int32_t y = 64; y < 192; ++y) {
    for (int32_t x = 0; x < 384; ++x) {
      ASSERT_EQ(test::IsWhite(automatic.dib, x, y), test::IsWhite(blocks.dib, x, y))
          << "(" << x << ", " << y << ")";
    }
  }
}

TEST_F(PageOptionsTest, SpeckRemovalTakesTheDustAndKeepsTheStrokes) {
  // Paper with dust: about one pixel in 97 is dark, mostly alone.
  const auto stroke = [](int32_t x, int32_t y) { return y >= 40 && y < 80 && x % 30 < 4; };
  const test::DibRecipe dusty = GreyRecipe(256, 128, [stroke](int32_t x, int32_t y) {
    if (stroke(x, y)) return 40u;
    return (x * 7919u + y * 104729u) % 97 == 0 ? 90u : 235u;
  });
  const ConversionRequest request = Request(CallKind::kColour);
  PageOptions options;
  const Converted specked = WithOptions(dusty, request, options);
  options.despeckle = 4;
  const Converted cleaned = WithOptions(dusty, request, options);
  const int64_t strokes = 9 * 4 * 40;
  EXPECT_GT(specked.report.inkPixels, strokes + 200);
  // Only the dust that touches a stroke stays, as part of it.
  EXPECT_LE(cleaned.report.inkPixels, strokes + 16);
  EXPECT_EQ(cleaned.report.specksRemoved, specked.report.inkPixels - cleaned.report.inkPixels);
  for (int32_t y = 40; y < 80; ++y) {
    for (int32_t x = 0; x < 256; ++x) {
      if (!stroke(x, y)) continue;
      ASSERT_FALSE(test::IsWhite(cleaned.dib, x, y)) << "(" << x << ", " << y << ")";
    }
  }

  testhooks::FailHeapAllocation(4);  // past the conversion's own two: the speck removal's
  const Converted failed = WithOptions(dusty, request, options);
  testhooks::ClearFaults();
  EXPECT_TRUE(failed.dib.empty());
  EXPECT_EQ(failed.err, 101);
}

TEST_F(PageOptionsTest, WarnsAboutPlainlyDegenerateResults) {
  const test::DibRecipe text =
      GreyRecipe(200, 150, [](int32_t x, int32_t y) { return Stroke(x, y) ? 60u : 230u; });
  const test::DibRecipe blank = GreyRecipe(200, 150, [](int32_t, int32_t) { return 230u; });
  // Paper with two ink pixels in every row, run-length encoded: its grey
  // page is made from the expanded copy.
  test::DibRecipe rle;
  rle.width = 16;
  rle.height = 4;
  rle.bitCount = 8;
  rle.compression = kBiRle8;
  rle.palette = {{240, 240, 240}, {40, 40, 40}};
  std::vector<uint8_t> stream;
  for (int row = 0; row < 4; ++row) stream.insert(stream.end(), {0x07, 0x00, 0x02, 0x01, 0x07, 0x00, 0x00, 0x00});
  stream.insert(stream.end(), {0x00, 0x01});
  rle.data = stream;
  const struct {
    const char* name;
    const test::DibRecipe& recipe;
    ConversionRequest request;
    PageWarning warning;
  } kCases[] = {
      {"text_as_usual", text, Request(CallKind::kColour), PageWarning::kNone},
      {"all_black_from_threshold_15_and_bias", text, Request(CallKind::kMakeBinaryImage, 1, 15, 8, 10),
       PageWarning::kMostlyBlack},
      {"flat_areas_darkened", blank, Request(CallKind::kColour, 2, 0, 4), PageWarning::kMostlyBlack},
      {"no_ink_from_text", text, Request(CallKind::kMakeBinaryImage, 1, 1), PageWarning::kNearlyBlank},
      {"too_little_ink_from_text", text, Request(CallKind::kMakeBinaryImage, 1, 4), PageWarning::kNearlyBlank},
      {"no_ink_from_blank_paper", blank, Request(CallKind::kMakeBinaryImage, 1, 1), PageWarning::kNone},
      {"no_ink_from_rle_text", rle, Request(CallKind::kMakeBinaryImage, 1, 1), PageWarning::kNearlyBlank},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Converted converted = WithOptions(c.recipe, c.request, PageOptions{});
    ASSERT_FALSE(converted.dib.empty());
    EXPECT_EQ(converted.report.warning, c.warning);
    EXPECT_EQ(converted.dib, Plain(c.recipe, c.request).dib) << "a warning never changes the page";
  }
  PageOptions unchecked;
  unchecked.checkResult = false;
  const Converted quiet = WithOptions(text, Request(CallKind::kMakeBinaryImage, 1, 1), unchecked);
  EXPECT_EQ(quiet.report.warning, PageWarning::kNone);
  EXPECT_FALSE(quiet.report.measured);
}

// Pages as people scan them, 300 x 200: text-like strokes (14 % of the page)
// on faint, tinted, shadowed and blank papers.
test::DibRecipe ColourRecipe(std::function<uint32_t(int32_t, int32_t)> rgb) {
  test::DibRecipe recipe;
  recipe.width = 300;
  recipe.height = 200;
  recipe.bitCount = 24;
  recipe.pixel = std::move(rgb);
  return recipe;
}

uint32_t Rgb(int32_t red, int32_t green, int32_t blue) {
  auto byte = [](int32_t v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  return byte(red) << 16 | byte(green) << 8 | byte(blue);
}

TEST_F(PageOptionsTest, CleanReadsFaintTintedAndShadowedPagesAndTheCheckNamesIt) {
  const test::DibRecipe faint = GreyRecipe(300, 200, [](int32_t x, int32_t y) {
    return static_cast<uint32_t>((Stroke(x, y) ? 195 : 222) + Noise(x, y));
  });
  const test::DibRecipe tinted = ColourRecipe([](int32_t x, int32_t y) {
    const int32_t n = Noise(x, y);
    return Stroke(x, y) ? Rgb(205 + n, 180 + n, 140 + n) : Rgb(238 + n, 214 + n, 172 + n);
  });
  // A hard shadow over the left third, the text going on under it.
  const test::DibRecipe shadow = GreyRecipe(300, 200, [](int32_t x, int32_t y) {
    const int32_t paper = x + y / 4 < 100 ? 130 : 235;
    return static_cast<uint32_t>((Stroke(x, y) ? paper - 70 : paper) + Noise(x, y));
  });
  const test::DibRecipe blank = GreyRecipe(300, 200, [](int32_t x, int32_t y) { return 245u + Noise(x, y); });
  // Yellowed paper with soft blotches 24 pixels across.
  const test::DibRecipe blotchy = ColourRecipe([](int32_t x, int32_t y) {
    const int32_t dx = x % 50 - 25, dy = y % 50 - 25;
    const int32_t blotch = dx * dx + dy * dy < 144 ? 18 - (dx * dx + dy * dy) / 8 : 0;
    const int32_t n = Noise(x, y);
    return Rgb(236 - blotch + n, 222 - blotch + n, 160 - blotch + n);
  });
  // Pages too small for blocks: a blank line crop, a blotchy corner, a
  // small piece of faint text.
  const test::DibRecipe smallBlank = GreyRecipe(1000, 40, [](int32_t x, int32_t y) { return 245u + Noise(x, y); });
  test::DibRecipe smallBlotchy = blotchy;
  smallBlotchy.width = smallBlotchy.height = 100;
  test::DibRecipe smallText = faint;
  smallText.width = smallText.height = 100;

  PageOptions plain, automatic, clean;
  automatic.dropout = ColourDropout::kMax;
  automatic.autoMethod = true;
  clean.clean = true;
  const struct {
    const char* name;
    const test::DibRecipe& recipe;
    const PageOptions& options;
    double leastInk, mostInk;  // shares of the page
    PageWarning warning;
    bool keptPaper;  // took the blocks' result, or a fixed threshold the page supports
  } kCases[] = {
      {"faint_default", faint, plain, 0.0, 0.02, PageWarning::kNearlyBlank, false},
      {"faint_clean", faint, clean, 0.12, 0.16, PageWarning::kNone, false},
      {"tinted_default", tinted, plain, 0.0, 0.02, PageWarning::kNearlyBlank, false},
      {"tinted_clean", tinted, clean, 0.12, 0.16, PageWarning::kNone, false},
      {"shadow_clean", shadow, clean, 0.12, 0.16, PageWarning::kNone, false},
      {"blank_default", blank, plain, 0.0, 0.003, PageWarning::kNone, false},
      {"blank_auto", blank, automatic, 0.0, 0.003, PageWarning::kNone, true},
      {"blank_clean", blank, clean, 0.0, 0.003, PageWarning::kNone, false},
      // Soft blotches as deep as faint ink look like text to the histogram:
      // the check warns, but the global threshold is not taken for them.
      {"blotchy_default", blotchy, plain, 0.0, 0.003, PageWarning::kNearlyBlank, false},
      {"blotchy_auto", blotchy, automatic, 0.0, 0.003, PageWarning::kNearlyBlank, true},
      // Too small for blocks, the library takes one computed threshold:
      // the automatic choice and the cleaning step take the largest fixed
      // one the histogram supports where it does not support that one. The
      // blotches' cores stay, taken for faint ink as the check takes them.
      {"small_blank_default", smallBlank, plain, 0.99, 1.0, PageWarning::kMostlyBlack, false},
      {"small_blank_auto", smallBlank, automatic, 0.0, 0.0, PageWarning::kNone, true},
      {"small_blank_clean", smallBlank, clean, 0.0, 0.0, PageWarning::kNone, true},
      {"small_blotchy_auto", smallBlotchy, automatic, 0.02, 0.08, PageWarning::kNone, true},
      {"small_blotchy_clean", smallBlotchy, clean, 0.08, 0.14, PageWarning::kNone, false},
      {"small_text_auto", smallText, automatic, 0.12, 0.16, PageWarning::kNone, true},
      {"small_text_clean", smallText, clean, 0.12, 0.16, PageWarning::kNone, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Converted converted = WithOptions(c.recipe, Request(CallKind::kColour), c.options);
    ASSERT_FALSE(converted.dib.empty());
    const double ink =
        static_cast<double>(converted.report.inkPixels) / static_cast<double>(converted.report.pixels);
    EXPECT_GE(ink, c.leastInk);
    EXPECT_LE(ink, c.mostInk);
    EXPECT_EQ(converted.report.warning, c.warning);
    EXPECT_EQ(converted.report.cleaned, c.options.clean);
    // The large pages are blank paper to the automatic choice: flat enough
    // for the global method, which would turn them black.
    EXPECT_EQ(converted.report.keptBlocksOnPaper || converted.report.thresholdBelowPaper, c.keptPaper);
  }

  // The check measures a grey page where it lies, --clean measures its grey
  // copy (before cleaning it): the same figures.
  const Converted checked = WithOptions(faint, Request(CallKind::kGrey), plain);
  const Converted cleaned = WithOptions(faint, Request(CallKind::kGrey), clean);
  ASSERT_TRUE(checked.report.measured);
  ASSERT_TRUE(cleaned.report.measured);
  EXPECT_EQ(checked.report.measure.paperLevel, cleaned.report.measure.paperLevel);
  EXPECT_EQ(checked.report.measure.median, cleaned.report.measure.median);
  EXPECT_EQ(checked.report.measure.darkLevel, cleaned.report.measure.darkLevel);
  EXPECT_EQ(checked.report.measure.counted, cleaned.report.measure.counted);
  EXPECT_EQ(checked.report.measure.darkPixels, cleaned.report.measure.darkPixels);
}

TEST_F(PageOptionsTest, CleanFailsWithTheErrorWordWhenMemoryRunsOut) {
  const test::DibRecipe faint = GreyRecipe(200, 150, [](int32_t x, int32_t y) {
    return static_cast<uint32_t>((Stroke(x, y) ? 195 : 222) + Noise(x, y));
  });
  PageOptions clean;
  clean.clean = true;
  testhooks::FailGlobalAllocation(2);  // past the input's own block: the grey page's
  Converted failed = WithOptions(faint, Request(CallKind::kGrey), clean);
  testhooks::ClearFaults();
  EXPECT_TRUE(failed.dib.empty());
  EXPECT_EQ(failed.err, 101);
  testhooks::FailHeapAllocation(1);  // the cleaning's first working array
  failed = WithOptions(faint, Request(CallKind::kGrey), clean);
  testhooks::ClearFaults();
  EXPECT_TRUE(failed.dib.empty());
  EXPECT_EQ(failed.err, 101);
}

}  // namespace
}  // namespace tonecut
