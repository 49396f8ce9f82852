#include "cleanup/page_options.h"

#include <cstddef>

#include "binarize/error_word.h"
#include "binarize/binarizer.h"
#include "binarize/blocks.h"
#include "cleanup/speck_removal.h"
#include "binarize/output_bitmap.h"
#include "dib/dib_header.h"
#include "dib/layout.h"

namespace tonecut {
namespace {

constexpr WORD kFailedWord = 101;

// The mode's own rule, as the conversion sets its binarizer up.
bool TakesBlockMethod(const ConversionRequest& request) {
  Binarizer binarizer(nullptr);
  SetUpBinarizer(request, &binarizer);
  return binarizer.useBlocks != 0;
}

// Removes the specks and counts the ink of a converted page. False when the
// speck removal's working memory cannot be had or the page cannot be locked.
bool CleanAndCount(HGLOBAL page, int32_t despeckle, PageReport* report) {
  auto* block = static_cast<uint8_t*>(GlobalLock(page));
  if (block == nullptr) return false;
  const DibHeader header = ReadDibHeader(block);
  uint8_t* pixels = block + kOutputPixelOffset;
  const int32_t stride = OutputStride(header.biWidth);
  bool ok = true;
  if (despeckle > 0) {
    report->specksRemoved = RemoveSpecks(pixels, header.biWidth, header.biHeight, stride, despeckle);
    ok = report->specksRemoved >= 0;
  }
  report->pixels = int64_t{header.biWidth} * header.biHeight;
  report->inkPixels = CountInk(pixels, header.biWidth, header.biHeight, stride);
  GlobalUnlock(page);
  return ok;
}

// Measures the 8-bit grey page `grey` (MakeGreyPage's), cleaning it in
// place when `clean`. False when it cannot be locked or the working memory
// cannot be had.
bool MeasureGreyBlock(HGLOBAL grey, bool clean, CleanMeasure* measure) {
  auto* block = static_cast<uint8_t*>(GlobalLock(grey));
  if (block == nullptr) return false;
  const DibHeader header = ReadDibHeader(block);
  const DibMeasure layout = MeasureDib(header);
  uint8_t* rows = block + layout.dataStart;
  const auto stride = static_cast<int32_t>(layout.stride);
  const bool ok = clean ? CleanGreyPage(rows, header.biWidth, header.biHeight, stride, rows, stride, measure)
                        : MeasureGreyPage(rows, header.biWidth, header.biHeight, stride, measure);
  GlobalUnlock(grey);
  return ok;
}

// Measures the grey page of `dib` by `channel`, made for the purpose and
// freed again. False when it cannot be made or measured.
bool MeasurePage(HGLOBAL dib, ColourDropout channel, CleanMeasure* measure) {
  // An uncompressed 8-bit page on a grey ramp is its own grey page: it is
  // measured where it lies, without a copy.
  const size_t size = GlobalSize(dib);
  if (const auto* block = static_cast<const uint8_t*>(GlobalLock(dib))) {
    bool measured = false, ok = false;
    const DibHeader header = size >= kDibHeaderSize ? ReadDibHeader(block) : DibHeader{};
    if (header.biBitCount == 8 && header.biCompression == kBiRgb &&
        CheckDibLayout(block, size, false) == LayoutProblem::kNone) {
      const DibMeasure layout = MeasureDib(header);
      const uint8_t* table = block + header.biSize;
      bool ramp = layout.tableBytes >= 4 * 256;
      for (int i = 0; ramp && i < 256; ++i) {
        ramp = table[4 * i] == i && table[4 * i + 1] == i && table[4 * i + 2] == i;
      }
      if (ramp) {
        measured = true;
        ok = MeasureGreyPage(block + layout.dataStart, header.biWidth, header.biHeight,
                             static_cast<int32_t>(layout.stride), measure);
      }
    }
    GlobalUnlock(dib);
    if (measured) return ok;
  }
  DropoutOutcome outcome = DropoutOutcome::kUntouched;
  HGLOBAL grey = MakeGreyPage(dib, channel, &outcome);
  if (grey == nullptr) return false;
  const bool ok = MeasureGreyBlock(grey, false, measure);
  GlobalFree(grey);
  return ok;
}

// Whether the global method's page `result` has at most half as much black
// again as its grey page has pixels plainly darker than paper
// (CleanMeasure::belowPaperPixels): a threshold that the page's histogram
// supports. False when it cannot be locked.
bool GlobalInkFits(HGLOBAL result, const CleanMeasure& measure) {
  const auto* block = static_cast<const uint8_t*>(GlobalLock(result));
  if (block == nullptr) return false;
  const DibHeader header = ReadDibHeader(block);
  const int64_t ink =
      CountInk(block + kOutputPixelOffset, header.biWidth, header.biHeight, OutputStride(header.biWidth));
  GlobalUnlock(result);
  return 2 * ink <= 3 * measure.belowPaperPixels;
}

// The page `source` thresholded with the largest fixed threshold (1 to 15)
// whose black the page's histogram supports (GlobalInkFits), found by halving
// since a higher threshold never blackens less; all white where none is
// supported. `pageThreshold` receives the threshold, 0 for the white page.
// Null with the conversion's error word, or 101 when the white page cannot
// be had.
HGLOBAL ThresholdBelowPaper(HGLOBAL source, const ConversionRequest& request, const CleanMeasure& measure,
                            ProgressSink* progress, WORD* err, int32_t* pageThreshold) {
  ConversionRequest fixed = request;
  fixed.kind = CallKind::kMakeBinaryImage;
  fixed.mode = 1;
  fixed.greyPage = TakesGreyRule(request);
  fixed.variant = nullptr;
  HGLOBAL best = nullptr;
  int32_t supported = 0, unsupported = 16;
  while (unsupported - supported > 1) {
    fixed.value = (supported + unsupported) / 2;
    HGLOBAL tried = ConvertPage(source, fixed, progress, err);
    if (tried == nullptr) {
      if (best != nullptr) GlobalFree(best);
      return nullptr;
    }
    if (GlobalInkFits(tried, measure)) {
      supported = fixed.value;
      if (best != nullptr) GlobalFree(best);
      best = tried;
    } else {
      unsupported = fixed.value;
      GlobalFree(tried);
    }
  }
  *pageThreshold = supported;
  if (best != nullptr) return best;
  const auto* block = static_cast<const uint8_t*>(GlobalLock(source));
  const DibHeader header = block != nullptr ? ReadDibHeader(block) : DibHeader{};
  if (block != nullptr) GlobalUnlock(source);
  HGLOBAL white = block != nullptr ? CreateOutputBitmap(header) : nullptr;
  if (white == nullptr) SetErrorWord(err, kFailedWord);
  return white;
}

// Room in `variant` for the block thresholds of the page in `dib`, held in
// `cells`; none for a page whose geometry does not fit (it is refused) or
// that cannot be locked.
void MakeRoomForThresholds(HGLOBAL dib, std::vector<int16_t>* cells, ConversionVariant* variant) {
  const auto* block = static_cast<const uint8_t*>(GlobalLock(dib));
  if (block == nullptr) return;
  const DibHeader header = GlobalSize(dib) >= kDibHeaderSize ? ReadDibHeader(block) : DibHeader{};
  GlobalUnlock(dib);
  if (!BlockGeometryFits(header.biWidth, header.biHeight)) return;
  const BlockGeometry geometry = ComputeBlockGeometry(header.biWidth, header.biHeight);
  cells->resize(static_cast<size_t>(geometry.blockRows) * static_cast<size_t>(geometry.blockColumns));
  variant->blockThresholds = cells->data();
  variant->blockThresholdCells = static_cast<int32_t>(cells->size());
}

// The thresholds that `variant` recorded, the top row of blocks first.
void TakeThresholds(const ConversionVariant& variant, const std::vector<int16_t>& cells, PageThresholds* out) {
  *out = PageThresholds{};
  out->page = variant.pageThreshold;
  if (variant.thresholdRows == 0 || variant.pageThreshold >= 0) return;
  out->rows = variant.thresholdRows;
  out->columns = variant.thresholdColumns;
  out->blocks.reserve(cells.size());
  for (int32_t r = out->rows - 1; r >= 0; --r) {  // block row 0 is the bottom of the page
    const auto row = cells.begin() + static_cast<ptrdiff_t>(r) * out->columns;
    out->blocks.insert(out->blocks.end(), row, row + out->columns);
  }
}

}  // namespace

HGLOBAL ConvertPageWithOptions(HGLOBAL dib, const ConversionRequest& request, const PageOptions& options,
                               ProgressSink* progress, WORD* err, PageReport* report, PageThresholds* thresholds) {
  PageReport scratch;
  PageReport& out = report != nullptr ? *report : scratch;
  out = PageReport{};

  // The 1-bit copy is decided before the dropout, which would otherwise look
  // at the page first; ConvertPage asks again, of a page that is no copy.
  if (CopiesBinaryInput(request)) {
    bool handled = false;
    HGLOBAL copy = CopyBinaryInput(dib, err, &handled);
    if (handled) {
      out.copied = copy != nullptr;
      return copy;
    }
  }

  HGLOBAL source = dib;
  HGLOBAL grey = nullptr;
  auto freeGrey = [&grey] {
    if (grey != nullptr) GlobalFree(grey);
  };
  ConversionRequest cleaned = request;
  const ColourDropout channel = options.dropout != ColourDropout::kNone ? options.dropout : ColourDropout::kMax;
  if (options.clean || options.dropout != ColourDropout::kNone) {
    DropoutOutcome outcome = DropoutOutcome::kUntouched;
    grey = options.clean ? MakeGreyPage(dib, channel, &outcome) : MakeDropoutPage(dib, options.dropout, &outcome);
    if (outcome == DropoutOutcome::kFailed) {
      SetErrorWord(err, kFailedWord);
      return nullptr;
    }
    // Without a grey page (a page none of this reads), the input converts
    // as it is and is refused as usual.
    if (grey != nullptr) {
      if (options.clean && !MeasureGreyBlock(grey, true, &out.measure)) {
        freeGrey();
        SetErrorWord(err, kFailedWord);
        return nullptr;
      }
      source = grey;
      cleaned.greyPage = true;
      out.droppedColour = options.dropout != ColourDropout::kNone;
      out.cleaned = out.measured = options.clean;
    }
  }
  // The grey page as it was, measured when first needed: a dropout page
  // is that page already; otherwise one is made for the purpose.
  auto measureOnce = [&]() {
    if (!out.measured) {
      out.measured =
          grey != nullptr ? MeasureGreyBlock(grey, false, &out.measure) : MeasurePage(dib, channel, &out.measure);
    }
    return out.measured;
  };

  ConversionVariant variant;
  variant.automatic = options.autoMethod && TakesBlockMethod(request);
  variant.flatShare = options.flatShare;
  std::vector<int16_t> cells;
  if (thresholds != nullptr) {
    try {
      MakeRoomForThresholds(source, &cells, &variant);
    } catch (...) {
      freeGrey();
      throw;
    }
  }
  // A variant that is not automatic converts as without one; it records the
  // thresholds, which the report gives as well.
  cleaned.variant = &variant;
  HGLOBAL result = ConvertPage(source, cleaned, progress, err);
  if (result == nullptr) {
    freeGrey();
    return nullptr;
  }

  if (variant.automatic) {
    out.autoDecided = true;
    out.blocks = variant.blocks;
    out.flatBlocks = variant.flatBlocks;
    // A page that never reached the estimation was too small for blocks.
    out.choseGlobal = variant.choseGlobal || variant.blocks == 0;
    // Flat blocks alone do not make a faint page: blank or blotchy paper is
    // just as flat, and the global threshold, which always splits the
    // histogram somewhere, turns it black. The global result is kept only on
    // a page with text-like contrast and about as much black as its grey
    // page has pixels darker than paper; otherwise the page keeps the blocks.
    if (variant.choseGlobal &&
        !(measureOnce() && out.measure.textContrast && GlobalInkFits(result, out.measure))) {
      ConversionVariant blocksOnly;
      blocksOnly.automatic = true;
      blocksOnly.flatShare = 2.0;  // a share that no page reaches
      blocksOnly.blockThresholds = variant.blockThresholds;
      blocksOnly.blockThresholdCells = variant.blockThresholdCells;
      cleaned.variant = &blocksOnly;
      GlobalFree(result);
      result = ConvertPage(source, cleaned, progress, err);
      if (result == nullptr) {
        freeGrey();
        return nullptr;
      }
      out.choseGlobal = false;
      out.keptBlocksOnPaper = true;
      variant.pageThreshold = blocksOnly.pageThreshold;
      variant.unshiftedThreshold = blocksOnly.unshiftedThreshold;
      variant.thresholdRows = blocksOnly.thresholdRows;
      variant.thresholdColumns = blocksOnly.thresholdColumns;
    }
  }
  // A page too small for blocks takes the global method's one computed
  // threshold, which always splits the histogram somewhere: blank or blotchy
  // paper, and faint text whose darkest level lifts the threshold above the
  // paper's, come out black. Where no blocks can stand in, the automatic
  // choice and the cleaning step keep that threshold only where the page's
  // histogram supports its black as above; otherwise they take the largest
  // fixed threshold it supports, which leaves paper white and ink at least a
  // level below it black. Text-like contrast is not asked for here: a
  // supported threshold is the page's own, and without blocks nothing better
  // is at hand. The default conversion stays as it is; its check notes such
  // a page for the warning.
  const bool smallForBlocks = TakesBlockMethod(request) && !variant.choseGlobal && variant.thresholdRows == 0 &&
                              variant.pageThreshold >= 0;
  auto unsupported = [&] { return measureOnce() && !GlobalInkFits(result, out.measure); };
  if (smallForBlocks && (options.autoMethod || options.clean) && unsupported()) {
    GlobalFree(result);
    int32_t fixedThreshold = 0;
    result = ThresholdBelowPaper(source, cleaned, out.measure, progress, err, &fixedThreshold);
    if (result == nullptr) {
      freeGrey();
      return nullptr;
    }
    out.unsupportedOnSmallPage = out.thresholdBelowPaper = true;
    variant.pageThreshold = variant.unshiftedThreshold = fixedThreshold;
  }
  if (thresholds != nullptr) TakeThresholds(variant, cells, thresholds);
  out.pageThreshold = variant.pageThreshold;
  out.unshiftedThreshold = variant.unshiftedThreshold;
  if (!CleanAndCount(result, options.despeckle, &out)) {
    freeGrey();
    GlobalFree(result);
    SetErrorWord(err, kFailedWord);
    return nullptr;
  }
  if (options.checkResult && out.inkPixels * 2 > out.pixels) {
    out.warning = PageWarning::kMostlyBlack;
    if (!out.thresholdBelowPaper) out.unsupportedOnSmallPage = smallForBlocks && unsupported();
    if (grey == nullptr) {
      DropoutOutcome outcome = DropoutOutcome::kUntouched;
      HGLOBAL probe = MakeDropoutPage(dib, ColourDropout::kMax, &outcome);
      if (probe != nullptr) GlobalFree(probe);
      out.colourPage = outcome == DropoutOutcome::kMade;
    }
  } else if (options.checkResult && out.inkPixels <= MostInkOfNearlyBlank(out.pixels) && measureOnce() &&
             LooksNearlyBlank(out.measure, out.inkPixels)) {
    out.warning = PageWarning::kNearlyBlank;
  }
  freeGrey();
  return result;
}

}  // namespace tonecut
