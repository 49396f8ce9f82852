#include "dib/level_count.h"

#include <algorithm>

#include "platform/cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(TONECUT_X86_KERNELS)
#include <immintrin.h>

#include "dib/shuffle_mask.h"
#endif

namespace tonecut {
namespace {

#if defined(__SSE2__)
// A byte counter takes at most 255 additions before its sum is taken.
constexpr int32_t kMostChunks = 255;

// Adds eight vectors of byte counters to eight counts.
inline void AddTallies(const __m128i tally[8], uint32_t counts[8]) {
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const __m128i sums = _mm_sad_epu8(tally[k], zero);
    counts[k] += static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
}

// Adds to counts[kFirst .. kFirst + 7] how often those levels occur in
// `chunks` x 16 columns (at most kMostChunks) of `rows` rows from `row` on:
// one byte counter per level and lane. Eight levels at a time keep the
// counters in registers.
template <int kFirst>
void CountEightLevels(const uint8_t* row, intptr_t stride, int32_t rows, int32_t chunks, uint32_t counts[16]) {
  const int32_t rowsPerSum = kMostChunks / chunks;
  for (int32_t y = 0; y < rows; y += rowsPerSum) {
    __m128i tally[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) tally[k] = _mm_setzero_si128();
    const int32_t end = std::min(rows, y + rowsPerSum);
    for (int32_t r = y; r < end; ++r) {
      const uint8_t* levels = row + static_cast<intptr_t>(r) * stride;
      for (int32_t c = 0; c < chunks; ++c) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 16 * c));
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
          // Equal lanes are -1: subtracting counts them.
          tally[k] = _mm_sub_epi8(tally[k], _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kFirst + k))));
        }
      }
    }
    AddTallies(tally, counts + kFirst);
  }
}

// The rows are still in the cache for the second eight levels.
void CountSixteens(const uint8_t* row, intptr_t stride, int32_t rows, int32_t chunks, uint32_t counts[16]) {
  CountEightLevels<0>(row, stride, rows, chunks, counts);
  CountEightLevels<8>(row, stride, rows, chunks, counts);
}
#endif

#if defined(TONECUT_X86_KERNELS)
// Shuffle tables that turn a level into a tally for the pair of levels 2k and
// 2k + 1: 0x01 for level 2k, 0x10 for level 2k + 1, 0 for every other level.
constexpr ShuffleMask MakePairTally(int pair) {
  ShuffleMask mask{};
  mask.bytes[2 * pair] = 0x01;
  mask.bytes[2 * pair + 1] = 0x10;
  return mask;
}
constexpr ShuffleMask kPairTallies[8] = {MakePairTally(0), MakePairTally(1), MakePairTally(2), MakePairTally(3),
                                         MakePairTally(4), MakePairTally(5), MakePairTally(6), MakePairTally(7)};

// A four-bit counter takes at most 15 additions before its sum is taken.
constexpr int32_t kMostNibbleAdditions = 15;

__attribute__((target("ssse3"))) inline __m128i FoldSsse3(__m128i v) {
  return _mm_add_epi64(v, _mm_unpackhi_epi64(v, v));
}

#define TONECUT_LANES 16
#define TONECUT_LANE_ATTRIBUTES __attribute__((target("ssse3")))
#define TONECUT_LANE_SUFFIX Ssse3
#define V __m128i
#define LOAD(p) _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
#define BROADCAST_TABLE(p) _mm_load_si128(p)
#define ZERO() _mm_setzero_si128()
#define SET1_8(b) _mm_set1_epi8(b)
#define ADD8(a, b) _mm_add_epi8(a, b)
#define AND(a, b) _mm_and_si128(a, b)
#define SHUFFLE8(table, v) _mm_shuffle_epi8(table, v)
#define SAD(a, b) _mm_sad_epu8(a, b)
#define ADD64(a, b) _mm_add_epi64(a, b)
#define FOLD64(v) FoldSsse3(v)
#include "dib/level_count_lanes.h"

// A shuffle looks up within each 16-byte half, so both halves carry the tables.
__attribute__((target("avx2"))) inline __m128i FoldAvx2(__m256i v) {
  const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves));
}

#define TONECUT_LANES 32
#define TONECUT_LANE_ATTRIBUTES __attribute__((target("avx2")))
#define TONECUT_LANE_SUFFIX Avx2
#define V __m256i
#define LOAD(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
#define BROADCAST_TABLE(p) _mm256_broadcastsi128_si256(_mm_load_si128(p))
#define ZERO() _mm256_setzero_si256()
#define SET1_8(b) _mm256_set1_epi8(b)
#define ADD8(a, b) _mm256_add_epi8(a, b)
#define AND(a, b) _mm256_and_si256(a, b)
#define SHUFFLE8(table, v) _mm256_shuffle_epi8(table, v)
#define SAD(a, b) _mm256_sad_epu8(a, b)
#define ADD64(a, b) _mm256_add_epi64(a, b)
#define FOLD64(v) FoldAvx2(v)
#include "dib/level_count_lanes.h"
#endif

}  // namespace

void AddLevelCounts(const uint8_t* first, intptr_t stride, int32_t columns, int32_t rows, uint32_t counts[16]) {
  if (columns <= 0 || rows <= 0) return;
  int32_t done = 0;  // columns counted by a vector kernel
#if defined(TONECUT_X86_KERNELS)
  switch (ChooseVectorPath()) {
    case VectorPath::kAvx2:
      if (columns >= 32) {
        CountPairTalliesAvx2(first, stride, rows, columns / 32, counts);
        done = columns / 32 * 32;
      }
      [[fallthrough]];
    case VectorPath::kSsse3:
      if (columns - done >= 16) {
        CountPairTalliesSsse3(first + done, stride, rows, (columns - done) / 16, counts);
        done += (columns - done) / 16 * 16;
      }
      break;
    case VectorPath::kBaseline: break;
  }
#endif
#if defined(__SSE2__)
  // Only when no wider kernel ran: one did whenever there were 16 columns.
  if (done == 0) {
    const int32_t chunks = columns / 16;
    for (int32_t counted = 0; counted < chunks; counted += kMostChunks) {
      CountSixteens(first + 16 * counted, stride, rows, std::min(kMostChunks, chunks - counted), counts);
    }
    done = chunks * 16;
  }
#endif
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = first + static_cast<intptr_t>(y) * stride;
    for (int32_t x = done; x < columns; ++x) ++counts[row[x]];
  }
}

}  // namespace tonecut
