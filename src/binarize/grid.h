// The grid of per-block estimates and final thresholds, and its completion.
#pragma once

#include <cstdint>

namespace tonecut {

enum RowPosition : int16_t { FirstRow = 0, MiddleRow = 1, LastRow = 2 };

struct ThresholdGrid {
  int16_t blockRows = 0;
  int16_t blockColumns = 0;
  int16_t* estimates = nullptr;   // (blockRows + 2) x blockColumns, guard rows 0 and blockRows + 1
  int16_t* thresholds = nullptr;  // (blockRows + 1) x blockColumns, guard row 0
};

// Completes one block row: writes finalRow[0 .. columns - 1] from the row's
// estimates and its neighbouring rows, left to right. Returns 1.
int32_t CompleteThresholdRow(int16_t* finalRow, const int16_t* previousFinalRow, int32_t columns,
                             RowPosition position, const int16_t* estimateRow, const int16_t* nextEstimateRow,
                             const int16_t* previousEstimateRow);

// Folds the determined values of row[first .. last] into a cell's neighbour
// minimum and its `differs` flag.
void ScanNeighbourRow(int32_t first, int32_t last, int16_t& minimum, int32_t& differs, const int16_t* row);

}  // namespace tonecut
