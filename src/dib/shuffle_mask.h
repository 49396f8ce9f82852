// A 16-byte table for a byte shuffle, built at compile time and loaded with
// an aligned load.
#pragma once

#include <cstdint>

namespace tonecut {

struct alignas(16) ShuffleMask {
  uint8_t bytes[16];
};

}  // namespace tonecut
