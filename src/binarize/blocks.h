// Geometry and worker jobs of the block-adaptive method.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tonecut {

class Binarizer;
class LevelImage;

constexpr int32_t kBlockHeight = 64;
constexpr int32_t kMinimumBlockPage = 128;  // pages below this in either direction go global

struct BlockGeometry {
  int32_t blockWidth;
  int32_t blockColumns;
  int32_t blockRows;
  int32_t blockPixels;
};

// Block width 64 up to 4096 pixels, else w / 64 rounded up to a multiple of 8.
BlockGeometry ComputeBlockGeometry(int32_t width, int32_t height);

// The largest page whose block rows and block width still fit the 16-bit
// fields of the grid and the jobs.
constexpr int32_t kMostBlockRows = 2097151;   // 32767 block rows and 63 remainder rows
constexpr int32_t kMostBlockWidth = 2096640;  // block width 32760, the last multiple of 8

// Whether the geometry of a w x h page (both at least 128) fits the 16-bit
// fields: at most kMostBlockRows rows and kMostBlockWidth pixels across.
bool BlockGeometryFits(int32_t width, int32_t height);

// One worker's share of the page.
struct BlockJob {
  Binarizer* binarizer;
  LevelImage* levelImage;
  int32_t height;
  int32_t width;
  int32_t outStride;
  int32_t blockPixels;
  int32_t firstBlockRow;
  int32_t endBlockRow;
  int32_t firstPixelRow;
  int32_t endPixelRow;
  int16_t blockRows;
  int16_t blockColumns;
  int16_t blockHeight;
  int16_t blockWidth;
  int16_t* thresholds;
  int16_t* estimates;
  // The job's own row of width bytes: the limit of every column for the
  // block row being thresholded.
  uint8_t* columnLimits;
  uint8_t* outPixels;
  int32_t greyFlag;
  HGLOBAL source;
  // Set by the estimation when its rows could not be loaded (the source could
  // not be locked): no page may then be made from the unloaded levels.
  int32_t rowsMissing;
};

// Makes job B a copy of `jobA`, whose common and grid fields are set, then
// sets the share of both: job A takes block rows 0 .. blockRows / 2 - 1 and
// their pixel rows, job B the other block rows and every pixel row after
// job A's, the remainder rows included.
void SplitBlockRows(BlockJob& jobA, BlockJob& jobB);

DWORD WINAPI EstimateThreadProc(void* job);
DWORD WINAPI ThresholdThreadProc(void* job);

}  // namespace tonecut
