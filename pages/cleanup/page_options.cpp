#include "cleanup/page_options.h"

#include "binarize/error_word.h"
#include "binarize/binarizer.h"
#include "cleanup/speck_removal.h"
#include "binarize/output_bitmap.h"
#include "dib/dib_header.h"
#include "dib/level_image.h"
#include "dib/rle.h"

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

// The level histogram of a page that converted (so its layout is sound), by
// the grey rule when `greyRule`. Loaded afresh, only for the rare
// result without ink: the conversion's own levels are gone by then, and
// keeping a count of them would cost every other page. False when memory or
// a lock fails.
bool CountPageLevels(HGLOBAL page, bool greyRule, uint32_t counts[16]) {
  HGLOBAL expanded = nullptr;
  const auto* block = static_cast<const uint8_t*>(GlobalLock(page));
  if (block == nullptr) return false;
  const bool rle = IsRle(ReadDibHeader(block));
  GlobalUnlock(page);
  if (rle && (expanded = ExpandRle(page)) == nullptr) return false;
  HGLOBAL source = expanded != nullptr ? expanded : page;

  LevelImage levels;
  bool counted = false;
  if (const auto* header = static_cast<const uint8_t*>(GlobalLock(source))) {
    const bool ready = levels.Init(header);
    GlobalUnlock(source);
    const int32_t width = levels.header.biWidth, height = levels.header.biHeight;
    if (ready && levels.LoadRows(source, greyRule ? 1 : 0, 0, height)) {
      levels.CountLevels(0, 0, width - 1, height - 1, counts);
      counted = true;
    }
  }
  levels.Release();
  if (expanded != nullptr) GlobalFree(expanded);
  return counted;
}

}  // namespace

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
  ConversionRequest cleaned = request;
  if (options.dropout != ColourDropout::kNone) {
    DropoutOutcome outcome = DropoutOutcome::kUntouched;
    grey = MakeDropoutPage(dib, options.dropout, &outcome);
    if (outcome == DropoutOutcome::kFailed) {
      SetErrorWord(err, kFailedWord);
      return nullptr;
    }
    if (grey != nullptr) {
      source = grey;
      cleaned.greyPage = true;
      out.droppedColour = true;
    }
  }

  ConversionVariant variant;
  variant.automatic = options.autoMethod && TakesBlockMethod(request);
  variant.flatShare = options.flatShare;
  cleaned.variant = variant.automatic ? &variant : nullptr;
  HGLOBAL result = ConvertPage(source, cleaned, progress, err);
  if (result == nullptr) {
    if (grey != nullptr) GlobalFree(grey);
    return nullptr;
  }

  if (variant.automatic) {
    out.autoDecided = true;
    out.blocks = variant.blocks;
    out.flatBlocks = variant.flatBlocks;
    // A page that never reached the estimation was too small for blocks.
    out.choseGlobal = variant.choseGlobal || variant.blocks == 0;
  }
  if (!CleanAndCount(result, options.despeckle, &out)) {
    if (grey != nullptr) GlobalFree(grey);
    GlobalFree(result);
    SetErrorWord(err, kFailedWord);
    return nullptr;
  }
  uint32_t levels[16] = {};
  if (out.inkPixels * 2 > out.pixels) {
    out.warning = PageWarning::kMostlyBlack;
  } else if (out.inkPixels == 0 && CountPageLevels(source, TakesGreyRule(cleaned), levels) &&
             PageHasContrast(levels)) {
    out.warning = PageWarning::kNoInk;
  }
  if (grey != nullptr) GlobalFree(grey);
  return result;
}

}  // namespace tonecut
