// The engine object of one conversion: the mode, the two tuning levels and the
// progress reporter, with the engine's steps as its operations.
#pragma once

#include <cstdint>

#include "dib/engine_object.h"
#include "dib/level_image.h"
#include "platform/platform.h"
#include "progress/progress.h"

namespace tonecut {

struct BlockJob;
struct ConversionVariant;
struct ThresholdGrid;

class Binarizer : public EngineObject {
 public:
  explicit Binarizer(ProgressSink* progress) : progress(progress) {}

  // Stores both levels for every mode, then sets the fields of the mode:
  // 0 global, computed threshold shifted by value; 1 global, fixed threshold
  // value; 2 block-adaptive (value ignored); 3 refused (unsupported set); any
  // other mode keeps the constructor's values, which convert like mode 2.
  // Nothing is range-tested here.
  void SetMode(uint32_t mode, int32_t value, int32_t adjoinDiffLevel, int32_t bwLevel);

  // The conversion driver: follows the route that ChooseRoute (binarize/route.h)
  // decides for the input, expands RLE input, prepares the level image and
  // the output bitmap, runs the method and releases what it made. Returns the
  // output bitmap or null; writes 0 or 1 to *err or leaves it untouched (the
  // not-ready case). `err` may be null.
  HGLOBAL Convert(HGLOBAL dib, int greyFlag, WORD* err);

  // Turns black, in the output rows at pixelBase (stride bytes apart), the
  // pixels of the inclusive rectangle whose level lies below threshold + the
  // BW bias, or, with useAdjoin, that are darker by more than the contrast
  // margin than a pixel two steps away. Never clears a black pixel. Any
  // 32-bit threshold and levels are handled exactly; the part of the
  // rectangle outside the level image's page is skipped. Safe on two threads
  // at once for disjoint row ranges. Returns true. No conversion calls it: it
  // is built into the test variant alone (threshold_rectangle.cpp), for the
  // tests to hold the row stores against.
  bool ApplyThreshold(const LevelImage& levelImage, uint8_t* pixelBase, int32_t stride, int32_t x0, int32_t y0,
                      int32_t x1, int32_t y1, int32_t threshold) const;

  // Thresholds page rows y0 .. y1 across the whole width by the rule of
  // ApplyThreshold, pixel x against columnLimits[x] (when it is null, every
  // pixel against uniformLimit); the limits are PlainLimit values. Writes
  // every byte of each row from pixelBase (stride bytes apart): 1 for white,
  // 0 for ink, 0 for the bits and bytes after the last pixel. So the rows need
  // no fill beforehand, and what they held is overwritten. columnLimits holds
  // at least width bytes; rows outside the page are skipped. Safe on two
  // threads at once for disjoint row ranges.
  void StoreThresholdRows(const LevelImage& levelImage, uint8_t* pixelBase, int32_t stride, int32_t y0, int32_t y1,
                          const uint8_t* columnLimits, int uniformLimit) const;

  // The threshold after the BW bias, bounded to 0 .. 16 (which changes no
  // comparison with a level): the limit of StoreThresholdRows.
  int PlainLimit(int32_t threshold) const;

  // The global method: loads every row, picks one threshold and thresholds
  // the page. Returns false, having written nothing, when the source or the
  // output bitmap cannot be locked.
  bool BinarizeGlobal(HGLOBAL source, LevelImage& levelImage, HGLOBAL output, int greyFlag);

  // The block-adaptive method on a page of at least 128 x 128 pixels whose
  // geometry BlockGeometryFits. Returns false when the output bitmap cannot be
  // locked, a grid array cannot be allocated or the source cannot be locked
  // to load its rows; the output bitmap is not written then.
  bool BinarizeBlocks(HGLOBAL source, LevelImage& levelImage, HGLOBAL output, int greyFlag);

  // With the automatic variant, once the estimates are in: records the choice
  // in the variant and, when it is the global method, thresholds the whole
  // page with its one threshold and returns true. False: the blocks are still
  // to be thresholded.
  bool ThresholdWholePage(const LevelImage& levelImage, const ThresholdGrid& grid, const BlockJob& job);

  // The work of one worker thread in each phase; both return 0. The
  // estimation sets the job's rowsMissing when its rows cannot be loaded.
  int EstimateBlockRows(BlockJob* job);
  int ThresholdBlockRows(BlockJob* job);

  // The contrast margin, bounded to -16 .. 15 in the same way.
  int ContrastLimit() const;

  int32_t useAdjoin = 1;
  int32_t adjoinDiffLevel = 0;  // set by SetMode before use
  int32_t bwLevel = 0;          // set by SetMode before use
  int32_t useBlocks = 1;
  int32_t fixedThreshold = 0;
  int32_t thresholdOffset = 0;
  ProgressSink* progress;  // not owned; may be null
  int32_t unsupported = 0;
  // Not owned; null for every entry point. The front ends set it, through
  // the request, for the automatic method (variant.h).
  ConversionVariant* variant = nullptr;
};

}  // namespace tonecut
