/*
 * Counts the undetermined estimates and tests their share of all blocks; a block count of zero or
 * less is turned away before the division.
 */
#include "binarize/variant.h"

#include "binarize/estimate.h"

namespace tonecut {

bool ReachesFlatShare(int32_t flatBlocks, int32_t blocks, double flatShare) {
  if (blocks <= 0) return false;
  return static_cast<double>(flatBlocks) / static_cast<double>(blocks) >= flatShare;
}

int32_t CountFlatBlocks(const int16_t* estimates, int32_t cells) {
  int32_t flat = 0;
  for (int32_t i = 0; i < cells; ++i) flat += estimates[i] == kUndetermined ? 1 : 0;
  return flat;
}

}  // namespace tonecut
