#include "cleanup/speck_removal.h"

#include <cstdint>
#include <cstring>

#include "dib/dib_header.h"
#include "platform/platform.h"

namespace tonecut {
namespace {

constexpr int32_t kWordPixels = 64;

// The ink bits of pixels 64 x word .. 64 x word + 63 of a row, the first
// pixel in the top bit. Bytes past the row's last pixel are not read, and
// pixels past the width count as paper.
uint64_t InkWord(const uint8_t* row, int32_t word, int32_t width) {
  const int32_t pixelsLeft = width - word * kWordPixels;
  const uint8_t* at = row + static_cast<intptr_t>(word) * 8;
  uint64_t value = 0;
  if (pixelsLeft >= kWordPixels) {
    std::memcpy(&value, at, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return ~value;
  }
  const int32_t bytes = (pixelsLeft + 7) / 8;
  for (int32_t i = 0; i < 8; ++i) value = value << 8 | (i < bytes ? at[i] : 0xFF);
  return ~value & ~uint64_t{0} << (kWordPixels - pixelsLeft);
}

int32_t WordsPerRow(int32_t width) { return (width + kWordPixels - 1) / kWordPixels; }

int LeadingZeros(uint64_t value) { return __builtin_clzll(value); }  // value is not 0

// The set bits of a word, without the library call that __builtin_popcountll
// becomes on processors taken without the popcnt instruction.
int PopCount(uint64_t value) {
  value = value - ((value >> 1) & 0x5555555555555555u);
  value = (value & 0x3333333333333333u) + ((value >> 2) & 0x3333333333333333u);
  value = (value + (value >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((value * 0x0101010101010101u) >> 56);
}

// Calls emit(first, last) for every run of ink in one row, left to right.
template <typename Emit>
void ForEachRun(const uint8_t* row, int32_t width, Emit emit) {
  bool inRun = false;
  int32_t start = 0;
  const int32_t words = WordsPerRow(width);
  for (int32_t word = 0; word < words; ++word) {
    const uint64_t ink = InkWord(row, word, width);
    const int32_t base = word * kWordPixels;
    int position = 0;  // bits of this word already looked at
    while (position < kWordPixels) {
      // The bits from `position` on, moved to the top; bits shifted in are 0.
      const uint64_t ahead = (inRun ? ~ink : ink) << position;
      if (ahead == 0) break;  // the state holds to the end of the word
      position += LeadingZeros(ahead);
      if (inRun) {
        emit(start, base + position - 1);
      } else {
        start = base + position;
      }
      inRun = !inRun;
    }
  }
  if (inRun) emit(start, width - 1);
}

// The number of runs of ink in one row: pixels of ink whose left neighbour
// is paper.
int64_t CountRuns(const uint8_t* row, int32_t width) {
  int64_t runs = 0;
  uint64_t previousLast = 0;  // ink bit of the pixel left of this word
  const int32_t words = WordsPerRow(width);
  for (int32_t word = 0; word < words; ++word) {
    const uint64_t ink = InkWord(row, word, width);
    const uint64_t left = ink >> 1 | previousLast << 63;
    runs += PopCount(ink & ~left);
    previousLast = ink & 1;
  }
  return runs;
}

void PaintWhite(uint8_t* row, int32_t first, int32_t last) {
  for (int32_t x = first; x <= last; ++x) {
    if ((x & 7) == 0 && x + 7 <= last) {
      const int32_t end = (last + 1) & ~7;
      std::memset(row + x / 8, 0xFF, static_cast<size_t>(end - x) / 8);
      x = end - 1;
      continue;
    }
    row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x & 7)));
  }
}

struct Run {
  int32_t first;
  int32_t last;
};

// Union-find over runs: a root holds minus its component's pixel count, any
// other entry the index of a run nearer the root.
int32_t FindRoot(int32_t* parent, int32_t run) {
  while (parent[run] >= 0) {
    const int32_t up = parent[run];
    if (parent[up] >= 0) parent[run] = parent[up];  // path halving
    run = up;
  }
  return run;
}

void Join(int32_t* parent, int32_t a, int32_t b) {
  a = FindRoot(parent, a);
  b = FindRoot(parent, b);
  if (a == b) return;
  if (parent[a] > parent[b]) {  // keep the larger component's root
    const int32_t swap = a;
    a = b;
    b = swap;
  }
  parent[a] += parent[b];
  parent[b] = a;
}

}  // namespace

int64_t CountInk(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
  if (width <= 0 || height <= 0) return 0;
  // Bit order does not matter to a count: whole words as they lie in memory,
  // then the row's last word through InkWord, which masks the padding.
  int64_t ink = 0;
  const int32_t fullWords = width / kWordPixels;
  const int32_t words = WordsPerRow(width);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<intptr_t>(y) * stride;
    int64_t rowInk = 0;
    for (int32_t word = 0; word < fullWords; ++word) {
      uint64_t value;
      std::memcpy(&value, row + static_cast<intptr_t>(word) * 8, 8);
      rowInk += PopCount(~value);
    }
    if (fullWords < words) rowInk += PopCount(InkWord(row, fullWords, width));
    ink += rowInk;
  }
  return ink;
}

int64_t RemoveSpecks(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t largestSpeck) {
  if (largestSpeck <= 0 || width <= 0 || height <= 0) return 0;

  // Counting the runs first sizes the working memory exactly, in one piece.
  int64_t totalRuns = 0;
  for (int32_t y = 0; y < height; ++y) totalRuns += CountRuns(pixels + static_cast<intptr_t>(y) * stride, width);
  if (totalRuns == 0) return 0;
  // Run indices are 32-bit, and the arrays' sizes must fit a 32-bit size_t too.
  if (totalRuns > kInt32Max || static_cast<uint64_t>(totalRuns) > SIZE_MAX / sizeof(Run) ||
      static_cast<uint64_t>(height) + 1 > SIZE_MAX / sizeof(int32_t)) {
    return -1;
  }

  const size_t runCount = static_cast<size_t>(totalRuns);
  auto* runs = static_cast<Run*>(HeapAllocate(runCount * sizeof(Run)));
  auto* parent = static_cast<int32_t*>(HeapAllocate(runCount * sizeof(int32_t)));
  auto* rowStart = static_cast<int32_t*>(HeapAllocate((static_cast<size_t>(height) + 1) * sizeof(int32_t)));
  if (runs == nullptr || parent == nullptr || rowStart == nullptr) {
    HeapRelease(runs);
    HeapRelease(parent);
    HeapRelease(rowStart);
    return -1;
  }

  // The labelling pass: each run of a row joins every run of the row above
  // that it touches, diagonally included.
  int32_t count = 0;
  int32_t previousFirst = 0;
  for (int32_t y = 0; y < height; ++y) {
    rowStart[y] = count;
    const int32_t previousEnd = count;
    int32_t above = previousFirst;
    ForEachRun(pixels + static_cast<intptr_t>(y) * stride, width, [&](int32_t first, int32_t last) {
      const int32_t index = count++;
      runs[index] = {first, last};
      parent[index] = -(last - first + 1);
      while (above < previousEnd && runs[above].last < first - 1) ++above;
      // `above` stays: the last run joined here may touch the next run too.
      for (int32_t touching = above; touching < previousEnd && runs[touching].first <= last + 1; ++touching) {
        Join(parent, index, touching);
      }
    });
    previousFirst = previousEnd;
  }
  rowStart[height] = count;

  int64_t removed = 0;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = pixels + static_cast<intptr_t>(y) * stride;
    for (int32_t run = rowStart[y]; run < rowStart[y + 1]; ++run) {
      if (-parent[FindRoot(parent, run)] > largestSpeck) continue;
      PaintWhite(row, runs[run].first, runs[run].last);
      removed += runs[run].last - runs[run].first + 1;
    }
  }
  HeapRelease(runs);
  HeapRelease(parent);
  HeapRelease(rowStart);
  return removed;
}

}  // namespace tonecut
