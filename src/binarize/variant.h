// What a conversion may do beyond the entry points' own behaviour, for the
// tool and the bindings only: the automatic choice between the block-adaptive
// and the global method. The entry points never set a variant, so their
// conversions stay as they are.
#pragma once

#include <cstdint>

namespace tonecut {

// The share of flat blocks from which the automatic choice takes the global
// method: faint pages, where nearly every block is too flat to hold a split of
// its own, lose their text to the neighbours' thresholds otherwise. Pages with
// only a line or two of text on shaded paper are nearly as flat and need the
// blocks: with Tesseract on such pages (bench/ocr_check.py) 0.95 kept both.
constexpr double kDefaultFlatShare = 0.95;

struct ConversionVariant {
  // In: with `automatic`, a page that takes the block-adaptive method is
  // thresholded with the global method's one computed threshold (and the
  // neighbour-contrast rule, as on a small page) when the share of flat
  // blocks (those whose estimate is undetermined: level variance at most 1.5)
  // reaches `flatShare`. Otherwise its blocks are thresholded as usual,
  // except that the first block row takes each block's own final threshold
  // rather than the first block's.
  bool automatic = false;
  double flatShare = kDefaultFlatShare;

  // Out, with `automatic` on a page that took the block method's estimation:
  // the number of estimated blocks and of flat ones, and the choice made.
  int32_t blocks = 0;
  int32_t flatBlocks = 0;
  bool choseGlobal = false;
};

// Whether `flatBlocks` of `blocks` reach the share: the share is compared as
// the quotient, so that 9 of 10 reaches 0.9 exactly. No blocks never reaches.
bool ReachesFlatShare(int32_t flatBlocks, int32_t blocks, double flatShare);

// The number of undetermined estimates among `cells` values.
int32_t CountFlatBlocks(const int16_t* estimates, int32_t cells);

}  // namespace tonecut
