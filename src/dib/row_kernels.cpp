#include "dib/row_kernels.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/cpu.h"

#if defined(TONECUT_X86_KERNELS)
#include <immintrin.h>

#include "dib/channel_gather.h"
#endif

namespace tonecut {
namespace {

// Level of every grey value by the colour rule: (g + 9) / 17.
constexpr std::array<uint8_t, 256> MakeColourLevels() {
  std::array<uint8_t, 256> levels{};
  for (int grey = 0; grey < 256; ++grey) levels[grey] = static_cast<uint8_t>((grey + 9) / 17);
  return levels;
}
constexpr std::array<uint8_t, 256> kColourLevels = MakeColourLevels();

// (R + G + B) / 3 without a division; exact for every sum from 0 to 765.
constexpr uint32_t DivideSumByThree(uint32_t sum) { return (sum * 349525u + 1024u) >> 20; }

inline uint8_t ColourLevel(const uint8_t* bgr) {
  return kColourLevels[DivideSumByThree(uint32_t{bgr[0]} + bgr[1] + bgr[2])];
}

// Level of every sum of the three colour bytes, by the colour rule: one
// lookup per 24-bit pixel.
constexpr std::array<uint8_t, 766> MakeSumLevels() {
  std::array<uint8_t, 766> levels{};
  for (uint32_t sum = 0; sum < 766; ++sum) levels[sum] = kColourLevels[DivideSumByThree(sum)];
  return levels;
}
constexpr std::array<uint8_t, 766> kSumLevels = MakeSumLevels();

// The vector path's arithmetic for the same rule: (sum / 3 + 9) / 17 equals
// (sum + 27) / 51, done as a 16-bit multiply that keeps the high half.
constexpr uint32_t VectorSumLevel(uint32_t sum) { return ((sum + 27) * 1286u) >> 16; }
constexpr bool VectorRuleExact() {
  for (uint32_t sum = 0; sum < 766; ++sum) {
    if (VectorSumLevel(sum) != kSumLevels[sum]) return false;
  }
  return true;
}
static_assert(VectorRuleExact(), "the vector colour rule must match the table for every sum");

void ConvertColourRowScalar(const uint8_t* in, uint8_t* out, int32_t width) {
  for (int32_t x = 0; x < width; ++x, in += 3) out[x] = kSumLevels[uint32_t{in[0]} + in[1] + in[2]];
}
#if defined(TONECUT_X86_KERNELS)
// Sixteen pixels at a time: the three channels gathered apart, summed in 16
// bits and mapped to levels by VectorSumLevel; the rest of the row as in the
// scalar path.
__attribute__((target("ssse3"))) void ConvertColourRowSsse3(const uint8_t* in, uint8_t* out, int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i rounding = _mm_set1_epi16(27);
  const __m128i reciprocal = _mm_set1_epi16(1286);
  int32_t x = 0;
  for (; width - x >= 16; x += 16, in += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    const __m128i blue = GatherChannel(a, b, c, 0);
    const __m128i green = GatherChannel(a, b, c, 1);
    const __m128i red = GatherChannel(a, b, c, 2);
    __m128i low = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(blue, zero), _mm_unpacklo_epi8(green, zero)),
                                _mm_unpacklo_epi8(red, zero));
    __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(blue, zero), _mm_unpackhi_epi8(green, zero)),
                                 _mm_unpackhi_epi8(red, zero));
    low = _mm_mulhi_epu16(_mm_add_epi16(low, rounding), reciprocal);
    high = _mm_mulhi_epu16(_mm_add_epi16(high, rounding), reciprocal);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
  }
  ConvertColourRowScalar(in, out + x, width - x);
}

// Thirty-two pixels at a time: pixels 0 to 15 of the step in the low halves
// of the vectors and pixels 16 to 31 in the high halves, each half worked
// as in ConvertColourRowSsse3; the rest of the row goes to that.
__attribute__((target("avx2"))) void ConvertColourRowAvx2(const uint8_t* in, uint8_t* out, int32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i rounding = _mm256_set1_epi16(27);
  const __m256i reciprocal = _mm256_set1_epi16(1286);
  int32_t x = 0;
  for (; width - x >= 32; x += 32, in += 96) {
    __m256i a, b, c;
    LoadThirtyTwoPixels(in, &a, &b, &c);
    const __m256i blue = GatherChannelAvx2(a, b, c, 0);
    const __m256i green = GatherChannelAvx2(a, b, c, 1);
    const __m256i red = GatherChannelAvx2(a, b, c, 2);
    __m256i low =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(blue, zero), _mm256_unpacklo_epi8(green, zero)),
                         _mm256_unpacklo_epi8(red, zero));
    __m256i high =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(blue, zero), _mm256_unpackhi_epi8(green, zero)),
                         _mm256_unpackhi_epi8(red, zero));
    low = _mm256_mulhi_epu16(_mm256_add_epi16(low, rounding), reciprocal);
    high = _mm256_mulhi_epu16(_mm256_add_epi16(high, rounding), reciprocal);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(low, high));
  }
  // The SSSE3 code is not VEX-encoded: leaving the upper halves dirty would
  // make every one of its instructions wait for them.
  _mm256_zeroupper();
  ConvertColourRowSsse3(in, out + x, width - x);
}
#endif

// The plain rules: byte x of the row indexes the table; with 4 bits, pixel 2k
// is the high four bits of byte k and pixel 2k + 1 the low.
void ConvertIndexRow8Scalar(const uint8_t* in, uint8_t* out, int32_t width, const IndexLevels& table) {
  for (int32_t x = 0; x < width; ++x) out[x] = table.levels[in[x]];
}

void ConvertIndexRow4Scalar(const uint8_t* in, uint8_t* out, int32_t width, const IndexLevels& table) {
  const int32_t pairs = width / 2;
  for (int32_t k = 0; k < pairs; ++k) {
    out[2 * k] = table.levels[in[k] >> 4];
    out[2 * k + 1] = table.levels[in[k] & 15];
  }
  if (width % 2 != 0) out[width - 1] = table.levels[in[pairs] >> 4];
}

#if defined(TONECUT_X86_KERNELS)
// 4 bits: the 16 levels fit one shuffle. Sixteen bytes give 32 pixels, the
// high four bits of each byte first.
__attribute__((target("ssse3"))) void ConvertIndexRow4Ssse3(const uint8_t* in, uint8_t* out, int32_t width,
                                                            const IndexLevels& table) {
  const __m128i levels = _mm_load_si128(reinterpret_cast<const __m128i*>(table.levels));
  const __m128i lowNibbles = _mm_set1_epi8(0x0F);
  int32_t x = 0;
  for (; width - x >= 32; x += 32, in += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), lowNibbles);
    const __m128i low = _mm_and_si128(bytes, lowNibbles);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_shuffle_epi8(levels, _mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 16),
                     _mm_shuffle_epi8(levels, _mm_unpackhi_epi8(high, low)));
  }
  ConvertIndexRow4Scalar(in, out + x, width - x, table);
}

// 8 bits whose level follows the high four bits: one shuffle on them.
__attribute__((target("ssse3"))) void ConvertHighNibbleRowSsse3(const uint8_t* in, uint8_t* out, int32_t width,
                                                                const IndexLevels& table) {
  const __m128i levels = _mm_load_si128(reinterpret_cast<const __m128i*>(table.byHighNibble));
  const __m128i lowNibbles = _mm_set1_epi8(0x0F);
  int32_t x = 0;
  for (; width - x >= 16; x += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), lowNibbles);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_shuffle_epi8(levels, high));
  }
  ConvertIndexRow8Scalar(in + x, out + x, width - x, table);
}

// Any 8-bit table, as eight shuffles of the packed pairs. A shuffle gives 0
// in every lane whose index byte has bit 7 set, so the index is arranged to
// have bit 7 clear only in the lanes whose bits 5 to 7 select the pair being
// looked up: with bit 4 cleared, the index minus 32j lies in 0 .. 15 exactly
// for those lanes, and adding 0x70 with unsigned saturation keeps its low
// four bits there and sets bit 7 everywhere else. Bit 4 of the index then
// picks the low or the high four bits of the pair.
__attribute__((target("ssse3"))) void ConvertIndexRow8Ssse3(const uint8_t* in, uint8_t* out, int32_t width,
                                                            const IndexLevels& table) {
  const auto* pairs = reinterpret_cast<const __m128i*>(table.pairs);
  const __m128i withoutBit4 = _mm_set1_epi8(static_cast<char>(0xEF));
  const __m128i bit4 = _mm_set1_epi8(0x10);
  const __m128i pairStep = _mm_set1_epi8(32);
  const __m128i outsideToBit7 = _mm_set1_epi8(0x70);
  const __m128i lowNibbles = _mm_set1_epi8(0x0F);
  int32_t x = 0;
  for (; width - x >= 16; x += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    __m128i offset = _mm_and_si128(bytes, withoutBit4);
    __m128i found = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      const __m128i index = _mm_adds_epu8(offset, outsideToBit7);
      found = _mm_or_si128(found, _mm_shuffle_epi8(_mm_load_si128(pairs + j), index));
      offset = _mm_sub_epi8(offset, pairStep);
    }
    // Where bit 4 is set, the high four bits: swap them in, then keep four.
    const __m128i takeHigh = _mm_cmpeq_epi8(_mm_and_si128(bytes, bit4), bit4);
    const __m128i shifted = _mm_srli_epi16(found, 4);
    const __m128i chosen = _mm_xor_si128(found, _mm_and_si128(_mm_xor_si128(found, shifted), takeHigh));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_and_si128(chosen, lowNibbles));
  }
  ConvertIndexRow8Scalar(in + x, out + x, width - x, table);
}

// The AVX2 forms of the three kernels above: the same shuffles on both
// 16-byte halves of a vector, with the tables in both halves.
__attribute__((target("avx2"))) void ConvertIndexRow4Avx2(const uint8_t* in, uint8_t* out, int32_t width,
                                                          const IndexLevels& table) {
  const __m256i levels =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table.levels)));
  const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
  int32_t x = 0;
  // Thirty-two bytes give 64 pixels. The interleaving works within halves:
  // pixels 0-15 and 32-47 come out of the first, 16-31 and 48-63 out of the
  // second, and the two permutes put the halves in order.
  for (; width - x >= 64; x += 64, in += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), lowNibbles);
    const __m256i low = _mm256_and_si256(bytes, lowNibbles);
    const __m256i first = _mm256_shuffle_epi8(levels, _mm256_unpacklo_epi8(high, low));
    const __m256i second = _mm256_shuffle_epi8(levels, _mm256_unpackhi_epi8(high, low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 32), _mm256_permute2x128_si256(first, second, 0x31));
  }
  _mm256_zeroupper();  // before SSSE3 code, as in ConvertColourRowAvx2
  ConvertIndexRow4Ssse3(in, out + x, width - x, table);
}

__attribute__((target("avx2"))) void ConvertHighNibbleRowAvx2(const uint8_t* in, uint8_t* out, int32_t width,
                                                              const IndexLevels& table) {
  const __m256i levels =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table.byHighNibble)));
  const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
  int32_t x = 0;
  for (; width - x >= 32; x += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), lowNibbles);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_shuffle_epi8(levels, high));
  }
  _mm256_zeroupper();
  ConvertHighNibbleRowSsse3(in + x, out + x, width - x, table);
}

__attribute__((target("avx2"))) void ConvertIndexRow8Avx2(const uint8_t* in, uint8_t* out, int32_t width,
                                                          const IndexLevels& table) {
  const auto* pairs = reinterpret_cast<const __m128i*>(table.pairs);
  const __m256i withoutBit4 = _mm256_set1_epi8(static_cast<char>(0xEF));
  const __m256i bit4 = _mm256_set1_epi8(0x10);
  const __m256i pairStep = _mm256_set1_epi8(32);
  const __m256i outsideToBit7 = _mm256_set1_epi8(0x70);
  const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
  __m256i widePairs[8];
  for (int j = 0; j < 8; ++j) widePairs[j] = _mm256_broadcastsi128_si256(_mm_load_si128(pairs + j));
  int32_t x = 0;
  for (; width - x >= 32; x += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    __m256i offset = _mm256_and_si256(bytes, withoutBit4);
    __m256i found = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      const __m256i index = _mm256_adds_epu8(offset, outsideToBit7);
      found = _mm256_or_si256(found, _mm256_shuffle_epi8(widePairs[j], index));
      offset = _mm256_sub_epi8(offset, pairStep);
    }
    const __m256i takeHigh = _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit4), bit4);
    const __m256i shifted = _mm256_srli_epi16(found, 4);
    const __m256i chosen = _mm256_xor_si256(found, _mm256_and_si256(_mm256_xor_si256(found, shifted), takeHigh));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_and_si256(chosen, lowNibbles));
  }
  _mm256_zeroupper();
  ConvertIndexRow8Ssse3(in + x, out + x, width - x, table);
}
#endif

}  // namespace

ColourRowConverter ChooseColourRowConverter() {
#if defined(TONECUT_X86_KERNELS)
  if (ChooseVectorPath() == VectorPath::kAvx2) return ConvertColourRowAvx2;
  if (ChooseVectorPath() >= VectorPath::kSsse3) return ConvertColourRowSsse3;
#endif
  return ConvertColourRowScalar;
}

void BuildIndexLevels(const uint8_t* entryTable, uint32_t entries, bool greyRule, IndexLevels& table) {
  std::memset(table.levels, 0, sizeof table.levels);
  const uint32_t count = std::min<uint32_t>(entries, 256);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = entryTable + 4 * i;
    table.levels[i] = greyRule ? static_cast<uint8_t>(entry[0] >> 4) : ColourLevel(entry);
  }
  table.followsHighNibble = true;
  for (int i = 0; i < 256; ++i) {
    if (table.levels[i] != table.levels[i & 0xF0]) table.followsHighNibble = false;
  }
  for (int h = 0; h < 16; ++h) table.byHighNibble[h] = table.levels[h << 4];
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 16; ++i) {
      table.pairs[j][i] = static_cast<uint8_t>(table.levels[32 * j + i] | table.levels[32 * j + 16 + i] << 4);
    }
  }
}

IndexRowConverter ChooseIndexRowConverter(int bitCount, const IndexLevels& table) {
#if defined(TONECUT_X86_KERNELS)
  if (ChooseVectorPath() == VectorPath::kAvx2) {
    if (bitCount == 4) return ConvertIndexRow4Avx2;
    return table.followsHighNibble ? ConvertHighNibbleRowAvx2 : ConvertIndexRow8Avx2;
  }
  if (ChooseVectorPath() >= VectorPath::kSsse3) {
    if (bitCount == 4) return ConvertIndexRow4Ssse3;
    return table.followsHighNibble ? ConvertHighNibbleRowSsse3 : ConvertIndexRow8Ssse3;
  }
#else
  (void)table;
#endif
  return bitCount == 8 ? ConvertIndexRow8Scalar : ConvertIndexRow4Scalar;
}

}  // namespace tonecut
