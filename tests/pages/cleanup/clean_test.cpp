/*
 * Checks the grey page cleaning against a slow reference that repeats its steps over whole arrays,
 * then checks what the cleaning achieves on typical pages. Generated pages go through the
 * reference and through CleanGreyPage, and both pixels and measurements must match exactly, with
 * AVX2 and without it, into a separate page and in place. Further tests bound the gain and the
 * brightness of paper and ink, fail heap allocations in turn, and try the nearly-blank rule on
 * hand-made measurements. Hidden processor features and injected faults are shared test state, so
 * the tests reset them after use.
 */
#include "cleanup/clean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using CleanTest = test::LeakCheckedTest;

// A page without row padding, so pixel (x, y) is at y * width + x. At does no bounds check;
// callers clamp their coordinates first.
struct Grey {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // rows `width` apart
  int At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Calls `value` once per pixel and clamps the answer to 0 .. 255, so a base level plus noise
// saturates at the ends and does not wrap round in the byte.
Grey MakeGrey(int32_t width, int32_t height, const std::function<int(int32_t, int32_t)>& value) {
  Grey grey{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      grey.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(value(x, y), 0, 255));
    }
  }
  return grey;
}

// Deterministic noise of -spread .. +spread.
int Noise(int32_t x, int32_t y, int spread) {
  // The products are taken unsigned, where overflow wraps by definition. With spread 2 the
  // remainder is 0 .. 4, and subtracting 2 gives -2 .. 2.
  const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
  return static_cast<int>((h ^ (h >> 13)) % static_cast<uint32_t>(2 * spread + 1)) - spread;
}

// Text-like strokes: bars 2 pixels wide on a 9 x 11 pitch, about 13 % of the page.
bool Stroke(int32_t x, int32_t y) { return x % 9 < 2 && y % 11 < 7; }

// The steps written out plainly, each over whole arrays with windows
// clipped at the edges, as the slow reference for the page's own code.
struct Reference {
  std::vector<uint8_t> out;
  CleanMeasure measure;
  double gain = 1.0;
};

// Works in this order: smooth the page, average it into 4 x 4 cells, estimate the paper level per
// cell, divide each original pixel by the paper interpolated at its place, then read quantiles
// from the histogram of the results and stretch what lies below the median. The smoothed pixels
// feed only the paper estimate; the division uses the page as given, so strokes keep their
// sharpness.
Reference Clean(const Grey& g) {
  const int32_t w = g.width, h = g.height;
  auto clampTo = [](int32_t v, int32_t last) { return std::clamp(v, 0, last); };
  std::vector<int> smooth(static_cast<size_t>(w) * h);
  const int kernel[3] = {1, 2, 1};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          sum += kernel[dy + 1] * kernel[dx + 1] * g.At(clampTo(x + dx, w - 1), clampTo(y + dy, h - 1));
        }
      }
      // The nine weights add up to 16, so adding 8 before the shift rounds to the nearest level.
      // Beyond an edge the border pixel is repeated, which keeps the sum at 16 everywhere.
      smooth[static_cast<size_t>(y) * w + x] = (sum + 8) >> 4;
    }
  }
  // Rounded up, so a partial cell at the right or bottom still counts: width 37 gives 10 columns,
  // the last one pixel wide.
  const int32_t cw = (w + 3) / 4, ch = (h + 3) / 4;
  using Cells = std::vector<int>;
  auto cell = [cw](Cells& c, int32_t i, int32_t j) -> int& { return c[static_cast<size_t>(j) * cw + i]; };
  Cells c(static_cast<size_t>(cw) * ch);
  for (int32_t j = 0; j < ch; ++j) {
    for (int32_t i = 0; i < cw; ++i) {
      int sum = 0, count = 0;
      for (int32_t y = 4 * j; y < std::min(h, 4 * j + 4); ++y) {
        for (int32_t x = 4 * i; x < std::min(w, 4 * i + 4); ++x, ++count)
          sum += smooth[static_cast<size_t>(y) * w + x];
      }
      // Cell means are kept in sixteenths of a grey level, rounded half up; an even 200 becomes
      // 3200. Dividing by the pixels really present keeps partial cells on the same scale.
      cell(c, i, j) = (16 * sum + count / 2) / count;
    }
  }
  // Applies one square window of cells, clipped at the grid's edges. The input is a copy, so
  // results never feed into later cells of the same pass. With `mean` set the picked value is
  // ignored and the rounded average is returned.
  auto window = [&](Cells in, int radius, const std::function<int(int, int)>& pick, bool mean) {
    Cells out(in.size());
    for (int32_t j = 0; j < ch; ++j) {
      for (int32_t i = 0; i < cw; ++i) {
        int best = cell(in, i, j), sum = 0, count = 0;
        for (int32_t v = std::max(0, j - radius); v <= std::min(ch - 1, j + radius); ++v) {
          for (int32_t u = std::max(0, i - radius); u <= std::min(cw - 1, i + radius); ++u, ++count) {
            best = pick(best, cell(in, u, v));
            sum += cell(in, u, v);
          }
        }
        cell(out, i, j) = mean ? (sum + count / 2) / count : best;
      }
    }
    return out;
  };
  auto larger = [](int a, int b) { return std::max(a, b); };
  auto smaller = [](int a, int b) { return std::min(a, b); };
  // Read from the inside out: the largest of 9 x 9 cells wipes out dark strokes, the smallest of 9
  // x 9 then brings real changes of paper level back to about their place, and a 3 x 3 mean
  // softens the steps. Swapping the first two would keep the ink and remove the paper around it.
  Cells paper = window(window(window(c, 4, larger, false), 4, smaller, false), 1, larger, true);
  Cells sorted = paper;
  std::sort(sorted.begin(), sorted.end());
  // With an even number of cells this takes the lower of the two middle ones.
  const int median = sorted[(sorted.size() - 1) / 2];
  std::vector<bool> floored(paper.size());
  for (size_t k = 0; k < paper.size(); ++k) {
    // Cells darker than half the median are treated as picture rather than paper and raised to
    // that half, so a dark photograph is not bleached to white. The flag is set before the level
    // is changed, since afterwards the cell could no longer be told apart.
    floored[k] = paper[k] < median / 2;
    if (floored[k]) paper[k] = median / 2;
  }

  // Bilinear between cell centres, 1.5 pixels into each cell, in eighths.
  auto blend = [](int32_t at, int32_t cells, int32_t* own, int32_t* other, int* ownWeight) {
    *own = at / 4;
    // The nearest other centre is on the left for offsets 0 and 1 and on the right for 2 and 3.
    // Pixel 5 is in cell 1 at offset 1, half a pixel from the centre, so it takes 7/8 of cell 1
    // and 1/8 of cell 0. At the page edge the other cell is clamped to the pixel's own.
    const int offset = at % 4;
    *ownWeight = offset == 0 || offset == 3 ? 5 : 7;
    *other = std::clamp(offset < 2 ? *own - 1 : *own + 1, 0, cells - 1);
  };
  std::vector<int> normal(static_cast<size_t>(w) * h);
  std::vector<int64_t> histogram(256);
  for (int32_t y = 0; y < h; ++y) {
    int32_t j0, j1;
    int wy;
    blend(y, ch, &j0, &j1, &wy);
    for (int32_t x = 0; x < w; ++x) {
      int32_t i0, i1;
      int wx;
      blend(x, cw, &i0, &i1, &wx);
      const int v = wy * (wx * cell(paper, i0, j0) + (8 - wx) * cell(paper, i1, j0)) +
                    (8 - wy) * (wx * cell(paper, i0, j1) + (8 - wx) * cell(paper, i1, j1));
      // The weights multiply to 64 and the cells are in sixteenths, hence the division by 1024
      // with 512 for rounding. The lower limit of 1 keeps the next line from dividing by zero on
      // an all-black page.
      const int b = std::max(1, (v + 512) / 1024);
      // Scales the pixel so that paper becomes 255: 195 on paper of 222 gives (49725 + 111) / 222
      // = 224. Pixels brighter than their paper are capped at 255.
      const int n = std::min(255, (255 * g.At(x, y) + b / 2) / b);
      normal[static_cast<size_t>(y) * w + x] = n;
      // Only the pixel's own cell decides whether it is counted, not the neighbours blended in.
      // The median cell is never floored, so the histogram cannot be empty.
      if (!floored[static_cast<size_t>(j0) * cw + i0]) ++histogram[n];
    }
  }
  Reference r;
  int64_t total = 0;
  for (int64_t count : histogram) total += count;
  // Returns the lowest level at which the running count reaches num/den of the total. Comparing
  // products avoids the rounding that a division would bring.
  auto quantile = [&](int64_t num, int64_t den) {
    int64_t below = 0;
    for (int level = 0; level < 256; ++level) {
      below += histogram[level];
      if (below * den >= total * num) return level;
    }
    return 255;
  };
  CleanMeasure& m = r.measure;
  m.paperLevel = (median + 8) / 16;
  m.median = quantile(1, 2);
  m.darkLevel = quantile(1, 100);
  m.quarter = quantile(1, 4);
  m.counted = total;
  // Dark means at or below the midpoint between the median and the 1 % level, the midpoint
  // included.
  for (int level = 0; level <= (m.median + m.darkLevel) / 2; ++level) m.darkPixels += histogram[level];
  const int spread = std::max(1, m.median - m.quarter);
  for (int level = 0; level < m.median - 2 * spread; ++level) m.belowPaperPixels += histogram[level];
  // The darkest 1 % must lie at least six times as far below the median as the lower quartile
  // does. With median 255, quartile 253 and dark level 224, 31 is at least 12, so the page counts
  // as text; even noise has a wide quartile and fails.
  m.textContrast = m.median - m.darkLevel >= 6 * std::max(1, m.median - m.quarter);
  // The gain (M - 40) / max(1, M - I) within 1 .. 8, kept as a fraction so
  // that rounding half up is exact.
  int64_t num = 1, den = 1;
  // Median 255 and dark level 224 give 215/31, a gain of about 6.9. A median below 40 makes the
  // numerator negative, and the first limit turns that into a gain of 1 as well.
  if (m.textContrast) {
    num = m.median - 40;
    den = std::max(1, m.median - m.darkLevel);
    if (num < den) num = den = 1;
    if (num > 8 * den) num = 8, den = 1;
  }
  r.gain = static_cast<double>(num) / static_cast<double>(den);
  r.out.resize(normal.size());
  for (size_t k = 0; k < normal.size(); ++k) {
    const int64_t below = std::max(0, m.median - normal[k]);
    // Doubling both terms adds the half without leaving integers. At the gain 215/31 a pixel 31
    // below the median gives 13361 / 62 = 215 and comes out as 40, while pixels at the median or
    // above become 255.
    const int64_t stretched = (2 * below * num + den) / (2 * den);
    r.out[k] = static_cast<uint8_t>(std::max<int64_t>(0, 255 - stretched));
  }
  return r;
}

void ExpectSameMeasure(const CleanMeasure& actual, const Reference& expected) {
  EXPECT_EQ(actual.paperLevel, expected.measure.paperLevel);
  EXPECT_EQ(actual.median, expected.measure.median);
  EXPECT_EQ(actual.darkLevel, expected.measure.darkLevel);
  EXPECT_EQ(actual.quarter, expected.measure.quarter);
  EXPECT_EQ(actual.textContrast, expected.measure.textContrast);
  EXPECT_EQ(actual.counted, expected.measure.counted);
  EXPECT_EQ(actual.darkPixels, expected.measure.darkPixels);
  EXPECT_EQ(actual.belowPaperPixels, expected.measure.belowPaperPixels);
  EXPECT_DOUBLE_EQ(actual.Gain(), expected.gain);
}

// The first pixel where two pages of `width` differ, as (x, y).
std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                            int32_t width) {
  // Stops at the shorter of the two pages, so a difference in length is reported only when the
  // common part is equal.
  for (size_t k = 0; k < expected.size() && k < actual.size(); ++k) {
    if (expected[k] != actual[k]) {
      return "first difference at (" + std::to_string(k % width) + ", " + std::to_string(k / width) +
             "): " + std::to_string(expected[k]) + " expected, " + std::to_string(actual[k]) + " made";
    }
  }
  return expected.size() == actual.size() ? "" : "sizes differ";
}

// Pages of the kinds that the cleaning is for, and edges of its grid.
struct NamedPage {
  const char* name;
  Grey grey;
};

// Both the order and the names matter to the tests: the allocation test takes entry 3, and the
// text test looks pages up by name.
std::vector<NamedPage> Pages() {
  return {
      {"one_pixel", MakeGrey(1, 1, [](int32_t, int32_t) { return 200; })},
      {"one_column", MakeGrey(1, 9, [](int32_t, int32_t y) { return y == 4 ? 60 : 230; })},
      {"one_row", MakeGrey(41, 1, [](int32_t x, int32_t) { return x % 7 == 3 ? 90 : 228; })},
      {"partial_cells",
       MakeGrey(37, 29, [](int32_t x, int32_t y) { return (Stroke(x, y) ? 195 : 222) + Noise(x, y, 2); })},
      {"faint",
       MakeGrey(130, 70, [](int32_t x, int32_t y) { return (Stroke(x, y) ? 195 : 222) + Noise(x, y, 2); })},
      {"hard_shadow", MakeGrey(160, 90,
                               [](int32_t x, int32_t y) {
                                 // The shadow's edge is slanted: it covers x below 60 in the top
                                 // row and x below 20 at y = 80, so it crosses the cell grid at
                                 // changing positions.
                                 const int paper = x + y / 2 < 60 ? 130 : 235;
                                 return (Stroke(x, y) ? paper - 70 : paper) + Noise(x, y, 2);
                               })},
      {"photograph", MakeGrey(100, 60,
                              [](int32_t x, int32_t y) {
                                if (x >= 50 && x < 90 && y >= 10 && y < 50) return 20 + Noise(x, y, 5);
                                return (Stroke(x, y) ? 40 : 240) + Noise(x, y, 2);
                              })},
      {"random", MakeGrey(67, 45, [](int32_t x, int32_t y) { return 128 + Noise(x, y, 127); })},
      {"blank", MakeGrey(64, 64, [](int32_t x, int32_t y) { return 245 + Noise(x, y, 2); })},
      {"black", MakeGrey(20, 20, [](int32_t, int32_t) { return 0; })},
  };
}

// On the AVX2 rows and on the SSE2 ones, each page's remainder on the
// plain steps.
TEST_F(CleanTest, AgreesWithTheStepsWrittenOut) {
  for (int pass = 0; pass < 2; ++pass) {
    // The feature stays hidden for the whole second pass, until the call after the loops shows it
    // again.
    if (pass == 1) testhooks::HideCpuFeature(CpuFeature::kAvx2);
    for (const NamedPage& page : Pages()) {
      SCOPED_TRACE(std::string(page.name) + (pass == 1 ? " without AVX2" : ""));
      const Grey& g = page.grey;
      const Reference expected = Clean(g);

      // Rows padded apart in both pages, as in a bitmap.
      const int32_t stride = g.width + 3;
      // The two fill values mark the padding: 0xEE taken in as pixels would upset the comparison
      // with the reference, and any write past a row's end would replace 0x11.
      std::vector<uint8_t> in(static_cast<size_t>(stride) * g.height, 0xEE), out(in.size(), 0x11);
      for (int32_t y = 0; y < g.height; ++y)
        std::copy_n(&g.pixels[static_cast<size_t>(y) * g.width], g.width, &in[static_cast<size_t>(y) * stride]);
      CleanMeasure measure;
      ASSERT_TRUE(CleanGreyPage(in.data(), g.width, g.height, stride, out.data(), stride, &measure));
      ExpectSameMeasure(measure, expected);
      std::vector<uint8_t> made;
      for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t* row = &out[static_cast<size_t>(y) * stride];
        made.insert(made.end(), row, row + g.width);
        for (int32_t x = g.width; x < stride; ++x) ASSERT_EQ(row[x], 0x11) << "padding written in row " << y;
      }
      EXPECT_EQ(made, expected.out) << FirstDifference(expected.out, made, g.width);

      CleanMeasure measured;
      // Measuring alone must give the same figures as cleaning. It has to run before the in-place
      // call below, which overwrites `in`.
      ASSERT_TRUE(MeasureGreyPage(in.data(), g.width, g.height, stride, &measured));
      ExpectSameMeasure(measured, expected);
      ASSERT_TRUE(CleanGreyPage(in.data(), g.width, g.height, stride, in.data(), stride, &measured));
      for (int32_t y = 0; y < g.height; ++y) {
        ASSERT_TRUE(std::equal(&in[static_cast<size_t>(y) * stride],
                               &in[static_cast<size_t>(y) * stride] + g.width,
                               &made[static_cast<size_t>(y) * g.width]))
            << "in place, row " << y;
      }
    }
  }
  testhooks::ShowAllCpuFeatures();
}

TEST_F(CleanTest, MakesPaperWhiteAndStretchesOnlyText) {
  const struct {
    const char* name;
    bool text;
    double leastGain, mostGain;
  } kCases[] = {
      {"faint", true, 4.0, 8.0},        // ink 27 below the paper: stretched nearly to black
      {"hard_shadow", true, 1.0, 3.0},  // dark ink on either paper
      {"photograph", true, 1.0, 1.0},   // ink already black: nothing to stretch
      {"random", false, 1.0, 1.0},     {"blank", false, 1.0, 1.0},
  };
  const std::vector<NamedPage> pages = Pages();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The result of the search is used without a check for the end, so each name in the table must
    // be one that Pages() makes.
    const Grey& g = std::find_if(pages.begin(), pages.end(), [&c](const NamedPage& p) {
                      return std::string(p.name) == c.name;
                    })->grey;
    std::vector<uint8_t> out(g.pixels.size());
    CleanMeasure measure;
    ASSERT_TRUE(CleanGreyPage(g.pixels.data(), g.width, g.height, g.width, out.data(), g.width, &measure));
    EXPECT_EQ(measure.textContrast, c.text);
    EXPECT_GE(measure.Gain(), c.leastGain);
    EXPECT_LE(measure.Gain(), c.mostGain);
    // Random pixels have no known paper or ink, so only the measurements are checked for that
    // page.
    if (std::string(c.name) == "random") continue;
    // Paper comes out white or nearly, in and out of the shadow; strokes dark.
    int64_t paperSum = 0, paperCount = 0, inkSum = 0, inkCount = 0;
    for (int32_t y = 0; y < g.height; ++y) {
      for (int32_t x = 0; x < g.width; ++x) {
        // Leaves out the picture and 4 pixels around it, one cell's width, where the picture can
        // influence the paper estimate.
        const bool photo = std::string(c.name) == "photograph" && x >= 46 && x < 94 && y >= 6 && y < 54;
        if (photo) continue;
        const bool ink = std::string(c.name) != "blank" && Stroke(x, y);
        (ink ? inkSum : paperSum) += out[static_cast<size_t>(y) * g.width + x];
        ++(ink ? inkCount : paperCount);
      }
    }
    // Compares averages without dividing: paper must average at least 245, and ink at most 150.
    EXPECT_GE(paperSum, 245 * paperCount);
    if (inkCount > 0) {
      EXPECT_LE(inkSum, 150 * inkCount);
    }
  }
}

TEST_F(CleanTest, FailsWithoutChangingAnythingWhenMemoryRunsOut) {
  const Grey g = Pages()[3].grey;
  std::vector<uint8_t> out(g.pixels.size(), 0x11);
  bool succeeded = false;
  // Fails the first allocation, then the second, and so on, until a call needs fewer than k and
  // completes. Each failed call must leave the output and the measurement as they were; the limit
  // of 40 only keeps a call that never succeeds from looping forever.
  for (long k = 1; !succeeded && k < 40; ++k) {
    SCOPED_TRACE(k);
    CleanMeasure measure;
    measure.median = -1;
    testhooks::FailHeapAllocation(k);
    succeeded = CleanGreyPage(g.pixels.data(), g.width, g.height, g.width, out.data(), g.width, &measure);
    const bool fired = testhooks::FaultFired();
    testhooks::ClearFaults();
    // Exactly one of the two must hold: a fault that fired makes the call fail, and a call without
    // one succeeds.
    EXPECT_NE(succeeded, fired);
    if (!succeeded) {
      EXPECT_EQ(measure.median, -1);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x11; }));
    }
  }
  EXPECT_TRUE(succeeded);
  // Without a worker thread the calling thread does its share: the same page.
  std::vector<uint8_t> alone(g.pixels.size());
  CleanMeasure measure;
  testhooks::FailThreadStart(1);
  ASSERT_TRUE(CleanGreyPage(g.pixels.data(), g.width, g.height, g.width, alone.data(), g.width, &measure));
  testhooks::ClearFaults();
  // `out` still holds the page from the loop's last, successful call.
  EXPECT_EQ(alone, out);
  EXPECT_EQ(testhooks::OpenThreadHandles(), 0u);
}

// With 1000 dark pixels the limit lies at half of them: 499 black pixels are too few, 500 are
// enough. Without text-like contrast even a page with no black at all is not called nearly blank.
TEST(NearlyBlankTest, NeedsTextLikeContrastAndTooLittleBlack) {
  CleanMeasure text;
  text.textContrast = true;
  text.darkPixels = 1000;
  CleanMeasure paper = text;
  paper.textContrast = false;
  EXPECT_TRUE(LooksNearlyBlank(text, 0));
  EXPECT_TRUE(LooksNearlyBlank(text, 499));
  EXPECT_FALSE(LooksNearlyBlank(text, 500));
  EXPECT_FALSE(LooksNearlyBlank(paper, 0));
  // A page with more black than this can never be nearly blank: its dark
  // pixels lie below the 25 % quantile.
  EXPECT_EQ(MostInkOfNearlyBlank(800), 99);
  EXPECT_EQ(MostInkOfNearlyBlank(0), 0);
}

}  // namespace
}  // namespace tonecut
