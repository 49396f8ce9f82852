// The pair-tally level count, written once over the vector width. Included
// by level_count.cpp once per width, with these defined:
//   TONECUT_LANES           lanes (bytes) per vector: 16 or 32
//   TONECUT_LANE_ATTRIBUTES the target attribute of that instruction set
//   TONECUT_LANE_SUFFIX     the suffix of the functions made (Ssse3, Avx2)
//   V                       the vector type
//   LOAD(p), BROADCAST_TABLE(p), ZERO(), SET1_8(b), ADD8(a, b), AND(a, b),
//   SHUFFLE8(table, v), SAD(a, b), ADD64(a, b)
//   FOLD64(v)               an __m128i whose low 64 bits sum all 64-bit lanes
//
// Tallies of pairs of levels in four-bit counters: byte lane i of tally[k]
// counts level 2k in its low four bits and level 2k + 1 in its high four bits,
// over the pixels of column i of the vectors added since the last spill. One
// shuffle and one byte addition per pair of levels and vector.

#define TONECUT_CONCAT2(a, b) a##b
#define TONECUT_CONCAT(a, b) TONECUT_CONCAT2(a, b)
#define TONECUT_LANE_NAME(name) TONECUT_CONCAT(name, TONECUT_LANE_SUFFIX)

// Adds `rows` vectors, one from each row down from `levels`, to
// tally[kFirst .. kFirst + 3]. Every vector adds 1 to exactly one four-bit
// counter of each lane, so `rows` must not exceed kMostNibbleAdditions
// between spills. Four pairs at a time keep their tables and tallies in
// registers.
template <int kFirst>
TONECUT_LANE_ATTRIBUTES inline void TONECUT_LANE_NAME(AddColumnToTallies)(const uint8_t* levels, intptr_t stride,
                                                                          int32_t rows, V tally[8]) {
  const auto* tables = reinterpret_cast<const __m128i*>(kPairTallies) + kFirst;
  const V table0 = BROADCAST_TABLE(tables), table1 = BROADCAST_TABLE(tables + 1);
  const V table2 = BROADCAST_TABLE(tables + 2), table3 = BROADCAST_TABLE(tables + 3);
  V tally0 = tally[kFirst], tally1 = tally[kFirst + 1], tally2 = tally[kFirst + 2], tally3 = tally[kFirst + 3];
  for (const uint8_t* const end = levels + rows * stride; levels != end; levels += stride) {
    const V v = LOAD(levels);
    tally0 = ADD8(tally0, SHUFFLE8(table0, v));
    tally1 = ADD8(tally1, SHUFFLE8(table1, v));
    tally2 = ADD8(tally2, SHUFFLE8(table2, v));
    tally3 = ADD8(tally3, SHUFFLE8(table3, v));
  }
  tally[kFirst] = tally0;
  tally[kFirst + 1] = tally1;
  tally[kFirst + 2] = tally2;
  tally[kFirst + 3] = tally3;
}

// Adds to counts how often each level occurs in `chunks` x TONECUT_LANES
// columns of `rows` rows from `row` on, one column of vectors down the rows
// at a time. The whole tally bytes add up to the low count plus 16 times the
// high count exactly, so the low count is what remains after taking away the
// sum of the high four bits.
TONECUT_LANE_ATTRIBUTES void TONECUT_LANE_NAME(CountPairTallies)(const uint8_t* row, intptr_t stride, int32_t rows,
                                                                 int32_t chunks, uint32_t counts[16]) {
  const V zero = ZERO();
  const V highNibbles = SET1_8(static_cast<char>(0xF0));
  V tally[8];
  V byteSums[8];  // 64-bit sums of whole tally bytes: low count + 16 x high count
  V highSums[8];  // 64-bit sums of the high four bits, still 16 x their count
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    tally[k] = zero;
    byteSums[k] = zero;
    highSums[k] = zero;
  }
  for (int32_t c = 0; c < chunks; ++c) {
    for (int32_t r = 0; r < rows; r += kMostNibbleAdditions) {
      // The rows are still in the cache for the second four pairs.
      const uint8_t* column = row + static_cast<intptr_t>(r) * stride + TONECUT_LANES * c;
      const int32_t n = std::min(kMostNibbleAdditions, rows - r);
      TONECUT_LANE_NAME(AddColumnToTallies)<0>(column, stride, n, tally);
      TONECUT_LANE_NAME(AddColumnToTallies)<4>(column, stride, n, tally);
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        byteSums[k] = ADD64(byteSums[k], SAD(tally[k], zero));
        highSums[k] = ADD64(highSums[k], SAD(AND(tally[k], highNibbles), zero));
        tally[k] = zero;
      }
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const __m128i whole = FOLD64(byteSums[k]);
    const __m128i high = FOLD64(highSums[k]);
    counts[2 * k] += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sub_epi64(whole, high)));
    counts[2 * k + 1] += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_epi64(high, 4)));
  }
}

#undef TONECUT_LANE_NAME
#undef TONECUT_CONCAT
#undef TONECUT_CONCAT2
#undef TONECUT_LANES
#undef TONECUT_LANE_ATTRIBUTES
#undef TONECUT_LANE_SUFFIX
#undef V
#undef LOAD
#undef BROADCAST_TABLE
#undef ZERO
#undef SET1_8
#undef ADD8
#undef AND
#undef SHUFFLE8
#undef SAD
#undef ADD64
#undef FOLD64
