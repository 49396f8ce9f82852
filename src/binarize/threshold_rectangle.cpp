// The thresholding pass over a rectangle, pixel by pixel: the form that the
// tests hold the row stores of threshold.cpp against. The methods store
// whole rows, so no conversion reaches it; it is built only into the static
// test variant, tonecut_core, never into what ships.

#include <algorithm>
#include <cstddef>

#include "binarize/binarizer.h"
#include "binarize/ink_rule.h"

namespace tonecut {
namespace {

// Pixels x .. last of one row, one output byte at a time: gather its black
// pixels, then clear them together. Bits of columns outside the range are
// never in `ink`.
inline void ThresholdSpan(const uint8_t* level, const uint8_t* above, const uint8_t* below, uint8_t* out,
                          int32_t x, int32_t last, int plainLimit, bool adjoin, int contrast) {
  while (x <= last) {
    const int32_t byteIndex = x / 8;
    const int32_t byteLast = std::min(last, x | 7);
    unsigned ink = 0;
    for (; x <= byteLast; ++x) {
      if (IsInk(level, above, below, x, plainLimit, adjoin, contrast)) ink |= 0x80u >> (x & 7);
    }
    if (ink != 0) out[byteIndex] &= static_cast<uint8_t>(~ink);
  }
}

// One pass over a rectangle already clipped to the page, with the limits
// bounded as ApplyThreshold describes: bits are cleared, never set, so a
// rectangle can be thresholded over what earlier passes wrote.
void ThresholdRectangle(const uint8_t* levels, ptrdiff_t levelStride, uint8_t* pixelBase, ptrdiff_t stride,
                        int32_t left, int32_t top, int32_t right, int32_t bottom, int plainLimit, bool adjoin,
                        int contrast) {
  for (int32_t y = top; y <= bottom; ++y) {
    const uint8_t* level = levels + y * levelStride;
    ThresholdSpan(level, level - 2 * levelStride, level + 2 * levelStride, pixelBase + y * stride, left, right,
                  plainLimit, adjoin, contrast);
  }
}

}  // namespace

bool Binarizer::ApplyThreshold(const LevelImage& levelImage, uint8_t* pixelBase, int32_t stride, int32_t x0,
                               int32_t y0, int32_t x1, int32_t y1, int32_t threshold) const {
  const int plainLimit = PlainLimit(threshold);
  const int contrast = ContrastLimit();
  const bool adjoin = useAdjoin != 0 && contrast < 15;

  // Stay inside the page, whose pixels all have the two-level margin around
  // them; an empty or outside rectangle writes nothing.
  if (levelImage.pixels == nullptr || pixelBase == nullptr) return true;
  const int32_t left = std::max(x0, 0);
  const int32_t top = std::max(y0, 0);
  const int32_t right = std::min(x1, levelImage.stride - 5);
  const int32_t bottom = std::min(y1, levelImage.rows - 5);
  if (left > right || top > bottom) return true;

  ThresholdRectangle(levelImage.pixels + 2 * static_cast<ptrdiff_t>(levelImage.stride) + 2, levelImage.stride,
                     pixelBase, stride, left, top, right, bottom, plainLimit, adjoin, contrast);
  return true;
}

}  // namespace tonecut
