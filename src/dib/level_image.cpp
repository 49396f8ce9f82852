#include "dib/level_image.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#include <tmmintrin.h>
#define TONECUT_HAVE_SSSE3_PATH 1
#endif

#include "dib/layout.h"
#include "platform/cpu.h"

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

#if defined(TONECUT_HAVE_SSSE3_PATH)
// Byte shuffles that gather channel `channel` of 16 pixels (48 bytes in three
// vectors) into one vector: part `part` of the input supplies output byte i
// when input byte 3i + channel lies in it; 0x80 clears the other bytes.
struct alignas(16) ShuffleMask {
  uint8_t bytes[16];
};
constexpr ShuffleMask MakeChannelMask(int channel, int part) {
  ShuffleMask mask{};
  for (int i = 0; i < 16; ++i) {
    const int at = 3 * i + channel - 16 * part;
    mask.bytes[i] = at >= 0 && at < 16 ? static_cast<uint8_t>(at) : 0x80;
  }
  return mask;
}
constexpr ShuffleMask kChannelMasks[3][3] = {
    {MakeChannelMask(0, 0), MakeChannelMask(0, 1), MakeChannelMask(0, 2)},
    {MakeChannelMask(1, 0), MakeChannelMask(1, 1), MakeChannelMask(1, 2)},
    {MakeChannelMask(2, 0), MakeChannelMask(2, 1), MakeChannelMask(2, 2)},
};

__attribute__((target("ssse3"))) inline __m128i GatherChannel(__m128i a, __m128i b, __m128i c, int channel) {
  const auto* masks = reinterpret_cast<const __m128i*>(kChannelMasks[channel]);
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128(masks)),
                                   _mm_shuffle_epi8(b, _mm_load_si128(masks + 1))),
                      _mm_shuffle_epi8(c, _mm_load_si128(masks + 2)));
}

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

bool HaveSsse3() { return CpuSupports(CpuFeature::kSsse3); }
#endif

// One row of 24-bit pixels into levels.
void ConvertColourRow(const uint8_t* in, uint8_t* out, int32_t width) {
#if defined(TONECUT_HAVE_SSSE3_PATH)
  if (HaveSsse3()) {
    ConvertColourRowSsse3(in, out, width);
    return;
  }
#endif
  ConvertColourRowScalar(in, out, width);
}

// Holds one lock on a source block for the duration of a scope.
class SourceLock {
 public:
  explicit SourceLock(HGLOBAL source)
      : source_(source), block_(static_cast<const uint8_t*>(GlobalLock(source))) {
    if (block_ != nullptr) size_ = GlobalSize(source);
  }
  ~SourceLock() {
    if (block_ != nullptr) GlobalUnlock(source_);
  }
  SourceLock(const SourceLock&) = delete;
  SourceLock& operator=(const SourceLock&) = delete;

  const uint8_t* block() const { return block_; }
  size_t size() const { return size_; }

 private:
  HGLOBAL source_;
  const uint8_t* block_;
  size_t size_ = 0;
};

// The part of a locked source that one loader call may read and write:
// colour-table entries and pixel rows wholly inside the block, rows and
// columns clipped to the level buffer.
struct SourceRows {
  const uint8_t* table = nullptr;
  uint32_t entries = 0;          // entries that lie inside both the table and the block
  const uint8_t* rows = nullptr;  // pixel row 0
  size_t stride = 0;             // source bytes per row
  int32_t width = 0;             // pixels to convert per row
  int32_t firstRow = 0;
  int32_t endRow = 0;            // firstRow >= endRow: nothing to convert
};

// Works out what a loader may touch. `tableSize` is the byte size that the
// loader's rule gives to the colour table. The header is trusted only as far
// as the block and the level buffer reach: rows the block does not hold in
// full are left out, and so are entries beyond the table or the block.
SourceRows FrameSource(const SourceLock& lock, uint64_t tableSize, int32_t imageWidth,
                       int32_t imageHeight, int32_t firstRow, int32_t endRow) {
  SourceRows frame;
  if (lock.block() == nullptr || lock.size() < kDibHeaderSize) return frame;
  const DibHeader header = ReadDibHeader(lock.block());
  if (header.biWidth <= 0 || header.biHeight <= 0 || header.biBitCount == 0) return frame;

  const uint64_t size = lock.size();
  const uint64_t tableStart = header.biSize;
  const uint64_t tableEnd = tableStart + tableSize;
  if (tableStart < size) {
    frame.table = lock.block() + tableStart;
    frame.entries = static_cast<uint32_t>(std::min<uint64_t>(tableSize, size - tableStart) / 4);
  }

  const uint64_t stride = static_cast<uint64_t>((int64_t{header.biBitCount} * header.biWidth + 31) / 32 * 4);
  const uint64_t rowsHeld = tableEnd < size ? (size - tableEnd) / stride : 0;
  frame.rows = lock.block() + std::min(tableEnd, size);
  frame.stride = static_cast<size_t>(stride);
  frame.width = std::min(header.biWidth, imageWidth);
  frame.firstRow = std::max(firstRow, 0);
  const int64_t lastRow = std::min<int64_t>({endRow, header.biHeight, imageHeight,
                                             static_cast<int64_t>(std::min<uint64_t>(rowsHeld, INT32_MAX))});
  frame.endRow = static_cast<int32_t>(lastRow);
  return frame;
}

// Level of every possible palette index (16 or 256 of them), by the colour
// rule or, for a grey call, the blue byte's high four bits. Indices without
// an entry get level 0. The other fields rearrange the same 256 levels for
// the vector paths.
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

void BuildEntryLevels(const SourceRows& frame, bool grey, IndexLevels& table) {
  std::memset(table.levels, 0, sizeof table.levels);
  const uint32_t count = std::min<uint32_t>(frame.entries, 256);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = frame.table + 4 * i;
    table.levels[i] = grey ? static_cast<uint8_t>(entry[0] >> 4) : ColourLevel(entry);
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

#if defined(TONECUT_HAVE_SSSE3_PATH)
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
#endif

using IndexRowConverter = void (*)(const uint8_t* in, uint8_t* out, int32_t width, const IndexLevels& table);

IndexRowConverter ChooseIndexRowConverter(int bitCount, const IndexLevels& table) {
#if defined(TONECUT_HAVE_SSSE3_PATH)
  if (HaveSsse3()) {
    if (bitCount == 4) return ConvertIndexRow4Ssse3;
    return table.followsHighNibble ? ConvertHighNibbleRowSsse3 : ConvertIndexRow8Ssse3;
  }
#else
  (void)table;
#endif
  return bitCount == 8 ? ConvertIndexRow8Scalar : ConvertIndexRow4Scalar;
}

void ConvertIndexedRows(const SourceRows& frame, int bitCount, const IndexLevels& table, uint8_t* pixels,
                        int32_t levelStride) {
  const IndexRowConverter convert = ChooseIndexRowConverter(bitCount, table);
  for (int32_t y = frame.firstRow; y < frame.endRow; ++y) {
    const uint8_t* in = frame.rows + static_cast<size_t>(y) * frame.stride;
    uint8_t* out = pixels + static_cast<intptr_t>(y + 2) * levelStride + 2;
    convert(in, out, frame.width, table);
  }
}

// Table size of the grey loader: biClrUsed counts only when the header is
// long enough to hold it.
uint32_t GreyTableSize(const DibHeader& header) {
  uint32_t count = header.biClrUsed & 0xFFFFu;
  if (header.biSize < 36 || count == 0) count = 1u << header.biBitCount;
  return static_cast<uint16_t>(4 * count);
}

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

#if defined(__SSE2__) && defined(TONECUT_HAVE_SSSE3_PATH)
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

// Tallies of pairs of levels in four-bit counters: byte lane i of tally[k]
// counts level 2k in its low four bits and level 2k + 1 in its high four bits,
// over the pixels of column i of the vectors added since the last spill.
struct PairTallies {
  __m128i tally[8];
  __m128i byteSums[8];  // 64-bit sums of whole tally bytes: low count + 16 x high count
  __m128i highSums[8];  // 64-bit sums of the high four bits, still 16 x their count
};

// Adds `rows` vectors of 16 levels, one from each row down from `levels`, to
// tally[kFirst .. kFirst + 3]: one shuffle and one byte addition per pair of
// levels. Every vector adds 1 to exactly one four-bit counter of each lane, so
// `rows` must not exceed kMostNibbleAdditions between spills. Four pairs at a
// time keep their tables and tallies in registers.
template <int kFirst>
__attribute__((target("ssse3"))) inline void AddColumnToTallies(const uint8_t* levels, intptr_t stride, int32_t rows,
                                                                __m128i tally[8]) {
  const auto* tables = reinterpret_cast<const __m128i*>(kPairTallies) + kFirst;
  const __m128i table0 = _mm_load_si128(tables), table1 = _mm_load_si128(tables + 1);
  const __m128i table2 = _mm_load_si128(tables + 2), table3 = _mm_load_si128(tables + 3);
  __m128i tally0 = tally[kFirst], tally1 = tally[kFirst + 1], tally2 = tally[kFirst + 2], tally3 = tally[kFirst + 3];
  for (const uint8_t* const end = levels + rows * stride; levels != end; levels += stride) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels));
    tally0 = _mm_add_epi8(tally0, _mm_shuffle_epi8(table0, v));
    tally1 = _mm_add_epi8(tally1, _mm_shuffle_epi8(table1, v));
    tally2 = _mm_add_epi8(tally2, _mm_shuffle_epi8(table2, v));
    tally3 = _mm_add_epi8(tally3, _mm_shuffle_epi8(table3, v));
  }
  tally[kFirst] = tally0;
  tally[kFirst + 1] = tally1;
  tally[kFirst + 2] = tally2;
  tally[kFirst + 3] = tally3;
}

// Moves the four-bit counters into the 64-bit sums and clears them. The whole
// bytes add up to the low count plus 16 times the high count exactly, so the
// low count is what remains after taking away the sum of the high four bits.
__attribute__((target("ssse3"))) inline void SpillTallies(PairTallies& t) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i highNibbles = _mm_set1_epi8(static_cast<char>(0xF0));
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    t.byteSums[k] = _mm_add_epi64(t.byteSums[k], _mm_sad_epu8(t.tally[k], zero));
    t.highSums[k] = _mm_add_epi64(t.highSums[k], _mm_sad_epu8(_mm_and_si128(t.tally[k], highNibbles), zero));
    t.tally[k] = zero;
  }
}

// Adds to counts how often each level occurs in `chunks` x 16 columns of
// `rows` rows from `row` on, one column of 16 down the rows at a time.
__attribute__((target("ssse3"))) void CountSixteensSsse3(const uint8_t* row, intptr_t stride, int32_t rows,
                                                         int32_t chunks, uint32_t counts[16]) {
  PairTallies t;
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    t.tally[k] = _mm_setzero_si128();
    t.byteSums[k] = _mm_setzero_si128();
    t.highSums[k] = _mm_setzero_si128();
  }
  for (int32_t c = 0; c < chunks; ++c) {
    for (int32_t r = 0; r < rows; r += kMostNibbleAdditions) {
      // The rows are still in the cache for the second four pairs.
      const uint8_t* column = row + static_cast<intptr_t>(r) * stride + 16 * c;
      const int32_t n = std::min(kMostNibbleAdditions, rows - r);
      AddColumnToTallies<0>(column, stride, n, t.tally);
      AddColumnToTallies<4>(column, stride, n, t.tally);
      SpillTallies(t);
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const __m128i whole = _mm_add_epi64(t.byteSums[k], _mm_unpackhi_epi64(t.byteSums[k], t.byteSums[k]));
    const __m128i high = _mm_add_epi64(t.highSums[k], _mm_unpackhi_epi64(t.highSums[k], t.highSums[k]));
    counts[2 * k] += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sub_epi64(whole, high)));
    counts[2 * k + 1] += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_epi64(high, 4)));
  }
}

// The same count 32 columns at a time, for processors that have AVX2. A
// shuffle looks up within each 16-byte half, so both halves carry the tables.
template <int kFirst>
__attribute__((target("avx2"))) inline void AddColumnToTalliesAvx2(const uint8_t* levels, intptr_t stride,
                                                                   int32_t rows, __m256i tally[8]) {
  const auto* tables = reinterpret_cast<const __m128i*>(kPairTallies) + kFirst;
  const __m256i table0 = _mm256_broadcastsi128_si256(_mm_load_si128(tables));
  const __m256i table1 = _mm256_broadcastsi128_si256(_mm_load_si128(tables + 1));
  const __m256i table2 = _mm256_broadcastsi128_si256(_mm_load_si128(tables + 2));
  const __m256i table3 = _mm256_broadcastsi128_si256(_mm_load_si128(tables + 3));
  __m256i tally0 = tally[kFirst], tally1 = tally[kFirst + 1], tally2 = tally[kFirst + 2], tally3 = tally[kFirst + 3];
  for (const uint8_t* const end = levels + rows * stride; levels != end; levels += stride) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels));
    tally0 = _mm256_add_epi8(tally0, _mm256_shuffle_epi8(table0, v));
    tally1 = _mm256_add_epi8(tally1, _mm256_shuffle_epi8(table1, v));
    tally2 = _mm256_add_epi8(tally2, _mm256_shuffle_epi8(table2, v));
    tally3 = _mm256_add_epi8(tally3, _mm256_shuffle_epi8(table3, v));
  }
  tally[kFirst] = tally0;
  tally[kFirst + 1] = tally1;
  tally[kFirst + 2] = tally2;
  tally[kFirst + 3] = tally3;
}

// Adds to counts how often each level occurs in `chunks` x 32 columns of
// `rows` rows from `row` on.
__attribute__((target("avx2"))) void CountThirtyTwosAvx2(const uint8_t* row, intptr_t stride, int32_t rows,
                                                         int32_t chunks, uint32_t counts[16]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i highNibbles = _mm256_set1_epi8(static_cast<char>(0xF0));
  __m256i tally[8];
  __m256i byteSums[8];
  __m256i highSums[8];
  for (int k = 0; k < 8; ++k) {
    tally[k] = zero;
    byteSums[k] = zero;
    highSums[k] = zero;
  }
  for (int32_t c = 0; c < chunks; ++c) {
    for (int32_t r = 0; r < rows; r += kMostNibbleAdditions) {
      const uint8_t* column = row + static_cast<intptr_t>(r) * stride + 32 * c;
      const int32_t n = std::min(kMostNibbleAdditions, rows - r);
      AddColumnToTalliesAvx2<0>(column, stride, n, tally);
      AddColumnToTalliesAvx2<4>(column, stride, n, tally);
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        byteSums[k] = _mm256_add_epi64(byteSums[k], _mm256_sad_epu8(tally[k], zero));
        highSums[k] = _mm256_add_epi64(highSums[k], _mm256_sad_epu8(_mm256_and_si256(tally[k], highNibbles), zero));
        tally[k] = zero;
      }
    }
  }
  for (int k = 0; k < 8; ++k) {
    const __m128i bytes = _mm_add_epi64(_mm256_castsi256_si128(byteSums[k]), _mm256_extracti128_si256(byteSums[k], 1));
    const __m128i high = _mm_add_epi64(_mm256_castsi256_si128(highSums[k]), _mm256_extracti128_si256(highSums[k], 1));
    const __m128i whole = _mm_add_epi64(bytes, _mm_unpackhi_epi64(bytes, bytes));
    const __m128i highTotal = _mm_add_epi64(high, _mm_unpackhi_epi64(high, high));
    counts[2 * k] += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sub_epi64(whole, highTotal)));
    counts[2 * k + 1] += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_epi64(highTotal, 4)));
  }
}

bool HaveAvx2() { return CpuSupports(CpuFeature::kAvx2); }

#endif

}  // namespace

int LevelImage::Init(const uint8_t* sourceHeader) {
  header = ReadDibHeader(sourceHeader);
  rows = header.biHeight + 4;
  stride = header.biWidth + 4;
  const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(stride);
  // Cleared by the allocator: for a page-sized buffer that means fresh zero
  // pages, first touched by the workers that load them, not a pass over the
  // whole buffer on the calling thread.
  pixels = static_cast<uint8_t*>(HeapAllocateZeroed(bytes));
  return pixels != nullptr ? 1 : 0;
}

int LevelImage::LoadRows(HGLOBAL source, int greyFlag, int32_t firstRow, int32_t endRow) {
  const SourceLock lock(source);
  if (lock.block() == nullptr) return kSourceNotLocked;
  if (pixels == nullptr || lock.size() < kDibHeaderSize) return 0;
  const uint16_t bitCount = ReadDibHeader(lock.block()).biBitCount;
  bool loaded = true;
  if (greyFlag != 0) {
    if (bitCount == 4 || bitCount == 8) loaded = LoadGreyRows(source, firstRow, endRow);
  } else if (bitCount == 4) {
    loaded = LoadColorRows4(source, firstRow, endRow);
  } else if (bitCount == 8) {
    loaded = LoadColorRows8(source, firstRow, endRow);
  } else if (bitCount == 24) {
    loaded = LoadColorRows24(source, firstRow, endRow);
  }
  return loaded ? 0 : kSourceNotLocked;
}

bool LevelImage::LoadColorRows4(HGLOBAL source, int32_t firstRow, int32_t endRow) {
  return LoadIndexedRows(source, firstRow, endRow, false);
}

bool LevelImage::LoadColorRows8(HGLOBAL source, int32_t firstRow, int32_t endRow) {
  return LoadIndexedRows(source, firstRow, endRow, false);
}

bool LevelImage::LoadColorRows24(HGLOBAL source, int32_t firstRow, int32_t endRow) {
  const SourceLock lock(source);
  if (lock.block() == nullptr) return false;
  if (lock.size() < kDibHeaderSize) return true;
  // A colour table announced by biClrUsed is skipped, counted at full width.
  const uint64_t tableSize = uint64_t{4} * ReadDibHeader(lock.block()).biClrUsed;
  const SourceRows frame = FrameSource(lock, tableSize, stride - 4, rows - 4, firstRow, endRow);
  for (int32_t y = frame.firstRow; y < frame.endRow; ++y) {
    const uint8_t* in = frame.rows + static_cast<size_t>(y) * frame.stride;
    uint8_t* out = pixels + static_cast<intptr_t>(y + 2) * stride + 2;
    ConvertColourRow(in, out, frame.width);
  }
  return true;
}

bool LevelImage::LoadGreyRows(HGLOBAL source, int32_t firstRow, int32_t endRow) {
  return LoadIndexedRows(source, firstRow, endRow, true);
}

bool LevelImage::LoadIndexedRows(HGLOBAL source, int32_t firstRow, int32_t endRow, bool greyRule) {
  const SourceLock lock(source);
  if (lock.block() == nullptr) return false;
  if (lock.size() < kDibHeaderSize) return true;
  const DibHeader sourceHeader = ReadDibHeader(lock.block());
  if (sourceHeader.biBitCount != 4 && sourceHeader.biBitCount != 8) return true;
  const uint32_t tableSize = greyRule ? GreyTableSize(sourceHeader) : ColorTableSize(sourceHeader);
  const SourceRows frame = FrameSource(lock, tableSize, stride - 4, rows - 4, firstRow, endRow);
  IndexLevels table;
  BuildEntryLevels(frame, greyRule, table);
  ConvertIndexedRows(frame, sourceHeader.biBitCount, table, pixels, stride);
  return true;
}

void LevelImage::CountLevels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t counts[16]) const {
  for (int level = 0; level < 16; ++level) counts[level] = 0;
  if (x0 > x1 || y0 > y1) return;
  const int32_t columns = x1 - x0 + 1;
  int32_t scalarFrom = 0;
#if defined(__SSE2__)
  const int32_t chunks = columns / 16;
  scalarFrom = chunks * 16;
  const uint8_t* firstRow = pixels + static_cast<intptr_t>(y0 + 2) * stride + 2 + x0;
  bool counted = chunks == 0;
#if defined(TONECUT_HAVE_SSSE3_PATH)
  if (!counted && HaveAvx2()) {
    const int32_t wide = chunks / 2;
    if (wide > 0) CountThirtyTwosAvx2(firstRow, stride, y1 - y0 + 1, wide, counts);
    if (chunks % 2 != 0) CountSixteensSsse3(firstRow + 32 * wide, stride, y1 - y0 + 1, 1, counts);
    counted = true;
  }
  if (!counted && HaveSsse3()) {
    CountSixteensSsse3(firstRow, stride, y1 - y0 + 1, chunks, counts);
    counted = true;
  }
#endif
  for (int32_t done = 0; !counted && done < chunks; done += kMostChunks) {
    CountSixteens(firstRow + 16 * done, stride, y1 - y0 + 1, std::min(kMostChunks, chunks - done), counts);
  }
#endif
  for (int32_t y = y0; y <= y1; ++y) {
    const uint8_t* row = pixels + static_cast<intptr_t>(y + 2) * stride + 2 + x0;
    for (int32_t x = scalarFrom; x < columns; ++x) ++counts[row[x]];
  }
}

void LevelImage::Release() {
  HeapRelease(pixels);
  pixels = nullptr;
}

}  // namespace tonecut
