// The thresholding pass for one pixel, exactly as its rule is stated, for tests
// that compare the real pass with it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "binarize/binarizer.h"
#include "dib/level_image.h"

namespace tonecut::test {

// True when pixel (x, y) turns black under `threshold` with the settings of `b`.
inline bool ReferenceBlack(const LevelImage& image, const Binarizer& b, int32_t x, int32_t y, int32_t threshold) {
  const int64_t m = std::min<int64_t>(b.adjoinDiffLevel, 10) - 5;
  const int64_t bias = std::min<int64_t>(b.bwLevel, 10) - 5;
  const int64_t t = (bias >= 0 || threshold + bias >= 0) ? threshold + bias : threshold;
  const int64_t l = image.Level(x, y);
  if (l < t) return true;
  if (b.useAdjoin == 0) return false;
  return image.Level(x - 2, y) > l + m || image.Level(x, y - 2) > l + m || image.Level(x + 2, y) > l + m ||
         image.Level(x, y + 2) > l + m;
}

}  // namespace tonecut::test
