/*
 * Measures how much of a page is flat and copies a finished grid's block thresholds out for
 * display.
 */
#include "binarize/variant.h"

#include "binarize/estimate.h"
#include "binarize/grid.h"

namespace tonecut {

bool ReachesFlatShare(int32_t flatBlocks, int32_t blocks, double flatShare) {
  // Also keeps 0 / 0, a NaN, out of the comparison.
  if (blocks <= 0) return false;
  return static_cast<double>(flatBlocks) / static_cast<double>(blocks) >= flatShare;
}

int32_t CountFlatBlocks(const int16_t* estimates, int32_t cells) {
  int32_t flat = 0;
  for (int32_t i = 0; i < cells; ++i) flat += estimates[i] == kUndetermined ? 1 : 0;
  return flat;
}

void RecordBlockThresholds(const ThresholdGrid& grid, ConversionVariant* variant) {
  const int32_t rows = grid.blockRows;
  const int32_t columns = grid.blockColumns;
  // The 64-bit product cannot wrap past the capacity test; returning here leaves thresholdRows and
  // thresholdColumns as they were.
  if (variant->blockThresholds == nullptr || int64_t{rows} * columns > variant->blockThresholdCells) return;
  for (int32_t r = 0; r < rows; ++r) {
    const int16_t* row = grid.thresholds + static_cast<intptr_t>(r + 1) * columns;  // after the guard row
    const bool firstRow = r == 0 && !variant->automatic;
    for (int32_t c = 0; c < columns; ++c) {
      // The output has no guard row: with 10 columns, r = 1 and c = 2 read grid index 22 and write
      // index 12.
      variant->blockThresholds[static_cast<intptr_t>(r) * columns + c] = firstRow ? row[0] : row[c];
    }
  }
  variant->thresholdRows = rows;
  variant->thresholdColumns = columns;
}

}  // namespace tonecut
