#include <algorithm>

#include "binarize/binarizer.h"

namespace tonecut {

bool Binarizer::ApplyThreshold(const LevelImage& levelImage, uint8_t* pixelBase, int32_t stride,
                               int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               int32_t threshold) const {
  // The levels and the threshold may hold any 32-bit value (the settings
  // store and the caller's value are not bounded): 64 bits keep every sum
  // exact.
  const int64_t margin = std::min<int64_t>(adjoinDiffLevel, 10) - 5;
  const int64_t bias = std::min<int64_t>(bwLevel, 10) - 5;
  const int64_t biased = int64_t{threshold} + bias;
  // A bias that would take the threshold below 0 is dropped, not clamped.
  const int64_t effective = bias >= 0 || biased >= 0 ? biased : int64_t{threshold};

  // Levels lie from 0 to 15, so both comparisons give the same answers with
  // the values bounded to these ranges: L < T for T in 0..16, and
  // N > L + m for m in -16..15 (always at -16, never at 15).
  const int plainLimit = static_cast<int>(std::clamp<int64_t>(effective, 0, 16));
  const int contrast = static_cast<int>(std::clamp<int64_t>(margin, -16, 15));
  const bool adjoin = useAdjoin != 0 && contrast < 15;

  // Stay inside the page, whose pixels all have the two-level margin around
  // them; an empty or outside rectangle writes nothing.
  if (levelImage.pixels == nullptr || pixelBase == nullptr) return true;
  const int32_t left = std::max(x0, 0);
  const int32_t top = std::max(y0, 0);
  const int32_t right = std::min(x1, levelImage.stride - 5);
  const int32_t bottom = std::min(y1, levelImage.rows - 5);
  if (left > right || top > bottom) return true;

  const ptrdiff_t levelStride = levelImage.stride;
  for (int32_t y = top; y <= bottom; ++y) {
    const uint8_t* level = levelImage.pixels + (y + 2) * levelStride + 2;
    const uint8_t* above = level - 2 * levelStride;  // row y - 2
    const uint8_t* below = level + 2 * levelStride;  // row y + 2
    uint8_t* out = pixelBase + static_cast<ptrdiff_t>(y) * stride;

    // One output byte at a time: gather its black pixels, then clear them
    // together. Bits of columns outside the rectangle are never in `ink`.
    int32_t x = left;
    while (x <= right) {
      const int32_t byteIndex = x / 8;
      const int32_t byteLast = std::min(right, x | 7);
      unsigned ink = 0;
      for (; x <= byteLast; ++x) {
        const int l = level[x];
        bool black = l < plainLimit;
        if (!black && adjoin) {
          // Ink also where a pixel two steps away is brighter by more than the margin.
          const int limit = l + contrast;
          black = level[x - 2] > limit || above[x] > limit || level[x + 2] > limit || below[x] > limit;
        }
        if (black) ink |= 0x80u >> (x & 7);
      }
      if (ink != 0) out[byteIndex] &= static_cast<uint8_t>(~ink);
    }
  }
  return true;
}

}  // namespace tonecut
