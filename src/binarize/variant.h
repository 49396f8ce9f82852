// What a conversion may do beyond the entry points' own behaviour, for the
// tool and the bindings only: the automatic choice between the block-adaptive
// and the global method. The entry points never set a variant, so their
// conversions stay as they are.
#pragma once

#include <cstdint>

namespace tonecut {

struct ThresholdGrid;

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

  // Out, for a front end that shows how a page was thresholded; the engine
  // writes these whether or not `automatic` is set. On a page thresholded
  // by blocks, the threshold each block was thresholded with, block row 0
  // (the bottom of the page) first, into `blockThresholds` when it holds
  // `blockThresholdCells` >= rows x columns values (else nothing is copied),
  // with the grid's rows and columns. On a page thresholded as a whole
  // (global, fixed, too small for blocks, or the automatic global choice),
  // its one threshold in `pageThreshold`; -1 where there was none.
  int16_t* blockThresholds = nullptr;
  int32_t blockThresholdCells = 0;
  int32_t thresholdRows = 0;
  int32_t thresholdColumns = 0;
  int32_t pageThreshold = -1;
  // Out: on a page thresholded as a whole, the threshold before the global
  // method's shift (thresholdOffset). It equals `pageThreshold` where there
  // was no shift, and where the shift was not made because the result would
  // have left 1 to 14.
  int32_t unshiftedThreshold = -1;
};

// Copies the block thresholds of `grid`, as the blocks are thresholded with
// them, into `variant` (see blockThresholds). Block row 0 takes its first
// block's value throughout unless `variant.automatic`.
void RecordBlockThresholds(const ThresholdGrid& grid, ConversionVariant* variant);

// Whether `flatBlocks` of `blocks` reach the share: the share is compared as
// the quotient, so that 9 of 10 reaches 0.9 exactly. No blocks never reaches.
bool ReachesFlatShare(int32_t flatBlocks, int32_t blocks, double flatShare);

// The number of undetermined estimates among `cells` values.
int32_t CountFlatBlocks(const int16_t* estimates, int32_t cells);

}  // namespace tonecut
