// The row kernels of the loaders: one row of source pixels into grey levels,
// by the colour rule ((R + G + B) / 3 + 9) / 17 or the grey rule (the blue
// byte's high four bits). Each kernel has a plain and a vector version with
// the same results; the Choose functions pick one for the processor.
#pragma once

#include <cstdint>

namespace tonecut {

// Converts `width` 24-bit pixels (blue, green, red) at `in` into levels at
// `out` by the colour rule.
using ColourRowConverter = void (*)(const uint8_t* in, uint8_t* out, int32_t width);
ColourRowConverter ChooseColourRowConverter();

// Level of every possible palette index (16 or 256 of them), by the colour
// rule or, for a grey call, the blue byte's high four bits. Indices without
// an entry get level 0. The other fields rearrange the same 256 levels for
// the vector kernels.
struct IndexLevels {
  alignas(16) uint8_t levels[256];
  // pairs[j][i]: the level of index 32j + i in the low four bits and that of
  // index 32j + 16 + i in the high four bits, so that one 16-byte shuffle
  // looks up 32 indices.
  alignas(16) uint8_t pairs[8][16];
  // True when the level depends on the high four bits of the index alone (a
  // grey ramp under the grey rule); byHighNibble then holds the 16 levels.
  bool followsHighNibble;
  alignas(16) uint8_t byHighNibble[16];
};

// Fills `levels` from the first `entries` colour-table entries at `table`
// (4 bytes each: blue, green, red, reserved); entries past 256 are ignored.
void BuildIndexLevels(const uint8_t* table, uint32_t entries, bool greyRule, IndexLevels& levels);

// Converts `width` pixels of a 4- or 8-bit row at `in` into levels at `out`
// through `table`. With 4 bits, pixel 2k is the high four bits of byte k and
// pixel 2k + 1 the low.
using IndexRowConverter = void (*)(const uint8_t* in, uint8_t* out, int32_t width, const IndexLevels& table);
IndexRowConverter ChooseIndexRowConverter(int bitCount, const IndexLevels& table);

}  // namespace tonecut
