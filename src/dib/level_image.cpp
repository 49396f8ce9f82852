#include "dib/level_image.h"

#include <algorithm>
#include <cstring>

#include "dib/layout.h"
#include "dib/level_count.h"
#include "dib/row_kernels.h"

namespace tonecut {
namespace {

// Holds one lock on a source block for the duration of a scope.
class SourceLock {
 public:
  explicit SourceLock(HGLOBAL source) : source_(source), block_(static_cast<const uint8_t*>(GlobalLock(source))) {
    if (block_ != nullptr) size_ = GlobalSize(source);
  }
  ~SourceLock() {
    if (block_ != nullptr) GlobalUnlock(source_);
  }
  SourceLock(const SourceLock&) = delete;
  SourceLock& operator=(const SourceLock&) = delete;

  const uint8_t* block() const { return block_; }
  size_t size() const { return size_; }

 private:
  HGLOBAL source_;
  const uint8_t* block_;
  size_t size_ = 0;
};

// The part of a locked source that one loader call may read and write:
// colour-table entries and pixel rows wholly inside the block, rows and
// columns clipped to the level buffer.
struct SourceRows {
  const uint8_t* table = nullptr;
  uint32_t entries = 0;           // entries that lie inside both the table and the block
  const uint8_t* rows = nullptr;  // pixel row 0
  size_t stride = 0;              // source bytes per row
  int32_t width = 0;              // pixels to convert per row
  int32_t firstRow = 0;
  int32_t endRow = 0;  // firstRow >= endRow: nothing to convert
};

// Works out what a loader may touch: the colour table and rows where
// MeasureDib puts them, trusted only as far as the block and the level buffer
// reach. Rows the block does not hold in full are left out, and so are
// entries beyond the table or the block.
SourceRows FrameSource(const SourceLock& lock, int32_t imageWidth, int32_t imageHeight, int32_t firstRow,
                       int32_t endRow) {
  SourceRows frame;
  if (lock.block() == nullptr || lock.size() < kDibHeaderSize) return frame;
  const DibHeader header = ReadDibHeader(lock.block());
  if (header.biWidth <= 0 || header.biHeight <= 0 || header.biBitCount == 0) return frame;

  const DibMeasure measure = MeasureDib(header);
  const uint64_t size = lock.size();
  const uint64_t tableStart = header.biSize;
  const auto tableSize = static_cast<uint64_t>(measure.tableBytes);
  const auto tableEnd = static_cast<uint64_t>(measure.dataStart);
  if (tableStart < size) {
    frame.table = lock.block() + tableStart;
    frame.entries = static_cast<uint32_t>(std::min<uint64_t>(tableSize, size - tableStart) / 4);
  }

  const auto stride = static_cast<uint64_t>(measure.stride);
  const uint64_t rowsHeld = tableEnd < size ? (size - tableEnd) / stride : 0;
  frame.rows = lock.block() + std::min(tableEnd, size);
  frame.stride = static_cast<size_t>(stride);
  frame.width = std::min(header.biWidth, imageWidth);
  frame.firstRow = std::max(firstRow, 0);
  const int64_t lastRow = std::min<int64_t>(
      {endRow, header.biHeight, imageHeight, static_cast<int64_t>(std::min<uint64_t>(rowsHeld, kInt32Max))});
  frame.endRow = static_cast<int32_t>(lastRow);
  return frame;
}

}  // namespace

bool LevelImage::InitUnwritten(const uint8_t* sourceHeader) {
  header = ReadDibHeader(sourceHeader);
  rows = header.biHeight + 4;
  stride = header.biWidth + 4;
  const auto bytes = static_cast<size_t>(MeasureDib(header).levelBytes);
  pixels = static_cast<uint8_t*>(HeapAllocate(bytes));
  return pixels != nullptr;
}

bool LevelImage::Init(const uint8_t* sourceHeader) {
  if (!InitUnwritten(sourceHeader)) return false;
  // Only the margin is cleared: the loaders write every level inside it (0
  // where a row cannot be loaded), so a pass over the whole page here would
  // be work that no result needs.
  ClearMargin(0, rows - 4);
  return true;
}

void LevelImage::ClearMargin(int32_t firstRow, int32_t endRow) {
  const int32_t height = rows - 4;
  if (pixels == nullptr || height < 0) return;
  const size_t rowBytes = static_cast<size_t>(stride);
  if (firstRow <= 0) std::memset(pixels, 0, 2 * rowBytes);
  if (endRow >= height) std::memset(pixels + static_cast<size_t>(height + 2) * rowBytes, 0, 2 * rowBytes);
  for (int32_t y = std::max(firstRow, 0); y < std::min(endRow, height); ++y) {
    uint8_t* row = pixels + static_cast<size_t>(y + 2) * rowBytes;
    row[0] = row[1] = 0;
    row[rowBytes - 2] = row[rowBytes - 1] = 0;
  }
}

void LevelImage::ClearRows(int32_t firstRow, int32_t endRow, int32_t fromColumn) {
  const int32_t width = stride - 4;
  if (pixels == nullptr || fromColumn >= width) return;
  for (int32_t y = std::max(firstRow, 0); y < std::min(endRow, rows - 4); ++y) {
    std::memset(pixels + static_cast<intptr_t>(y + 2) * stride + 2 + fromColumn, 0,
                static_cast<size_t>(width - fromColumn));
  }
}

void LevelImage::ClearUnloaded(int32_t loadedFirst, int32_t loadedEnd, int32_t loadedWidth, int32_t firstRow,
                               int32_t endRow) {
  ClearRows(std::max(firstRow, loadedEnd), endRow, 0);
  if (loadedFirst < loadedEnd) ClearRows(loadedFirst, loadedEnd, std::max(loadedWidth, 0));
}

bool LevelImage::LoadRows(HGLOBAL source, int greyFlag, int32_t firstRow, int32_t endRow) {
  const SourceLock lock(source);
  bool loaded = false;
  bool handled = false;
  if (lock.block() != nullptr && pixels != nullptr && lock.size() >= kDibHeaderSize) {
    const uint16_t bitCount = ReadDibHeader(lock.block()).biBitCount;
    handled = true;
    if (greyFlag != 0) {
      if (bitCount == 4 || bitCount == 8) {
        loaded = LoadGreyRows(source, firstRow, endRow);
      } else {
        handled = false;
      }
    } else if (bitCount == 4) {
      loaded = LoadColorRows4(source, firstRow, endRow);
    } else if (bitCount == 8) {
      loaded = LoadColorRows8(source, firstRow, endRow);
    } else if (bitCount == 24) {
      loaded = LoadColorRows24(source, firstRow, endRow);
    } else {
      handled = false;
    }
  }
  // Whatever could not be loaded reads as level 0, never as what the heap
  // held before.
  if (!handled || !loaded) ClearRows(firstRow, endRow, 0);
  ClearMargin(firstRow, endRow);
  return lock.block() != nullptr && !(handled && !loaded);
}

bool LevelImage::LoadColorRows4(HGLOBAL source, int32_t firstRow, int32_t endRow) {
  return LoadIndexedRows(source, firstRow, endRow, false);
}

bool LevelImage::LoadColorRows8(HGLOBAL source, int32_t firstRow, int32_t endRow) {
  return LoadIndexedRows(source, firstRow, endRow, false);
}

bool LevelImage::LoadColorRows24(HGLOBAL source, int32_t firstRow, int32_t endRow) {
  const SourceLock lock(source);
  if (lock.block() == nullptr) return false;
  if (lock.size() < kDibHeaderSize) {
    ClearRows(firstRow, endRow, 0);
    return true;
  }
  const SourceRows frame = FrameSource(lock, stride - 4, rows - 4, firstRow, endRow);
  const ColourRowConverter convert = ChooseColourRowConverter();
  for (int32_t y = frame.firstRow; y < frame.endRow; ++y) {
    const uint8_t* in = frame.rows + static_cast<size_t>(y) * frame.stride;
    uint8_t* out = pixels + static_cast<intptr_t>(y + 2) * stride + 2;
    convert(in, out, frame.width);
  }
  ClearUnloaded(frame.firstRow, frame.endRow, frame.width, firstRow, endRow);
  return true;
}

bool LevelImage::LoadGreyRows(HGLOBAL source, int32_t firstRow, int32_t endRow) {
  return LoadIndexedRows(source, firstRow, endRow, true);
}

bool LevelImage::LoadIndexedRows(HGLOBAL source, int32_t firstRow, int32_t endRow, bool greyRule) {
  const SourceLock lock(source);
  if (lock.block() == nullptr) return false;
  if (lock.size() < kDibHeaderSize) {
    ClearRows(firstRow, endRow, 0);
    return true;
  }
  const DibHeader sourceHeader = ReadDibHeader(lock.block());
  if (sourceHeader.biBitCount != 4 && sourceHeader.biBitCount != 8) {
    ClearRows(firstRow, endRow, 0);
    return true;
  }
  const SourceRows frame = FrameSource(lock, stride - 4, rows - 4, firstRow, endRow);
  IndexLevels table;
  BuildIndexLevels(frame.table, frame.entries, greyRule, table);
  const IndexRowConverter convert = ChooseIndexRowConverter(sourceHeader.biBitCount, table);
  for (int32_t y = frame.firstRow; y < frame.endRow; ++y) {
    const uint8_t* in = frame.rows + static_cast<size_t>(y) * frame.stride;
    uint8_t* out = pixels + static_cast<intptr_t>(y + 2) * stride + 2;
    convert(in, out, frame.width, table);
  }
  ClearUnloaded(frame.firstRow, frame.endRow, frame.width, firstRow, endRow);
  return true;
}

void LevelImage::CountLevels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t counts[16]) const {
  for (int level = 0; level < 16; ++level) counts[level] = 0;
  if (x0 > x1 || y0 > y1) return;
  AddLevelCounts(pixels + static_cast<intptr_t>(y0 + 2) * stride + 2 + x0, stride, x1 - x0 + 1, y1 - y0 + 1,
                 counts);
}

void LevelImage::Release() {
  HeapRelease(pixels);
  pixels = nullptr;
}

}  // namespace tonecut
