// Steps around the library's conversion that the tool and the Python package
// offer for text recognition: colour dropout before it, the automatic choice
// of method, speck removal after it, and a check of the result. None of them
// is reachable from the three entry points; with every option at its default
// the page converts exactly as ConvertPage converts it.
#pragma once

#include <cstdint>
#include <vector>

#include "api/convert_page.h"
#include "binarize/variant.h"
#include "cleanup/clean.h"
#include "cleanup/dropout.h"

namespace tonecut {

struct PageOptions {
  // A colour page is first made into an 8-bit grey page (dropout.h) and
  // converted by the grey rule, whatever the request's rule; a page without
  // colour converts as it is.
  ColourDropout dropout = ColourDropout::kNone;
  // The page is first made into its cleaned 8-bit grey page (clean.h; the
  // grey by `dropout`'s channel, the largest channel without one) and that is
  // converted by the grey rule with the request's method.
  bool clean = false;
  // For requests that take the block-adaptive method (kColour, kGrey, or
  // kMakeBinaryImage modes 2 and up): the automatic choice of variant.h.
  bool autoMethod = false;
  double flatShare = kDefaultFlatShare;
  // Whether the result is checked for the warnings of PageReport; a caller
  // that shows none saves the measurement of the page that the check of a
  // nearly blank result takes.
  bool checkResult = true;
  // Ink components (8-connected) of at most this many pixels are removed
  // from the converted page; 0 keeps it as converted.
  int32_t despeckle = 0;
};

enum class PageWarning {
  kNone,
  kMostlyBlack,  // more than half of the page's pixels came out black
  kNearlyBlank,  // far too little black for the ink its grey page shows (LooksNearlyBlank)
};

struct PageReport {
  bool copied = false;         // a 1-bit page handed back as it was: nothing else applies
  bool droppedColour = false;  // converted as its grey dropout page
  bool cleaned = false;        // converted as its cleaned grey page
  // Whether `measure` holds the measurements of the page's grey page: with
  // `clean`, and for pages whose result the check or the automatic choice
  // looked at.
  bool measured = false;
  CleanMeasure measure;
  // With autoMethod, on a page that took the block method's estimation.
  bool autoDecided = false;
  bool choseGlobal = false;  // also true for a page too small for blocks
  // The flat share chose the global method, but the page has no text-like
  // contrast (blank or blotchy paper: measure.textContrast false) or the
  // global threshold blackened far more than its ink, so it kept the block
  // method's result.
  bool keptBlocksOnPaper = false;
  // A page too small for blocks, asked for them, whose one computed
  // threshold blackened more than half as much again as its pixels plainly
  // darker than paper (blank or blotchy paper, faint text). Found with
  // autoMethod or clean, which then take the largest fixed threshold the page
  // supports instead (thresholdBelowPaper; pageThreshold is that one, 0 for a
  // page left all white), and by the check of a mostly black page, whose
  // warning then names them.
  bool unsupportedOnSmallPage = false;
  bool thresholdBelowPaper = false;
  int32_t blocks = 0;
  int32_t flatBlocks = 0;
  int64_t specksRemoved = 0;  // pixels turned white
  int64_t pixels = 0;
  int64_t inkPixels = 0;
  PageWarning warning = PageWarning::kNone;
  // A page thresholded as a whole: its one threshold, and that threshold
  // before the global method's shift (the same where the shift was not made
  // because it would have left 1 to 14); -1 on other pages.
  int32_t pageThreshold = -1;
  int32_t unshiftedThreshold = -1;
  // A mostly black page converted without dropout or cleaning: whether it has
  // colour (a tinted paper that dropout would make light).
  bool colourPage = false;
};

// The thresholds a page was converted with, as the engine applied them: a
// pixel whose level (0 to 15) lies below its threshold plus the BW bias is
// ink (binarizer.h).
struct PageThresholds {
  // A page thresholded by blocks: rows x columns values, the top row of
  // blocks first; empty otherwise.
  int32_t rows = 0;
  int32_t columns = 0;
  std::vector<int16_t> blocks;
  // A page thresholded as a whole: its one threshold; -1 otherwise.
  int32_t page = -1;
};

// ConvertPage (same request, progress and error word) with the options'
// steps around it; `report` (may be null) says what they did. The result is
// null, with the error word 101, also when the dropout or cleaned page or the
// working memory of the speck removal cannot be had. A page whose grey page
// cannot be measured for the check gets no warning but converts all the same. `thresholds` (may be null)
// receives the thresholds of a page that converted (none for a 1-bit copy);
// only its room can throw std::bad_alloc, before anything is converted.
HGLOBAL ConvertPageWithOptions(HGLOBAL dib, const ConversionRequest& request, const PageOptions& options,
                               ProgressSink* progress, WORD* err, PageReport* report,
                               PageThresholds* thresholds = nullptr);

}  // namespace tonecut
