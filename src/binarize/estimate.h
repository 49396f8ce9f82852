#pragma once

#include <cstdint>

#include "dib/level_image.h"

namespace tonecut {

constexpr int16_t kUndetermined = 255;

// Threshold of one block from the between-class variance of its 16-level
// histogram: 255 when the block's levels hardly vary, otherwise split + 1 for
// the first qualifying local maximum from the bright end, or 10. `n` is the
// block's pixel count and must be positive.
int16_t EstimateBlockThreshold(const LevelImage& levelImage, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               int32_t n);

}  // namespace tonecut
