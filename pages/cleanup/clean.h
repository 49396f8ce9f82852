// Cleaning: an 8-bit grey page made into one whose paper is white and whose
// ink spans the levels, so that faint, tinted and shadowed scans keep their
// text through the 16 levels of the conversion. The same measurements tell
// whether a converted page came out far too light for what it shows.
#pragma once

#include <cstdint>

namespace tonecut {

// What the cleaning step measured on a page. Levels are grey values 0..255;
// "normalised" is the page divided by its paper brightness, paper near 255.
struct CleanMeasure {
  int32_t paperLevel = 0;  // the median cell's paper brightness, before normalising
  int32_t median = 0;      // M: the median of the normalised page
  int32_t darkLevel = 0;   // I: its 1 % quantile
  int32_t quarter = 0;     // q25: its 25 % quantile
  // M - I >= 6 x max(1, M - q25): a page with text on it rather than paper
  // grain, blotches or a picture. Without it the gain is 1: the paper is
  // made white but the ink is not stretched.
  bool textContrast = false;
  // The gain as a fraction, already clamped to 1 .. 8.
  int32_t gainNumerator = 1;
  int32_t gainDenominator = 1;
  int64_t counted = 0;     // pixels in the histogram: all but those whose cell was floored
  int64_t darkPixels = 0;  // counted pixels at or below (M + I) / 2: the ink the page shows
  // Counted pixels more than twice the paper's spread (M - q25, at least 1)
  // below M: everything that is plainly not paper, faint ink included.
  int64_t belowPaperPixels = 0;

  double Gain() const { return static_cast<double>(gainNumerator) / gainDenominator; }
};

// Measures the 8-bit grey page `grey` (`height` rows of `width` bytes,
// `stride` apart; width and height at least 1) without changing it. False
// when the working memory cannot be had; `measure` is then unchanged.
bool MeasureGreyPage(const uint8_t* grey, int32_t width, int32_t height, int32_t stride, CleanMeasure* measure);

// Measures `grey` as MeasureGreyPage does and writes the cleaned page to
// `out` (`outStride` apart; `out` may be `grey` with the same stride). Only
// the first `width` bytes of each row are written. False when the working
// memory cannot be had; `out` and `measure` are then unchanged.
bool CleanGreyPage(const uint8_t* grey, int32_t width, int32_t height, int32_t stride, uint8_t* out,
                   int32_t outStride, CleanMeasure* measure);

// Whether a converted page with `inkPixels` black pixels came out far too
// light for the page `measure` describes: text-like contrast, and less than
// half as much black as the page shows ink.
bool LooksNearlyBlank(const CleanMeasure& measure, int64_t inkPixels);

// The most black pixels a page of `pixels` pixels can have and still be
// nearly blank by LooksNearlyBlank, whatever it measures: a page with more
// need not be measured.
int64_t MostInkOfNearlyBlank(int64_t pixels);

}  // namespace tonecut
