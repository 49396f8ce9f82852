#include "binarize/binarizer.h"

namespace tonecut {

void Binarizer::SetMode(uint32_t mode, int32_t value, int32_t adjoinDiffLevel, int32_t bwLevel) {
  // Stored as given: the thresholding pass bounds both levels where it reads them.
  this->adjoinDiffLevel = adjoinDiffLevel;
  this->bwLevel = bwLevel;
  switch (mode) {
    case 0:  // global, computed threshold shifted by value
      useBlocks = 0;
      useAdjoin = 0;
      thresholdOffset = value;
      break;
    case 1:  // global, fixed threshold (0: computed after all)
      useBlocks = 0;
      useAdjoin = 0;
      fixedThreshold = value;
      break;
    case 2:  // block-adaptive; value ignored
      useBlocks = 1;
      useAdjoin = 1;
      break;
    case 3:  // refused by the entry point; useAdjoin is left as it was
      useBlocks = 0;
      fixedThreshold = value;
      unsupported = 1;
      break;
    default:  // every other mode keeps the constructor's values: it converts like mode 2
      break;
  }
}

}  // namespace tonecut
