// The thresholding rule for one pixel, shared by the row stores and the
// rectangle pass of the test variant.
#pragma once

#include <cstdint>

namespace tonecut {

// Whether the pixel at level[x] is ink, with the limits already bounded as
// Binarizer::PlainLimit and ContrastLimit bound them; `above` and `below`
// are the rows two steps up and down. The vector row stores must match it
// bit for bit.
inline bool IsInk(const uint8_t* level, const uint8_t* above, const uint8_t* below, int32_t x, int plainLimit,
                  bool adjoin, int contrast) {
  const int l = level[x];
  if (l < plainLimit) return true;
  if (!adjoin) return false;
  // Ink also where a pixel two steps away is brighter by more than the margin.
  const int limit = l + contrast;
  return level[x - 2] > limit || above[x] > limit || level[x + 2] > limit || below[x] > limit;
}

}  // namespace tonecut
