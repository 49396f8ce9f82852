/*
 * Wraps one page conversion in optional steps before and after it, and fills a report on the
 * outcome. A 1-bit page of a kMakeBinaryImage call is copied and returned before any option
 * applies. Otherwise colour dropout may put a grey page in place of the input, the conversion runs
 * with a variant that also collects statistics, and the resulting bitmap is despeckled in place
 * and its ink counted. The warnings come last, since they rest on those counts.
 */
#include "api/page_options.h"

#include "binarize/despeckle.h"
#include "binarize/output_bitmap.h"
#include "dib/dib_header.h"

namespace tonecut {
namespace {

constexpr WORD kFailedWord = 101;

void SetErrorWord(WORD* err, WORD value) {
  if (err != nullptr) *err = value;
}

// Modes above 1 count as block modes because SetMode leaves unknown modes converting like mode 2.
bool TakesBlockMethod(const ConversionRequest& request) {
  return request.kind != CallKind::kMakeBinaryImage || (request.mode != 0 && request.mode != 1);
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
    // A negative count signals failure; the ink is still counted and the page unlocked before
    // false is returned.
    report->specksRemoved = RemoveSpecks(pixels, header.biWidth, header.biHeight, stride, despeckle);
    ok = report->specksRemoved >= 0;
  }
  report->pixels = int64_t{header.biWidth} * header.biHeight;
  report->inkPixels = CountInk(pixels, header.biWidth, header.biHeight, stride);
  GlobalUnlock(page);
  return ok;
}

}  // namespace

// Paper is the most frequent level, the lighter one on a tie. Dark means at least 3 levels below
// it: with paper at 15, levels 0 to 12. One pixel in a thousand must be dark, so 1,000,000 pixels
// need 1000. With paper below 3 the loop never runs and the result is false.
bool PageHasContrast(const uint32_t counts[16]) {
  int paper = 15;
  uint64_t total = 0;
  for (int level = 15; level >= 0; --level) {
    total += counts[level];
    if (counts[level] > counts[paper]) paper = level;
  }
  uint64_t dark = 0;
  for (int level = 0; level <= paper - 3; ++level) dark += counts[level];
  return total > 0 && dark * 1000 >= total;
}

HGLOBAL ConvertPageWithOptions(HGLOBAL dib, const ConversionRequest& request, const PageOptions& options,
                               ProgressSink* progress, WORD* err, PageReport* report) {
  PageReport scratch;
  PageReport& out = report != nullptr ? *report : scratch;
  out = PageReport{};

  if (request.kind == CallKind::kMakeBinaryImage) {
    bool handled = false;
    HGLOBAL copy = CopyBinaryInput(dib, err, &handled);
    if (handled) {
      out.copied = copy != nullptr;
      return copy;
    }
  }

  HGLOBAL source = dib;
  HGLOBAL grey = nullptr;
  int greyFlag = request.kind == CallKind::kGrey ? 1 : 0;
  if (options.dropout != ColourDropout::kNone) {
    DropoutOutcome outcome = DropoutOutcome::kUntouched;
    grey = MakeDropoutPage(dib, options.dropout, &outcome);
    if (outcome == DropoutOutcome::kFailed) {
      SetErrorWord(err, kFailedWord);
      return nullptr;
    }
    // A null page without failure leaves the input and its level rule as they were.
    if (grey != nullptr) {
      source = grey;
      greyFlag = 1;
      out.droppedColour = true;
    }
  }

  ConversionVariant variant;
  variant.automatic = options.autoMethod && TakesBlockMethod(request);
  variant.flatShare = options.flatShare;
  variant.countPageLevels = true;
  HGLOBAL result = internal::ConvertWithVariant(source, request, greyFlag, &variant, progress, err);
  if (grey != nullptr) GlobalFree(grey);
  if (result == nullptr) return nullptr;

  if (variant.automatic) {
    out.autoDecided = true;
    out.blocks = variant.blocks;
    out.flatBlocks = variant.flatBlocks;
    // A page that never reached the estimation was too small for blocks.
    out.choseGlobal = variant.choseGlobal || variant.blocks == 0;
  }
  if (!CleanAndCount(result, options.despeckle, &out)) {
    GlobalFree(result);
    SetErrorWord(err, kFailedWord);
    return nullptr;
  }
  // Exactly half ink does not warn: 50 of 100 pixels pass, 51 do not.
  if (out.inkPixels * 2 > out.pixels) {
    out.warning = PageWarning::kMostlyBlack;
  } else if (out.inkPixels == 0 && variant.levelsCounted && PageHasContrast(variant.pageLevels)) {
    out.warning = PageWarning::kNoInk;
  }
  return result;
}

}  // namespace tonecut
