// The level count's kernels: how often each of the 16 levels occurs in a
// rectangle of the level buffer. A plain, an SSE2, an SSSE3 and an AVX2
// version give the same counts; AddLevelCounts picks one for the processor.
#pragma once

#include <cstdint>

namespace tonecut {

// Adds to counts[0 .. 15] how often each level occurs in `columns` levels of
// each of `rows` rows, the first at `first` and each row `stride` bytes after
// the one before. Every level must lie from 0 to 15; nothing outside the
// rectangle is read. Does nothing when columns or rows is 0 or less.
void AddLevelCounts(const uint8_t* first, intptr_t stride, int32_t columns, int32_t rows, uint32_t counts[16]);

}  // namespace tonecut
