#include "binarize/grid.h"

#include "binarize/estimate.h"

namespace tonecut {

namespace {

constexpr int16_t kFirstRowStart = 8;  // a first block row with nothing to go on starts here
constexpr int32_t kHighestThreshold = 10;

}  // namespace

void ScanNeighbourRow(int32_t first, int32_t last, int16_t& minimum, int32_t& differs, const int16_t* row) {
  for (int32_t column = first; column <= last; ++column) {
    const int16_t value = row[column];
    if (value == kUndetermined) continue;
    if (value < minimum) {
      if (minimum != kUndetermined) differs = 1;
      minimum = value;
    } else if (value > minimum) {
      differs = 1;
    }
  }
}

// The guard rows of the grid are zeros, which would count as determined
// thresholds of 0: the previous rows are read only below the first block row
// and the next row only above the last one.
int32_t CompleteThresholdRow(int16_t* finalRow, const int16_t* previousFinalRow, int32_t columns,
                             RowPosition position, const int16_t* estimateRow, const int16_t* nextEstimateRow,
                             const int16_t* previousEstimateRow) {
  for (int32_t i = 0; i < columns; ++i) {
    int32_t left = i - 1;
    while (left >= 0 && estimateRow[left] == kUndetermined) --left;
    int32_t right = i + 1;
    while (right < columns && estimateRow[right] == kUndetermined) ++right;
    const bool hasLeft = left >= 0;
    const bool hasRight = right < columns;

    // In the own row only the nearest determined block on each side counts;
    // in the neighbouring rows every determined block between those two does,
    // the whole width when the own row has nothing else determined.
    const int32_t first = hasLeft ? left : 0;
    const int32_t last = hasRight ? right : columns - 1;

    int16_t minimum = kUndetermined;
    int32_t differs = 0;
    if (hasRight) ScanNeighbourRow(right, right, minimum, differs, estimateRow);
    if (hasLeft) ScanNeighbourRow(left, left, minimum, differs, estimateRow);
    if (position != LastRow) ScanNeighbourRow(first, last, minimum, differs, nextEstimateRow);
    if (position != FirstRow) ScanNeighbourRow(first, last, minimum, differs, previousEstimateRow);

    const int32_t own = estimateRow[i];
    int32_t result;
    if (minimum != kUndetermined) {
      // Undetermined: the lowest neighbour, one higher when the neighbours
      // disagree. Determined: at most one above the lowest neighbour.
      result = own == kUndetermined ? minimum + differs : (own < minimum + 1 ? own : minimum + 1);
    } else if (own != kUndetermined) {
      result = own;
    } else if (position == FirstRow) {
      result = i == 0 ? kFirstRowStart : finalRow[i - 1];
    } else {
      // Nothing around: follow the cell to the left or the same column of the
      // previous block row, whichever is lower.
      result = i == 0 ? previousFinalRow[0]
                      : (finalRow[i - 1] < previousFinalRow[i] ? finalRow[i - 1] : previousFinalRow[i]);
    }
    if (result > kHighestThreshold) result = kHighestThreshold;
    finalRow[i] = static_cast<int16_t>(result);
  }
  return 1;
}

}  // namespace tonecut
