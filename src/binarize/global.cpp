#include "binarize/global.h"

#include <cmath>

#include "binarize/binarizer.h"
#include "binarize/exact_double.h"
#include "binarize/output_bitmap.h"
#include "binarize/variant.h"


namespace tonecut {
namespace {

constexpr int32_t kOutOfRangeFixedThreshold = 8;
constexpr int32_t kAutomaticCap = 13;

int32_t AutomaticThreshold(const uint32_t* counts, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return 15 + 3;  // no pixels: as if only level 15 were present

  // Keep this order of operations, each step rounded to double: results at
  // integer boundaries depend on it (levels 2, 8, 14 average just below 8).
  double mean = 0.0;
  for (int level = 0; level < 16; ++level) {
    mean += ((static_cast<double>(counts[level]) / height) / width) * level;
  }
  // Compared as a double: a histogram that does not match the page could
  // give a mean no integer type holds.
  const double truncated = std::trunc(mean - 1.0);

  int32_t darkest = 0;
  while (darkest < 15 && counts[darkest] == 0) ++darkest;

  const int32_t floorLevel = darkest + 3;
  if (truncated < floorLevel) return floorLevel;  // not capped: a page of level 15 gets 18
  return truncated >= kAutomaticCap ? kAutomaticCap : static_cast<int32_t>(truncated);
}

}  // namespace

int32_t ChooseGlobalThreshold(const uint32_t* counts, int32_t width, int32_t height, int32_t fixedThreshold,
                              int32_t thresholdOffset) {
  if (fixedThreshold != 0) {
    return fixedThreshold >= 1 && fixedThreshold <= 15 ? fixedThreshold : kOutOfRangeFixedThreshold;
  }
  const int32_t threshold = AutomaticThreshold(counts, width, height);
  // All or nothing: an offset that would leave 1 to 14 is not clamped or
  // partly applied, it is dropped.
  const int64_t shifted = int64_t{threshold} + thresholdOffset;
  if (thresholdOffset != 0 && shifted > 0 && shifted < 15) return static_cast<int32_t>(shifted);
  return threshold;
}

bool Binarizer::BinarizeGlobal(HGLOBAL source, LevelImage& levelImage, HGLOBAL output, int greyFlag) {
  const int32_t width = levelImage.header.biWidth;
  const int32_t height = levelImage.header.biHeight;
  // Levels that could not be loaded would make a page out of the margin's
  // zeros; no page is better than a wrong one.
  if (!levelImage.LoadRows(source, greyFlag, 0, height)) return false;

  const bool hasPixels = width >= 1 && height >= 1;
  uint32_t counts[16] = {};
  if (fixedThreshold == 0 && hasPixels) levelImage.CountLevels(0, 0, width - 1, height - 1, counts);
  const int32_t threshold = ChooseGlobalThreshold(counts, width, height, fixedThreshold, thresholdOffset);
  if (variant != nullptr) {
    variant->pageThreshold = threshold;
    variant->unshiftedThreshold =
        thresholdOffset != 0 ? ChooseGlobalThreshold(counts, width, height, fixedThreshold, 0) : threshold;
  }

  auto* block = static_cast<uint8_t*>(GlobalLock(output));
  if (block == nullptr) return false;
  if (hasPixels) {
    StoreThresholdRows(levelImage, block + kOutputPixelOffset, OutputStride(width), 0, height - 1, nullptr,
                       PlainLimit(threshold));
  }
  GlobalUnlock(output);
  return true;
}

}  // namespace tonecut
