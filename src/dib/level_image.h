// The working raster: one grey level (0 darkest to 15 brightest) per page
// pixel, with a margin of two pixels of level 0 on every side.
#pragma once

#include <cstdint>

#include "dib/dib_header.h"
#include "dib/engine_object.h"
#include "platform/platform.h"

namespace tonecut {

class LevelImage : public EngineObject {
 public:
  uint8_t* pixels = nullptr;  // rows x stride bytes from the heap; null until Init
  int32_t stride = 0;         // biWidth + 4
  int32_t rows = 0;           // biHeight + 4
  DibHeader header{};         // copy of the source's first 40 header bytes

  // Copies the header, sizes the buffer, allocates it and sets its two-pixel
  // margin to 0; the levels inside the margin are undefined until LoadRows
  // writes them. Returns true, or false when the allocation fails (pixels
  // stays null). The header must have passed CheckDibLayout.
  bool Init(const uint8_t* sourceHeader);

  // As Init, but writes nothing into the buffer, not even the margin: for a
  // method that loads every row (from 0 to the page's height) before it
  // reads a level, so that each part of the buffer is first touched by the
  // thread that loads it.
  bool InitUnwritten(const uint8_t* sourceHeader);

  // Converts source rows firstRow .. endRow - 1 into levels, by the grey rule
  // when greyFlag is non-zero and by the colour rule otherwise. Takes its own
  // lock on `source`. Every level of the asked rows is written: rows that
  // the block does not hold in full (or that cannot be loaded at all) are set
  // to 0, pixels whose index has no colour-table entry get level 0, and rows
  // and columns beyond this image's own size are not written. The margin
  // beside the asked rows is set to 0, and so are the two margin rows above
  // row 0 when firstRow is at most 0 and the two below the last row when
  // endRow reaches the height. Safe on two threads
  // at once for disjoint row ranges. Returns true, or false when the source
  // could not be locked and no row was loaded: a method must not make a page
  // from levels that were never loaded.
  bool LoadRows(HGLOBAL source, int greyFlag, int32_t firstRow, int32_t endRow);

  // Level histogram of the inclusive rectangle (x0, y0) .. (x1, y1) in page
  // coordinates; an empty range gives 16 zeros.
  void CountLevels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t counts[16]) const;

  // L(x, y), valid for x from -2 to width + 1 and y from -2 to height + 1.
  uint8_t Level(int32_t x, int32_t y) const { return pixels[static_cast<intptr_t>(y + 2) * stride + x + 2]; }

  // Returns the buffer to the heap; harmless when it was never allocated.
  void Release();

 private:
  // Like LoadRows: false when the source could not be locked (nothing written).
  bool LoadColorRows4(HGLOBAL source, int32_t firstRow, int32_t endRow);
  bool LoadColorRows8(HGLOBAL source, int32_t firstRow, int32_t endRow);
  bool LoadColorRows24(HGLOBAL source, int32_t firstRow, int32_t endRow);
  bool LoadGreyRows(HGLOBAL source, int32_t firstRow, int32_t endRow);
  // The common work of the 4- and 8-bit loaders, by the grey or the colour rule.
  bool LoadIndexedRows(HGLOBAL source, int32_t firstRow, int32_t endRow, bool greyRule);
  // Sets to 0 the margin around rows firstRow .. endRow - 1, as LoadRows
  // describes.
  void ClearMargin(int32_t firstRow, int32_t endRow);
  // Sets to 0 the levels of image rows firstRow .. endRow - 1 (clipped to
  // the image) from column fromColumn to the end of each row.
  void ClearRows(int32_t firstRow, int32_t endRow, int32_t fromColumn);
  // After a loader converted rows loadedFirst .. loadedEnd - 1, loadedWidth
  // pixels of each, of the asked firstRow .. endRow - 1: clears the rest.
  void ClearUnloaded(int32_t loadedFirst, int32_t loadedEnd, int32_t loadedWidth, int32_t firstRow,
                     int32_t endRow);
};

}  // namespace tonecut
