// Steps around the library's conversion that the tool and the Python package
// offer for text recognition: colour dropout before it, the automatic choice
// of method, speck removal after it, and a check of the result. None of them
// is reachable from the three entry points; with every option at its default
// the page converts exactly as ConvertPage converts it.
#pragma once

#include <cstdint>

#include "api/convert_page.h"
#include "binarize/variant.h"
#include "cleanup/dropout.h"

namespace tonecut {

struct PageOptions {
  // A colour page is first made into an 8-bit grey page (dropout.h) and
  // converted by the grey rule, whatever the request's rule; a page without
  // colour converts as it is.
  ColourDropout dropout = ColourDropout::kNone;
  // For requests that take the block-adaptive method (kColour, kGrey, or
  // kMakeBinaryImage modes 2 and up): the automatic choice of variant.h.
  bool autoMethod = false;
  double flatShare = kDefaultFlatShare;
  // Ink components (8-connected) of at most this many pixels are removed
  // from the converted page; 0 keeps it as converted.
  int32_t despeckle = 0;
};

enum class PageWarning {
  kNone,
  kMostlyBlack,  // more than half of the page's pixels came out black
  kNoInk,        // no black pixel, from a page with contrast (see PageHasContrast)
};

struct PageReport {
  bool copied = false;         // a 1-bit page handed back as it was: nothing else applies
  bool droppedColour = false;  // converted as its grey dropout page
  // With autoMethod, on a page that took the block method's estimation.
  bool autoDecided = false;
  bool choseGlobal = false;  // also true for a page too small for blocks
  int32_t blocks = 0;
  int32_t flatBlocks = 0;
  int64_t specksRemoved = 0;  // pixels turned white
  int64_t pixels = 0;
  int64_t inkPixels = 0;
  PageWarning warning = PageWarning::kNone;
};

// Whether a page's level histogram shows contrast: at least 1 pixel in 1000
// lies 3 or more levels below the page's commonest level (its paper; the
// brightest of equally common levels).
bool PageHasContrast(const uint32_t counts[16]);

// ConvertPage (same request, progress and error word) with the options'
// steps around it; `report` (may be null) says what they did. The result is
// null, with the error word 101, also when the dropout page or the working
// memory of the speck removal cannot be had.
HGLOBAL ConvertPageWithOptions(HGLOBAL dib, const ConversionRequest& request, const PageOptions& options,
                               ProgressSink* progress, WORD* err, PageReport* report);

}  // namespace tonecut
