// Packed DIBs for tests in global memory blocks, and the checks of 1-bit
// results; the bytes themselves come from dib_bytes.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/dib_bytes.h"

namespace tonecut::test {

// A movable global block holding `bytes`, unlocked. Fails the test (and
// returns null) when the allocation fails.
HGLOBAL MakeBlock(const std::vector<uint8_t>& bytes);
inline HGLOBAL MakeDibBlock(const DibRecipe& recipe) { return MakeBlock(BuildDib(recipe)); }

// The whole content of a block, as GlobalSize reports it.
std::vector<uint8_t> ReadBlock(HGLOBAL block);

// Bit of pixel (x, y) of a 1-bit packed DIB: true for white (colour 1).
bool IsWhite(const std::vector<uint8_t>& dib, int32_t x, int32_t y);

// First pixel where two 1-bit DIBs of the same size differ, as "(x, y)", or
// an empty string when every pixel and the headers agree.
std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual);

}  // namespace tonecut::test
