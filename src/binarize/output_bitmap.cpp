#include "binarize/output_bitmap.h"

#include <cstring>

namespace tonecut {

HGLOBAL CreateOutputBitmap(DibHeader header, OutputRows rows) {
  const int32_t width = header.biWidth;
  const int32_t height = header.biHeight;
  // A negative extent (a top-down page, for one) has no row layout here, and
  // its size formula would not even cover the header.
  if (width < 0 || height < 0) return nullptr;
  DibHeader out = MakeDibHeader(width, height, 1, 2);
  out.biXPelsPerMeter = header.biXPelsPerMeter;
  out.biYPelsPerMeter = header.biYPelsPerMeter;
  const DibMeasure measure = MeasureDib(out);
  static_assert(kOutputPixelOffset == kDibHeaderSize + 8, "the rows follow the header and two entries");
  const int64_t stride = measure.stride;
  const int64_t size = measure.copyBytes;
  if (size > kInt32Max) return nullptr;  // refused rather than allocated short

  // Rows that the method writes are not cleared first: clearing and filling
  // would touch the whole block on this thread before the workers write it
  // again. The header and the colour table are written in full below.
  const bool white = rows == OutputRows::kWhite;
  HGLOBAL block = GlobalAlloc(white ? GMEM_MOVEABLE | GMEM_ZEROINIT : GMEM_MOVEABLE, static_cast<SIZE_T>(size));
  if (block == nullptr) return nullptr;
  auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
  if (bytes == nullptr) {
    GlobalFree(block);
    return nullptr;
  }

  // Every pixel starts white; the padding bits after the last pixel stay 0
  // from the zeroed allocation, and nothing ever sets them.
  const size_t fullBytes = static_cast<size_t>(width / 8);
  const int partialBits = width % 8;
  uint8_t* row = bytes + kOutputPixelOffset;
  for (int32_t y = 0; white && y < height; ++y, row += stride) {
    std::memset(row, 0xFF, fullBytes);
    if (partialBits != 0) row[fullBytes] = static_cast<uint8_t>(0xFF00u >> partialBits);
  }

  std::memcpy(bytes, &out, sizeof out);
  // Colour 0 black (00 00 00 00), colour 1 white (FF FF FF 00).
  static const uint8_t kColours[8] = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(bytes + kDibHeaderSize, kColours, sizeof kColours);

  GlobalUnlock(block);
  return block;
}

}  // namespace tonecut
