#include "binarize/blocks.h"

#include <cstring>

#include "binarize/binarizer.h"
#include "binarize/estimate.h"
#include "binarize/global.h"
#include "binarize/grid.h"
#include "binarize/output_bitmap.h"
#include "binarize/variant.h"
#include "dib/level_image.h"
#include "platform/scope_exit.h"

namespace tonecut {

namespace {

constexpr int32_t kNarrowPageWidth = 4096;  // up to here blocks are as wide as they are high
constexpr int64_t kBlockWidthStep = 8;      // wider blocks come in multiples of 8 pixels
constexpr int32_t kCacheLine = 64;

// Runs one worker phase: job A on a thread of its own, then job B, and waits
// for both. A job whose thread cannot be started is done here on the calling
// thread instead, so the phase is complete, with the same result, before this
// returns.
void RunPhase(LPTHREAD_START_ROUTINE routine, BlockJob& jobA, BlockJob& jobB) {
  HANDLE threads[2] = {CreateThread(nullptr, 0, routine, &jobA, 0, nullptr),
                       CreateThread(nullptr, 0, routine, &jobB, 0, nullptr)};
  if (threads[0] == nullptr) routine(&jobA);
  if (threads[1] == nullptr) routine(&jobB);
  if (threads[0] != nullptr && threads[1] != nullptr) {
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  } else if (threads[0] != nullptr) {
    WaitForMultipleObjects(1, &threads[0], TRUE, INFINITE);
  } else if (threads[1] != nullptr) {
    WaitForMultipleObjects(1, &threads[1], TRUE, INFINITE);
  }
  if (threads[0] != nullptr) CloseHandle(threads[0]);
  if (threads[1] != nullptr) CloseHandle(threads[1]);
}

// A zero-filled grid array of `cells` values, or null.
int16_t* AllocateGridArray(int32_t cells) {
  const size_t bytes = static_cast<size_t>(cells) * sizeof(int16_t);
  return static_cast<int16_t*>(HeapAllocateZeroed(bytes));
}

}  // namespace

BlockGeometry ComputeBlockGeometry(int32_t width, int32_t height) {
  int64_t blockWidth = kBlockHeight;
  if (width > kNarrowPageWidth) {
    blockWidth = (int64_t{width} + 63) / 64;
    if (blockWidth % kBlockWidthStep != 0) {
      blockWidth = (blockWidth + kBlockWidthStep - 1) / kBlockWidthStep * kBlockWidthStep;
    }
  }
  BlockGeometry geometry;
  geometry.blockWidth = static_cast<int32_t>(blockWidth);
  geometry.blockColumns = static_cast<int32_t>(width / blockWidth);
  geometry.blockRows = height / kBlockHeight;
  geometry.blockPixels = static_cast<int32_t>(blockWidth * kBlockHeight);
  return geometry;
}

bool BlockGeometryFits(int32_t width, int32_t height) {
  return width >= kMinimumBlockPage && height >= kMinimumBlockPage && width <= kMostBlockWidth &&
         height <= kMostBlockRows;
}

void SplitBlockRows(BlockJob& jobA, BlockJob& jobB) {
  jobB = jobA;
  const int32_t half = jobA.blockRows / 2;
  jobA.firstBlockRow = 0;
  jobA.endBlockRow = half;
  jobA.firstPixelRow = 0;
  jobA.endPixelRow = half * jobA.blockHeight;
  jobB.firstBlockRow = half;
  jobB.endBlockRow = jobA.blockRows;
  jobB.firstPixelRow = half * jobA.blockHeight;
  jobB.endPixelRow = jobA.height;
}

DWORD WINAPI EstimateThreadProc(void* job) {
  auto* blockJob = static_cast<BlockJob*>(job);
  return static_cast<DWORD>(blockJob->binarizer->EstimateBlockRows(blockJob));
}

DWORD WINAPI ThresholdThreadProc(void* job) {
  auto* blockJob = static_cast<BlockJob*>(job);
  return static_cast<DWORD>(blockJob->binarizer->ThresholdBlockRows(blockJob));
}

int Binarizer::EstimateBlockRows(BlockJob* job) {
  // The job's rows are loaded one block row at a time, each just before its
  // blocks are estimated, while its levels are still in this core's cache;
  // the last block row takes the rest of the job's rows with it. Every row of
  // the job is loaded once, as by one call over the whole range.
  const int32_t columns = job->blockColumns;
  int32_t loaded = job->firstPixelRow;
  for (int32_t r = job->firstBlockRow; r < job->endBlockRow; ++r) {
    const int32_t y0 = r * job->blockHeight;
    const int32_t y1 = y0 + job->blockHeight - 1;
    const int32_t through = r + 1 < job->endBlockRow ? y1 + 1 : job->endPixelRow;
    if (!job->levelImage->LoadRows(job->source, job->greyFlag, loaded, through)) {
      job->rowsMissing = 1;
      return 0;
    }
    loaded = through;
    int16_t* estimateRow = job->estimates + static_cast<intptr_t>(r + 1) * columns;
    for (int32_t c = 0; c < columns; ++c) {
      const int32_t x0 = c * job->blockWidth;
      const int32_t x1 = x0 + job->blockWidth - 1;
      estimateRow[c] = EstimateBlockThreshold(*job->levelImage, x0, y0, x1, y1, job->blockPixels);
    }
  }
  if (loaded < job->endPixelRow &&
      !job->levelImage->LoadRows(job->source, job->greyFlag, loaded, job->endPixelRow)) {
    job->rowsMissing = 1;
  }
  return 0;
}

int Binarizer::ThresholdBlockRows(BlockJob* job) {
  const int32_t columns = job->blockColumns;
  const int32_t lastBlockRow = job->height / job->blockHeight - 1;
  uint8_t* limits = job->columnLimits;
  for (int32_t r = job->firstBlockRow; r < job->endBlockRow; ++r) {
    int32_t y0 = r * job->blockHeight;
    int32_t y1 = y0 + job->blockHeight - 1;
    if (r == lastBlockRow) {
      // The remainder rows, never estimated, go with the last block row.
      y0 = (job->blockRows - 1) * job->blockHeight;
      y1 = job->height - 1;
    }
    const int16_t* thresholdRow = job->thresholds + static_cast<intptr_t>(r + 1) * columns;
    // Block row 0 is thresholded throughout with the value of its first block;
    // the automatic method gives its blocks their own values, as in every
    // other row, so that paper shaded across the page keeps its first row.
    const bool firstRow = r == 0 && (variant == nullptr || !variant->automatic);
    // Each column takes its block's threshold, so that the block row is
    // thresholded in whole rows across the page, as block by block.
    for (int32_t c = 0; c < columns; ++c) {
      const int32_t threshold = firstRow ? thresholdRow[0] : thresholdRow[c];
      std::memset(limits + c * job->blockWidth, PlainLimit(threshold), static_cast<size_t>(job->blockWidth));
    }
    // The right-hand strip takes the row's last block's threshold; it is
    // empty when the width is a multiple of the block width.
    const int32_t stripThreshold = firstRow ? thresholdRow[0] : thresholdRow[columns - 1];
    const int32_t stripStart = columns * job->blockWidth;
    if (stripStart < job->width) {
      std::memset(limits + stripStart, PlainLimit(stripThreshold), static_cast<size_t>(job->width - stripStart));
    }
    StoreThresholdRows(*job->levelImage, job->outPixels, job->outStride, y0, y1, limits, 0);
  }
  return 0;
}

bool Binarizer::ThresholdWholePage(const LevelImage& levelImage, const ThresholdGrid& grid, const BlockJob& job) {
  const int32_t blocks = int32_t{grid.blockRows} * grid.blockColumns;
  const int32_t flat = CountFlatBlocks(grid.estimates + grid.blockColumns, blocks);
  const bool global = ReachesFlatShare(flat, blocks, variant->flatShare);
  variant->blocks = blocks;
  variant->flatBlocks = flat;
  variant->choseGlobal = global;
  if (!global) return false;

  // Every row is loaded once the estimation is done.
  uint32_t counts[16];
  levelImage.CountLevels(0, 0, job.width - 1, job.height - 1, counts);
  const int32_t threshold = ChooseGlobalThreshold(counts, job.width, job.height, 0, 0);
  variant->pageThreshold = threshold;
  variant->unshiftedThreshold = threshold;
  StoreThresholdRows(levelImage, job.outPixels, job.outStride, 0, job.height - 1, nullptr, PlainLimit(threshold));
  return true;
}

bool Binarizer::BinarizeBlocks(HGLOBAL source, LevelImage& levelImage, HGLOBAL output, int greyFlag) {
  const int32_t width = levelImage.header.biWidth;
  const int32_t height = levelImage.header.biHeight;
  // The driver refuses such pages first; the 16-bit job fields would wrap.
  if (!BlockGeometryFits(width, height) || levelImage.pixels == nullptr) return false;

  // Releases the grid and the output lock, and closes the progress run, on
  // every path from here: End is paired with Begin whatever fails.
  ThresholdGrid grid;
  uint8_t* outBlock = nullptr;
  const ScopeExit release([&] {
    HeapRelease(grid.estimates);
    HeapRelease(grid.thresholds);
    if (progress != nullptr) progress->End();
    if (outBlock != nullptr) GlobalUnlock(output);
  });
  if (progress != nullptr) progress->Begin();

  outBlock = static_cast<uint8_t*>(GlobalLock(output));
  if (outBlock == nullptr) return false;

  const BlockGeometry geometry = ComputeBlockGeometry(width, height);

  BlockJob jobA{};
  jobA.binarizer = this;
  jobA.levelImage = &levelImage;
  jobA.height = height;
  jobA.width = width;
  jobA.outStride = OutputStride(width);
  jobA.blockPixels = geometry.blockPixels;
  jobA.blockRows = static_cast<int16_t>(geometry.blockRows);
  jobA.blockColumns = static_cast<int16_t>(geometry.blockColumns);
  jobA.blockHeight = static_cast<int16_t>(kBlockHeight);
  jobA.blockWidth = static_cast<int16_t>(geometry.blockWidth);
  jobA.outPixels = outBlock + kOutputPixelOffset;
  jobA.greyFlag = greyFlag;
  jobA.source = source;

  if (progress != nullptr) progress->Step(30);

  // Grid row 0 of both arrays and the last row of the estimates are guard
  // rows around the block rows.
  grid.blockRows = jobA.blockRows;
  grid.blockColumns = jobA.blockColumns;
  const int32_t columns = grid.blockColumns;
  // The thresholds array also holds the two jobs' rows of column limits,
  // each on cache lines of its own.
  const int32_t thresholdCells = (grid.blockRows + 1) * columns;
  const int32_t limitsBytes = (width + kCacheLine - 1) / kCacheLine * kCacheLine;
  const int32_t limitsCells = (2 * limitsBytes + 2 * kCacheLine) / 2;
  grid.estimates = AllocateGridArray((grid.blockRows + 2) * columns);
  grid.thresholds = grid.estimates != nullptr ? AllocateGridArray(thresholdCells + limitsCells) : nullptr;
  if (grid.thresholds == nullptr) return false;

  jobA.thresholds = grid.thresholds;
  jobA.estimates = grid.estimates;
  BlockJob jobB;
  SplitBlockRows(jobA, jobB);
  const auto limitsStart = reinterpret_cast<uintptr_t>(grid.thresholds + thresholdCells);
  jobA.columnLimits = reinterpret_cast<uint8_t*>((limitsStart + kCacheLine - 1) / kCacheLine * kCacheLine);
  jobB.columnLimits = jobA.columnLimits + limitsBytes;

  RunPhase(EstimateThreadProc, jobA, jobB);
  if (jobA.rowsMissing != 0 || jobB.rowsMissing != 0) return false;

  if (progress != nullptr) progress->Step(60);

  if (variant != nullptr && variant->automatic && ThresholdWholePage(levelImage, grid, jobA)) {
    if (progress != nullptr) progress->Step(100);
    return true;
  }

  for (int32_t k = 0; k < grid.blockRows; ++k) {
    const RowPosition position = k == 0 ? FirstRow : (k == grid.blockRows - 1 ? LastRow : MiddleRow);
    int16_t* thresholdRow = grid.thresholds + static_cast<intptr_t>(k) * columns;
    const int16_t* estimateRow = grid.estimates + static_cast<intptr_t>(k) * columns;
    CompleteThresholdRow(thresholdRow + columns, thresholdRow, columns, position, estimateRow + columns,
                         estimateRow + 2 * columns, estimateRow);
  }
  HeapRelease(grid.estimates);
  grid.estimates = nullptr;
  if (variant != nullptr) RecordBlockThresholds(grid, variant);

  if (progress != nullptr) progress->Step(90);

  RunPhase(ThresholdThreadProc, jobA, jobB);
  HeapRelease(grid.thresholds);
  grid.thresholds = nullptr;

  // End follows, then the output is unlocked last.
  if (progress != nullptr) progress->Step(100);
  return true;
}

}  // namespace tonecut
