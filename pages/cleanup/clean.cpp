#include "cleanup/clean.h"

#include <cstdint>
#include <cstring>

#include "platform/cpu.h"
#include "platform/platform.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tonecut {
namespace {

// The paper is estimated on cells of 4 x 4 pixels, in fixed point: a cell
// holds 16 times the mean of its smoothed pixels.
constexpr int32_t kCell = 4;
constexpr int32_t kCellScale = 16;
constexpr int32_t kCellLevels = 255 * kCellScale + 1;
// A closing over 9 x 9 cells (36 pixels) takes away strokes up to about 30
// pixels wide and keeps the shading of the paper under them.
constexpr int32_t kPaperRadius = 4;
// The darkest ink (the 1 % quantile) is stretched down to this level.
constexpr int32_t kInkTarget = 40;
constexpr int32_t kMostGain = 8;
// Text: the darkest 1 % lies at least this many times further below the
// paper than the 25 % quantile does, which paper grain never gives.
constexpr int32_t kTextSpread = 6;

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Starts `routine` on a worker for `first` and runs it here for `second`;
// returns when both are done. A worker that cannot be started is replaced by
// the calling thread, with the same result.
template <typename Job>
DWORD WINAPI RunJob(void* job) {
  static_cast<Job*>(job)->Run();
  return 0;
}

template <typename Job>
void RunOnTwo(Job& first, Job& second) {
  HANDLE worker = CreateThread(nullptr, 0, RunJob<Job>, &first, 0, nullptr);
  if (worker == nullptr) first.Run();
  second.Run();
  if (worker != nullptr) {
    WaitForMultipleObjects(1, &worker, TRUE, INFINITE);
    CloseHandle(worker);
  }
}

// Heap arrays released together at the end of a call.
class Arena {
 public:
  ~Arena() {
    for (int i = 0; i < count_; ++i) HeapRelease(blocks_[i]);
  }
  template <typename T>
  T* Take(int64_t elements) {
    if (failed_ || count_ == kMost || elements < 0) {
      failed_ = true;
      return nullptr;
    }
    void* block = HeapAllocate(static_cast<size_t>(elements > 0 ? elements : 1) * sizeof(T));
    if (block == nullptr) {
      failed_ = true;
      return nullptr;
    }
    blocks_[count_++] = block;
    return static_cast<T*>(block);
  }
  bool Failed() const { return failed_; }

 private:
  static constexpr int kMost = 32;  // more than one call takes
  void* blocks_[kMost] = {};
  int count_ = 0;
  bool failed_ = false;
};

struct Page {
  const uint8_t* grey;
  int32_t width, height, stride;
  int32_t cellsWide, cellsHigh;
};

// The two loops over a row's pixels of the cells are written once and
// vectorised by the compiler twice, for AVX2 and for the baseline; the cells
// take the one chosen where the other kernels are.

// 1 2 1 across one row, the edge pixels repeated: four times the row's
// horizontal smoothing.
__attribute__((always_inline)) inline void SmoothAcrossRow(const uint8_t* row, int32_t width, uint16_t* out) {
  if (width == 1) {
    out[0] = static_cast<uint16_t>(4 * row[0]);
    return;
  }
  out[0] = static_cast<uint16_t>(3 * row[0] + row[1]);
  for (int32_t x = 1; x < width - 1; ++x) out[x] = static_cast<uint16_t>(row[x - 1] + 2 * row[x] + row[x + 1]);
  out[width - 1] = static_cast<uint16_t>(row[width - 2] + 3 * row[width - 1]);
}

// Adds the rows' 1 2 1 down of their sums across, rounded, to `columns`.
__attribute__((always_inline)) inline void AddSmoothedRowOf(const uint16_t* above, const uint16_t* here,
                                                            const uint16_t* below, int32_t width,
                                                            uint16_t* columns) {
  for (int32_t x = 0; x < width; ++x) {
    columns[x] = static_cast<uint16_t>(columns[x] + ((above[x] + 2 * here[x] + below[x] + 8) >> 4));
  }
}

// The two loops, as built for one processor.
struct RowLoops {
  void (*smooth)(const uint8_t* row, int32_t width, uint16_t* out);
  void (*add)(const uint16_t* above, const uint16_t* here, const uint16_t* below, int32_t width,
              uint16_t* columns);
};

void SmoothAcrossPlain(const uint8_t* row, int32_t width, uint16_t* out) { SmoothAcrossRow(row, width, out); }
void AddSmoothedRowPlain(const uint16_t* above, const uint16_t* here, const uint16_t* below, int32_t width,
                         uint16_t* columns) {
  AddSmoothedRowOf(above, here, below, width, columns);
}
#if defined(__SSE2__)
__attribute__((target("avx2"))) void SmoothAcrossAvx2(const uint8_t* row, int32_t width, uint16_t* out) {
  SmoothAcrossRow(row, width, out);
}
__attribute__((target("avx2"))) void AddSmoothedRowAvx2(const uint16_t* above, const uint16_t* here,
                                                        const uint16_t* below, int32_t width, uint16_t* columns) {
  AddSmoothedRowOf(above, here, below, width, columns);
}
#endif

RowLoops ChooseRowLoops() {
#if defined(__SSE2__)
  if (ChooseVectorPath() == VectorPath::kAvx2) return {SmoothAcrossAvx2, AddSmoothedRowAvx2};
#endif
  return {SmoothAcrossPlain, AddSmoothedRowPlain};
}

// Cell values of the cell rows [cellFrom, cellTo): each the rounded mean of
// its pixels after the 3 x 3 smoothing, times 16.
struct CellJob {
  const Page* page;
  int32_t cellFrom, cellTo;
  uint16_t* cells;
  uint16_t* across[3];  // the horizontal sums of three consecutive rows
  uint16_t* columns;    // per column, the smoothed pixels of the cell row so far
  RowLoops loops;

  void Run() const {
    const Page& p = *page;
    const int32_t w = p.width;
    auto rowAt = [&p](int32_t y) {
      return p.grey + static_cast<intptr_t>(Max(0, Min(y, p.height - 1))) * p.stride;
    };
    const int32_t yFrom = cellFrom * kCell, yTo = Min(cellTo * kCell, p.height);
    uint16_t* above = across[0];
    uint16_t* here = across[1];
    uint16_t* below = across[2];
    loops.smooth(rowAt(yFrom - 1), w, above);
    loops.smooth(rowAt(yFrom), w, here);
    std::memset(columns, 0, static_cast<size_t>(w) * sizeof(uint16_t));
    for (int32_t y = yFrom; y < yTo; ++y) {
      loops.smooth(rowAt(y + 1), w, below);
      loops.add(above, here, below, w, columns);
      uint16_t* spare = above;
      above = here;
      here = below;
      below = spare;
      if ((y + 1) % kCell != 0 && y + 1 != p.height) continue;

      const int32_t cellY = y / kCell;
      const int32_t rows = y - cellY * kCell + 1;
      uint16_t* cellRow = cells + static_cast<intptr_t>(cellY) * p.cellsWide;
      const int32_t fullCells = w / kCell;
      for (int32_t i = 0; i < fullCells; ++i) {
        const uint16_t* c = columns + kCell * i;
        cellRow[i] = static_cast<uint16_t>(c[0] + c[1] + c[2] + c[3]);
      }
      if (rows != kCell) {
        for (int32_t i = 0; i < fullCells; ++i) {
          const int32_t count = rows * kCell;
          cellRow[i] = static_cast<uint16_t>((kCellScale * cellRow[i] + count / 2) / count);
        }
      }
      if (fullCells < p.cellsWide) {
        const int32_t columnsLeft = w - fullCells * kCell;
        int32_t sum = 0;
        for (int32_t x = fullCells * kCell; x < w; ++x) sum += columns[x];
        const int32_t count = rows * columnsLeft;
        cellRow[fullCells] = static_cast<uint16_t>((kCellScale * sum + count / 2) / count);
      }
      std::memset(columns, 0, static_cast<size_t>(w) * sizeof(uint16_t));
    }
  }
};

template <bool kLargest>
uint16_t Pick(uint16_t a, uint16_t b) {
  return kLargest ? (a > b ? a : b) : (a < b ? a : b);
}

// The largest (or smallest) value of each row within 4 cells either side,
// clipped at the row's ends: the best of three, then the best of three of
// those 3 apart, whose windows cover the clipped 9 exactly.
template <bool kLargest>
void FilterAcross(const uint16_t* in, uint16_t* three, uint16_t* out, int32_t wide, int32_t rowFrom,
                  int32_t rowTo) {
  static_assert(kPaperRadius == 4, "two steps of three cover 9");
  for (int32_t y = rowFrom; y < rowTo; ++y) {
    const uint16_t* from = in + static_cast<intptr_t>(y) * wide;
    uint16_t* to = out + static_cast<intptr_t>(y) * wide;
    if (wide == 1) {
      to[0] = from[0];
      continue;
    }
    three[0] = Pick<kLargest>(from[0], from[1]);
    for (int32_t x = 1; x < wide - 1; ++x)
      three[x] = Pick<kLargest>(Pick<kLargest>(from[x - 1], from[x]), from[x + 1]);
    three[wide - 1] = Pick<kLargest>(from[wide - 2], from[wide - 1]);
    auto clipped = [three, wide](int32_t x) {
      return Pick<kLargest>(Pick<kLargest>(three[Max(0, x - 3)], three[x]), three[Min(wide - 1, x + 3)]);
    };
    const int32_t innerFrom = Min(3, wide), innerTo = Max(innerFrom, wide - 3);
    for (int32_t x = 0; x < innerFrom; ++x) to[x] = clipped(x);
    for (int32_t x = innerFrom; x < innerTo; ++x) {
      to[x] = Pick<kLargest>(Pick<kLargest>(three[x - 3], three[x]), three[x + 3]);
    }
    for (int32_t x = innerTo; x < wide; ++x) to[x] = clipped(x);
  }
}

// The same down each column, for the rows [rowFrom, rowTo) of `high`.
template <bool kLargest>
void FilterDown(const uint16_t* in, uint16_t* out, int32_t wide, int32_t high, int32_t rowFrom, int32_t rowTo) {
  for (int32_t y = rowFrom; y < rowTo; ++y) {
    const int32_t first = Max(0, y - kPaperRadius), last = Min(high - 1, y + kPaperRadius);
    uint16_t* to = out + static_cast<intptr_t>(y) * wide;
    std::memcpy(to, in + static_cast<intptr_t>(first) * wide, static_cast<size_t>(wide) * sizeof(uint16_t));
    for (int32_t k = first + 1; k <= last; ++k) {
      const uint16_t* from = in + static_cast<intptr_t>(k) * wide;
      for (int32_t x = 0; x < wide; ++x) to[x] = Pick<kLargest>(from[x], to[x]);
    }
  }
}

// The first half of the 3 x 3 mean: each cell and its neighbours across.
void SumAcross(const uint16_t* in, uint16_t* sums, int32_t wide, int32_t rowFrom, int32_t rowTo) {
  for (int32_t y = rowFrom; y < rowTo; ++y) {
    const uint16_t* from = in + static_cast<intptr_t>(y) * wide;
    uint16_t* to = sums + static_cast<intptr_t>(y) * wide;
    for (int32_t x = 0; x < wide; ++x) {
      int32_t sum = from[x];
      if (x > 0) sum += from[x - 1];
      if (x + 1 < wide) sum += from[x + 1];
      to[x] = static_cast<uint16_t>(sum);
    }
  }
}

// The second: the rounded mean of each cell's 3 x 3 neighbourhood, clipped
// at the edges, from the sums across.
void MeanDown(const uint16_t* sums, uint16_t* out, int32_t wide, int32_t high, int32_t rowFrom, int32_t rowTo) {
  auto span = [](int32_t at, int32_t size) { return 1 + (at > 0 ? 1 : 0) + (at + 1 < size ? 1 : 0); };
  for (int32_t y = rowFrom; y < rowTo; ++y) {
    const uint16_t* up = sums + static_cast<intptr_t>(Max(0, y - 1)) * wide;
    const uint16_t* mid = sums + static_cast<intptr_t>(y) * wide;
    const uint16_t* down = sums + static_cast<intptr_t>(Min(high - 1, y + 1)) * wide;
    const int32_t rows = span(y, high);
    uint16_t* to = out + static_cast<intptr_t>(y) * wide;
    auto mean = [&](int32_t x) {
      int32_t sum = mid[x];
      if (y > 0) sum += up[x];
      if (y + 1 < high) sum += down[x];
      const int32_t count = rows * span(x, wide);
      to[x] = static_cast<uint16_t>((sum + count / 2) / count);
    };
    if (rows < 3 || wide < 3) {
      for (int32_t x = 0; x < wide; ++x) mean(x);
      continue;
    }
    // Inside, nine cells: the sums fit 16 bits (9 x 4080), and the constant
    // divisor lets the compiler take whole vectors.
    mean(0);
    for (int32_t x = 1; x < wide - 1; ++x) {
      const auto sum = static_cast<uint16_t>(up[x] + mid[x] + down[x] + 4);
      to[x] = static_cast<uint16_t>(sum / 9);
    }
    mean(wide - 1);
  }
}

// One step over the cell grid, its rows shared between two threads.
template <typename Step>
struct CellRowsJob {
  const Step* step;
  int32_t rowFrom, rowTo;
  uint16_t* scratch;  // a row of cells of the thread's own
  void Run() const { (*step)(rowFrom, rowTo, scratch); }
};

template <typename Step>
void OnTwo(int32_t high, uint16_t* const scratch[2], const Step& step) {
  CellRowsJob<Step> first{&step, 0, high / 2, scratch[0]}, second{&step, high / 2, high, scratch[1]};
  RunOnTwo(first, second);
}

// The weights, in eighths, of a pixel's own cell and of its nearer neighbour
// for the pixel at `offset` 0..3 in its cell: cell centres lie 1.5 pixels in.
constexpr int32_t kOwnWeight[kCell] = {5, 7, 7, 5};

// One row of cells blended across to every pixel of the page's width, in
// eighths of the cells' values.
void BlendAcross(const uint16_t* cells, int32_t wide, uint16_t* out) {
  for (int32_t i = 0; i < wide; ++i) {
    const int32_t left = cells[i > 0 ? i - 1 : 0], centre = cells[i], right = cells[i + 1 < wide ? i + 1 : i];
    uint16_t* to = out + kCell * i;
    to[0] = static_cast<uint16_t>(5 * centre + 3 * left);
    to[1] = static_cast<uint16_t>(7 * centre + left);
    to[2] = static_cast<uint16_t>(7 * centre + right);
    to[3] = static_cast<uint16_t>(5 * centre + 3 * right);
  }
}

// One row normalised: per pixel the paper brightness b, blended down from
// the two cell rows `own` and `other` (eighths of blends across, so 64ths of
// 16 times a grey value), rounded and at least 1; then
// min(255, (255 grey + b / 2) / b).
void NormaliseRowPlain(const uint8_t* grey, const uint16_t* own, const uint16_t* other, int32_t ownWeight,
                       int32_t from, int32_t width, uint8_t* out) {
  const int32_t otherWeight = 8 - ownWeight;
  for (int32_t x = from; x < width; ++x) {
    const int32_t b = Max(1, (ownWeight * own[x] + otherWeight * other[x] + 512) >> 10);
    out[x] = static_cast<uint8_t>(Min(255, (255 * grey[x] + b / 2) / b));
  }
}

#if defined(__SSE2__)
// Eight pixels' b from the blends, in 32-bit lanes.
inline void PaperOfEight(__m128i own, __m128i other, __m128i weights, __m128i* low, __m128i* high) {
  const __m128i half = _mm_set1_epi32(512);
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi32(1);
  __m128i l = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(own, other), weights), half), 10);
  __m128i h = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(own, other), weights), half), 10);
  *low = _mm_or_si128(l, _mm_and_si128(_mm_cmpeq_epi32(l, zero), one));
  *high = _mm_or_si128(h, _mm_and_si128(_mm_cmpeq_epi32(h, zero), one));
}

// Four quotients (255 grey + b / 2) / b. Exact: the quotient is below 2^16,
// so the correctly rounded float quotient never reaches the integer above
// the true one, nor falls below an integer that the true one reaches.
inline __m128i QuotientOfFour(__m128i grey, __m128i b) {
  const __m128i numerator = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(grey, 8), grey), _mm_srli_epi32(b, 1));
  return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(numerator), _mm_cvtepi32_ps(b)));
}

void NormaliseRow(const uint8_t* grey, const uint16_t* own, const uint16_t* other, int32_t ownWeight,
                  int32_t width, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = _mm_set1_epi32(ownWeight | (8 - ownWeight) << 16);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + x));
    const __m128i g0 = _mm_unpacklo_epi8(g, zero), g1 = _mm_unpackhi_epi8(g, zero);
    __m128i b[4];
    PaperOfEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(own + x)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + x)), weights, &b[0], &b[1]);
    PaperOfEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(own + x + 8)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + x + 8)), weights, &b[2], &b[3]);
    const __m128i q0 = QuotientOfFour(_mm_unpacklo_epi16(g0, zero), b[0]);
    const __m128i q1 = QuotientOfFour(_mm_unpackhi_epi16(g0, zero), b[1]);
    const __m128i q2 = QuotientOfFour(_mm_unpacklo_epi16(g1, zero), b[2]);
    const __m128i q3 = QuotientOfFour(_mm_unpackhi_epi16(g1, zero), b[3]);
    // Both packs saturate: quotients above 255 become 255.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3)));
  }
  NormaliseRowPlain(grey, own, other, ownWeight, x, width, out);
}

// The same sixteen pixels a step in 8-lane halves, with the same integer b
// and the same correctly rounded float quotient: every byte as above.
__attribute__((target("avx2"))) inline __m256i PaperOfEightAvx2(const uint16_t* own, const uint16_t* other,
                                                                __m256i weights) {
  const __m256i pairs = _mm256_or_si256(
      _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(own))),
      _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(other))), 16));
  const __m256i b =
      _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, weights), _mm256_set1_epi32(512)), 10);
  return _mm256_max_epi32(b, _mm256_set1_epi32(1));
}

__attribute__((target("avx2"))) inline __m256i QuotientOfEightAvx2(const uint8_t* grey, __m256i b) {
  const __m256i g = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(grey)));
  const __m256i numerator =
      _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(g, 8), g), _mm256_srli_epi32(b, 1));
  const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(numerator), _mm256_cvtepi32_ps(b)));
  return _mm256_min_epi32(q, _mm256_set1_epi32(255));
}

__attribute__((target("avx2"))) void NormaliseRowAvx2(const uint8_t* grey, const uint16_t* own,
                                                      const uint16_t* other, int32_t ownWeight, int32_t width,
                                                      uint8_t* out) {
  const __m256i weights = _mm256_set1_epi32(ownWeight | (8 - ownWeight) << 16);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i q0 = QuotientOfEightAvx2(grey + x, PaperOfEightAvx2(own + x, other + x, weights));
    const __m256i q1 = QuotientOfEightAvx2(grey + x + 8, PaperOfEightAvx2(own + x + 8, other + x + 8, weights));
    // Within each 128-bit lane: four of q0, then four of q1; put in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(q0, q1), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
  }
  NormaliseRowPlain(grey, own, other, ownWeight, x, width, out);
}
#else
void NormaliseRow(const uint8_t* grey, const uint16_t* own, const uint16_t* other, int32_t ownWeight,
                  int32_t width, uint8_t* out) {
  NormaliseRowPlain(grey, own, other, ownWeight, 0, width, out);
}
#endif

using NormaliseRowFunction = void (*)(const uint8_t*, const uint16_t*, const uint16_t*, int32_t, int32_t,
                                      uint8_t*);

NormaliseRowFunction ChooseNormaliseRow() {
#if defined(__SSE2__)
  if (ChooseVectorPath() == VectorPath::kAvx2) return NormaliseRowAvx2;
#endif
  return NormaliseRow;
}

// The normalised pixels of the rows [cellFrom, cellTo) of cells, written to
// `out` when it is not null, and their histogram, leaving out the pixels of
// floored cells.
struct NormaliseJob {
  const Page* page;
  int32_t cellFrom, cellTo;
  const uint16_t* paper;  // per cell, 16 x its paper brightness
  const uint8_t* floored;
  uint8_t* out;
  int32_t outStride;
  uint16_t* across[3];  // three cell rows blended across, and which they are
  int32_t acrossRow[3];
  uint8_t* normal;  // per pixel of a row, the normalised value
  NormaliseRowFunction normalise;
  // Four histograms, a pixel's by its column, so that a run of equal pixels
  // does not wait on one counter.
  uint32_t histograms[4][256];

  // Cell row `cellY` blended across, from the three kept or made afresh in
  // the slot of a row that is no longer needed.
  const uint16_t* Across(int32_t cellY) {
    int slot = 0;
    for (; slot < 3; ++slot) {
      if (acrossRow[slot] == cellY) return across[slot];
    }
    for (slot = 0; slot < 3; ++slot) {
      if (acrossRow[slot] < cellY - 1 || acrossRow[slot] > cellY + 1) break;
    }
    BlendAcross(paper + static_cast<intptr_t>(cellY) * page->cellsWide, page->cellsWide, across[slot]);
    acrossRow[slot] = cellY;
    return across[slot];
  }

  void Run() {
    const Page& p = *page;
    std::memset(histograms, 0, sizeof histograms);
    for (int32_t& row : acrossRow) row = -3;
    const int32_t yTo = Min(cellTo * kCell, p.height);
    const int32_t w = p.width;
    for (int32_t y = cellFrom * kCell; y < yTo; ++y) {
      const int32_t cellY = y / kCell, offset = y % kCell;
      const int32_t near = offset < 2 ? Max(0, cellY - 1) : Min(p.cellsHigh - 1, cellY + 1);
      const uint16_t* own = Across(cellY);
      const uint16_t* other = Across(near);
      const int32_t ownWeight = kOwnWeight[offset];
      const uint8_t* grey = p.grey + static_cast<intptr_t>(y) * p.stride;
      normalise(grey, own, other, ownWeight, w, normal);
      const uint8_t* flooredRow = floored + static_cast<intptr_t>(cellY) * p.cellsWide;
      uint8_t anyFloored = 0;
      for (int32_t i = 0; i < p.cellsWide; ++i) anyFloored |= flooredRow[i];
      int32_t x = 0;
      if (anyFloored == 0) {
        for (; x + 4 <= w; x += 4) {
          ++histograms[0][normal[x]];
          ++histograms[1][normal[x + 1]];
          ++histograms[2][normal[x + 2]];
          ++histograms[3][normal[x + 3]];
        }
        for (; x < w; ++x) ++histograms[0][normal[x]];
      } else {
        for (; x < w; ++x) histograms[x % 4][normal[x]] += flooredRow[x / kCell] == 0 ? 1 : 0;
      }
      if (out != nullptr) std::memcpy(out + static_cast<intptr_t>(y) * outStride, normal, static_cast<size_t>(w));
    }
  }
};

// Applies the 256-entry table to the rows [from, to) of `out`.
struct MapJob {
  uint8_t* out;
  int32_t outStride, width, from, to;
  const uint8_t* table;

  void Run() const {
    for (int32_t y = from; y < to; ++y) {
      uint8_t* row = out + static_cast<intptr_t>(y) * outStride;
      for (int32_t x = 0; x < width; ++x) row[x] = table[row[x]];
    }
  }
};

// The smallest level at which the histogram holds at least `numerator` /
// `denominator` of `total`.
int32_t Quantile(const uint64_t histogram[256], int64_t total, int64_t numerator, int64_t denominator) {
  int64_t below = 0;
  for (int32_t level = 0; level < 256; ++level) {
    below += static_cast<int64_t>(histogram[level]);
    if (below * denominator >= total * numerator) return level;
  }
  return 255;
}

void JudgeHistogram(const uint64_t histogram[256], CleanMeasure* measure) {
  int64_t total = 0;
  for (int32_t level = 0; level < 256; ++level) total += static_cast<int64_t>(histogram[level]);
  measure->counted = total;
  const int32_t m = Quantile(histogram, total, 1, 2);
  const int32_t i = Quantile(histogram, total, 1, 100);
  const int32_t q = Quantile(histogram, total, 1, 4);
  measure->median = m;
  measure->darkLevel = i;
  measure->quarter = q;
  measure->textContrast = total > 0 && m - i >= kTextSpread * Max(1, m - q);
  int32_t numerator = 1, denominator = 1;
  if (measure->textContrast) {
    numerator = m - kInkTarget;
    denominator = Max(1, m - i);
    if (numerator < denominator) numerator = denominator = 1;
    if (numerator > kMostGain * denominator) {
      numerator = kMostGain;
      denominator = 1;
    }
  }
  measure->gainNumerator = numerator;
  measure->gainDenominator = denominator;
  int64_t dark = 0;
  for (int32_t level = 0; level <= (m + i) / 2; ++level) dark += static_cast<int64_t>(histogram[level]);
  measure->darkPixels = dark;
  int64_t belowPaper = 0;
  for (int32_t level = 0; level < m - 2 * Max(1, m - q); ++level)
    belowPaper += static_cast<int64_t>(histogram[level]);
  measure->belowPaperPixels = belowPaper;
}

bool Analyse(const uint8_t* grey, int32_t width, int32_t height, int32_t stride, uint8_t* out, int32_t outStride,
             CleanMeasure* measure) {
  if (grey == nullptr || width < 1 || height < 1 || stride < width) return false;
  Page page{grey, width, height, stride, (width + kCell - 1) / kCell, (height + kCell - 1) / kCell};
  const int64_t cells = int64_t{page.cellsWide} * page.cellsHigh;
  const int32_t split = page.cellsHigh / 2;

  Arena arena;
  uint16_t* cellValues = arena.Take<uint16_t>(cells);
  uint16_t* scratch = arena.Take<uint16_t>(cells);
  uint8_t* floored = arena.Take<uint8_t>(cells);
  uint16_t* const threes[2] = {arena.Take<uint16_t>(page.cellsWide), arena.Take<uint16_t>(page.cellsWide)};
  static_assert(kCellLevels <= 65536, "cell values fit 16 bits");
  uint32_t* cellHistogram = arena.Take<uint32_t>(kCellLevels);
  CellJob cellJobs[2];
  for (CellJob& job : cellJobs) {
    job.page = &page;
    job.cells = cellValues;
    for (uint16_t*& row : job.across) row = arena.Take<uint16_t>(width);
    job.columns = arena.Take<uint16_t>(width);
    job.loops = ChooseRowLoops();
  }
  NormaliseJob* normaliseJobs = arena.Take<NormaliseJob>(2);
  for (int k = 0; normaliseJobs != nullptr && k < 2; ++k) {
    NormaliseJob& job = normaliseJobs[k];
    job.page = &page;
    job.cellFrom = k == 0 ? 0 : split;
    job.cellTo = k == 0 ? split : page.cellsHigh;
    job.paper = cellValues;
    job.floored = floored;
    job.out = out;
    job.outStride = outStride;
    for (uint16_t*& row : job.across) row = arena.Take<uint16_t>(int64_t{page.cellsWide} * kCell);
    job.normal = arena.Take<uint8_t>(width);
    job.normalise = ChooseNormaliseRow();
  }
  if (arena.Failed()) return false;

  cellJobs[0].cellFrom = 0;
  cellJobs[0].cellTo = split;
  cellJobs[1].cellFrom = split;
  cellJobs[1].cellTo = page.cellsHigh;
  RunOnTwo(cellJobs[0], cellJobs[1]);

  // The paper: a closing takes the ink away, the mean softens the steps.
  const int32_t wide = page.cellsWide, high = page.cellsHigh;
  OnTwo(high, threes, [&](int32_t from, int32_t to, uint16_t* three) {
    FilterAcross<true>(cellValues, three, scratch, wide, from, to);
  });
  OnTwo(high, threes,
        [&](int32_t from, int32_t to, uint16_t*) { FilterDown<true>(scratch, cellValues, wide, high, from, to); });
  OnTwo(high, threes, [&](int32_t from, int32_t to, uint16_t* three) {
    FilterAcross<false>(cellValues, three, scratch, wide, from, to);
  });
  OnTwo(high, threes, [&](int32_t from, int32_t to, uint16_t*) {
    FilterDown<false>(scratch, cellValues, wide, high, from, to);
  });
  OnTwo(high, threes,
        [&](int32_t from, int32_t to, uint16_t*) { SumAcross(cellValues, scratch, wide, from, to); });
  OnTwo(high, threes,
        [&](int32_t from, int32_t to, uint16_t*) { MeanDown(scratch, cellValues, wide, high, from, to); });

  // Cells far darker than the page's paper (a photograph, a black border)
  // are floored, so that they are not stretched as paper, and left out of
  // the measurement.
  std::memset(cellHistogram, 0, kCellLevels * sizeof(uint32_t));
  for (int64_t c = 0; c < cells; ++c) ++cellHistogram[cellValues[c]];
  int64_t seen = 0;
  int32_t medianCell = 0;
  while (medianCell < kCellLevels - 1 && (seen + cellHistogram[medianCell]) * 2 < cells) {
    seen += cellHistogram[medianCell++];
  }
  const auto paperFloor = static_cast<uint16_t>(medianCell / 2);
  for (int64_t c = 0; c < cells; ++c) {
    floored[c] = cellValues[c] < paperFloor ? 1 : 0;
    if (floored[c] != 0) cellValues[c] = paperFloor;
  }

  RunOnTwo(normaliseJobs[0], normaliseJobs[1]);

  uint64_t histogram[256];
  for (int32_t level = 0; level < 256; ++level) {
    histogram[level] = 0;
    for (const auto& counts : normaliseJobs[0].histograms) histogram[level] += counts[level];
    for (const auto& counts : normaliseJobs[1].histograms) histogram[level] += counts[level];
  }
  CleanMeasure result;
  result.paperLevel = (medianCell + kCellScale / 2) / kCellScale;
  JudgeHistogram(histogram, &result);

  if (out != nullptr) {
    // Ink is stretched below the paper by the gain; paper and anything
    // brighter becomes white.
    uint8_t table[256];
    for (int32_t n = 0; n < 256; ++n) {
      const int32_t below = Max(0, result.median - n);
      const int32_t stretched =
          (below * result.gainNumerator + result.gainDenominator / 2) / result.gainDenominator;
      table[n] = static_cast<uint8_t>(Max(0, 255 - stretched));
    }
    const int32_t splitRow = Min(split * kCell, height);
    MapJob first{out, outStride, width, 0, splitRow, table};
    MapJob second{out, outStride, width, splitRow, height, table};
    RunOnTwo(first, second);
  }
  *measure = result;
  return true;
}

}  // namespace

bool MeasureGreyPage(const uint8_t* grey, int32_t width, int32_t height, int32_t stride, CleanMeasure* measure) {
  return Analyse(grey, width, height, stride, nullptr, 0, measure);
}

bool CleanGreyPage(const uint8_t* grey, int32_t width, int32_t height, int32_t stride, uint8_t* out,
                   int32_t outStride, CleanMeasure* measure) {
  if (out == nullptr || outStride < width) return false;
  return Analyse(grey, width, height, stride, out, outStride, measure);
}

bool LooksNearlyBlank(const CleanMeasure& measure, int64_t inkPixels) {
  return measure.textContrast && inkPixels * 2 < measure.darkPixels;
}

int64_t MostInkOfNearlyBlank(int64_t pixels) { return pixels > 0 ? (pixels - 1) / 8 : 0; }

}  // namespace tonecut
