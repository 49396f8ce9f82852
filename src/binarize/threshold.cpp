#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "binarize/binarizer.h"
#include "binarize/ink_rule.h"
#include "platform/cpu.h"

#if defined(__SSE2__) && defined(TONECUT_X86_KERNELS)
#include <immintrin.h>
#define TONECUT_HAVE_AVX2_PATH 1
#endif

namespace tonecut {
namespace {

// Whole rows stored outright: every output byte of each row is written, so
// the block needs no white fill and no clearing before. A pixel's bit is 1
// (white) unless it is ink; the bits after the last pixel and the bytes up
// to the stride are 0.
struct RowsPass {
  const uint8_t* levels;  // L(0, 0)
  ptrdiff_t levelStride;
  uint8_t* pixelBase;
  ptrdiff_t stride;
  int32_t width;
  int32_t top, bottom;
  const uint8_t* columnLimits;  // one bounded limit per column, or null
  int uniformLimit;             // the limit of every column when columnLimits is null
  bool adjoin;
  int contrast;
};

// Output bytes firstByte onward of one row, pixel by pixel: the reference for
// the vector steps, and their tail. Always inlined, so that the AVX2 rows
// compile it with VEX instructions: a call into SSE code with the upper
// halves of the vector registers in use would stall on every instruction.
__attribute__((always_inline)) inline void StoreRowTail(const RowsPass& p, const uint8_t* level, uint8_t* out,
                                                        int32_t firstByte) {
  const uint8_t* above = level - 2 * p.levelStride;
  const uint8_t* below = level + 2 * p.levelStride;
  const int32_t pixelBytes = (p.width + 7) / 8;
  for (int32_t b = firstByte; b < pixelBytes; ++b) {
    unsigned white = 0;
    const int32_t end = std::min(p.width, b * 8 + 8);
    for (int32_t x = b * 8; x < end; ++x) {
      const int limit = p.columnLimits != nullptr ? p.columnLimits[x] : p.uniformLimit;
      if (!IsInk(level, above, below, x, limit, p.adjoin, p.contrast)) white |= 0x80u >> (x & 7);
    }
    out[b] = static_cast<uint8_t>(white);
  }
  for (int32_t b = std::max(firstByte, pixelBytes); b < p.stride; ++b) out[b] = 0;
}

template <bool kAdjoin>
void StoreRowsPlain(const RowsPass& p) {
  for (int32_t y = p.top; y <= p.bottom; ++y) {
    StoreRowTail(p, p.levels + y * p.levelStride, p.pixelBase + y * p.stride, 0);
  }
}

#if defined(__SSE2__)
// The ink of sixteen pixels from x on, all inside the row, as the bit pattern
// of their two output bytes (little-endian: pixel x on bit 7). Levels lie
// from 0 to 15, so both rules hold in signed bytes: L < T as T > L with T in
// 0..16, and N > L + m with L + m in -16..29.
template <bool kAdjoin>
__attribute__((always_inline)) inline unsigned InkSixteen(const RowsPass& p, const uint8_t* level, int32_t x) {
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level + x));
  const __m128i limits = p.columnLimits != nullptr
                             ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.columnLimits + x))
                             : _mm_set1_epi8(static_cast<char>(p.uniformLimit));
  __m128i ink = _mm_cmpgt_epi8(limits, l);
  if (kAdjoin) {
    const __m128i limit = _mm_add_epi8(l, _mm_set1_epi8(static_cast<char>(p.contrast)));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level + x - 2));
    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level + x - 2 * p.levelStride));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level + x + 2));
    const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level + x + 2 * p.levelStride));
    const __m128i brighter = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi8(left, limit), _mm_cmpgt_epi8(up, limit)),
                                          _mm_or_si128(_mm_cmpgt_epi8(right, limit), _mm_cmpgt_epi8(down, limit)));
    ink = _mm_or_si128(ink, brighter);
  }
  // Each ink lane keeps its own bit, and the sum of each eight lanes is then
  // the output byte.
  const __m128i bits = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i sums = _mm_sad_epu8(_mm_and_si128(ink, bits), _mm_setzero_si128());
  const __m128i adjacent = _mm_or_si128(sums, _mm_srli_si128(sums, 7));  // bytes 0 and 1
  return static_cast<uint16_t>(_mm_cvtsi128_si32(adjacent));
}

template <bool kAdjoin>
void StoreRowsSse2(const RowsPass& p) {
  for (int32_t y = p.top; y <= p.bottom; ++y) {
    const uint8_t* level = p.levels + y * p.levelStride;
    uint8_t* out = p.pixelBase + y * p.stride;
    int32_t x = 0;
    for (; p.width - x >= 16; x += 16) {
      const auto white = static_cast<uint16_t>(~InkSixteen<kAdjoin>(p, level, x));
      std::memcpy(out + x / 8, &white, sizeof white);
    }
    StoreRowTail(p, level, out, x / 8);
  }
}
#endif

#if defined(TONECUT_HAVE_AVX2_PATH)
// InkSixteen at twice the width: the ink of thirty-two pixels from x on as
// the bit pattern of their four output bytes.
template <bool kAdjoin>
__attribute__((target("avx2"))) inline uint32_t InkThirtyTwo(const RowsPass& p, const uint8_t* level, int32_t x,
                                                             __m256i contrast) {
  const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(level + x));
  const __m256i limits = p.columnLimits != nullptr
                             ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.columnLimits + x))
                             : _mm256_set1_epi8(static_cast<char>(p.uniformLimit));
  __m256i ink = _mm256_cmpgt_epi8(limits, l);
  if (kAdjoin) {
    const __m256i limit = _mm256_add_epi8(l, contrast);
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(level + x - 2));
    const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(level + x - 2 * p.levelStride));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(level + x + 2));
    const __m256i down = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(level + x + 2 * p.levelStride));
    const __m256i brighter =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi8(left, limit), _mm256_cmpgt_epi8(up, limit)),
                        _mm256_or_si256(_mm256_cmpgt_epi8(right, limit), _mm256_cmpgt_epi8(down, limit)));
    ink = _mm256_or_si256(ink, brighter);
  }
  // Reversing each eight lanes puts pixel x + k on bit 7 - (k mod 8) of byte
  // k / 8 of the lane mask, which is then the output word (x86 is
  // little-endian).
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                           7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(ink, reverse)));
}

template <bool kAdjoin>
__attribute__((target("avx2"))) void StoreRowsAvx2(const RowsPass& p) {
  const __m256i contrast = _mm256_set1_epi8(static_cast<char>(p.contrast));
  for (int32_t y = p.top; y <= p.bottom; ++y) {
    const uint8_t* level = p.levels + y * p.levelStride;
    uint8_t* out = p.pixelBase + y * p.stride;
    int32_t x = 0;
    for (; p.width - x >= 32; x += 32) {
      const uint32_t white = ~InkThirtyTwo<kAdjoin>(p, level, x, contrast);
      std::memcpy(out + x / 8, &white, sizeof white);
    }
    if (p.width - x >= 16) {
      const auto white = static_cast<uint16_t>(~InkSixteen<kAdjoin>(p, level, x));
      std::memcpy(out + x / 8, &white, sizeof white);
      x += 16;
    }
    StoreRowTail(p, level, out, x / 8);
  }
}
#endif

template <bool kAdjoin>
void StoreRowsOnPath(const RowsPass& p, VectorPath path) {
#if defined(TONECUT_HAVE_AVX2_PATH)
  if (path == VectorPath::kAvx2) {
    StoreRowsAvx2<kAdjoin>(p);
    return;
  }
#endif
  (void)path;
#if defined(__SSE2__)
  StoreRowsSse2<kAdjoin>(p);
#else
  StoreRowsPlain<kAdjoin>(p);
#endif
}

}  // namespace

int Binarizer::PlainLimit(int32_t threshold) const {
  // The levels and the threshold may hold any 32-bit value (the settings
  // store and the caller's value are not bounded): 64 bits keep every sum
  // exact.
  const int64_t bias = std::min<int64_t>(bwLevel, 10) - 5;
  const int64_t biased = int64_t{threshold} + bias;
  // A bias that would take the threshold below 0 is dropped, not clamped.
  const int64_t effective = bias >= 0 || biased >= 0 ? biased : int64_t{threshold};
  // Levels lie from 0 to 15, so L < T gives the same answers with T
  // bounded to 0..16.
  return static_cast<int>(std::clamp<int64_t>(effective, 0, 16));
}

int Binarizer::ContrastLimit() const {
  // N > L + m gives the same answers with m bounded to -16..15 (always at
  // -16, never at 15).
  const int64_t margin = std::min<int64_t>(adjoinDiffLevel, 10) - 5;
  return static_cast<int>(std::clamp<int64_t>(margin, -16, 15));
}

void Binarizer::StoreThresholdRows(const LevelImage& levelImage, uint8_t* pixelBase, int32_t stride, int32_t y0,
                                   int32_t y1, const uint8_t* columnLimits, int uniformLimit) const {
  const int contrast = ContrastLimit();
  const int32_t width = levelImage.stride - 4;
  const int32_t top = std::max(y0, 0);
  const int32_t bottom = std::min(y1, levelImage.rows - 5);
  if (levelImage.pixels == nullptr || pixelBase == nullptr || width <= 0 || top > bottom) return;
  const RowsPass pass{levelImage.pixels + 2 * static_cast<ptrdiff_t>(levelImage.stride) + 2,
                      levelImage.stride,
                      pixelBase,
                      stride,
                      width,
                      top,
                      bottom,
                      columnLimits,
                      uniformLimit,
                      useAdjoin != 0 && contrast < 15,
                      contrast};
  const VectorPath path = ChooseVectorPath();
  if (pass.adjoin) {
    StoreRowsOnPath<true>(pass, path);
  } else {
    StoreRowsOnPath<false>(pass, path);
  }
}

}  // namespace tonecut
