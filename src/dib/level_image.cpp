#include "dib/level_image.h"

#include <cstring>

namespace tonecut {

int LevelImage::Init(const uint8_t* sourceHeader) {
  header = ReadDibHeader(sourceHeader);
  rows = header.biHeight + 4;
  stride = header.biWidth + 4;
  const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(stride);
  pixels = static_cast<uint8_t*>(HeapAllocate(bytes));
  if (pixels == nullptr) return 0;
  std::memset(pixels, 0, bytes);
  return 1;
}

void LevelImage::CountLevels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t counts[16]) const {
  for (int level = 0; level < 16; ++level) counts[level] = 0;
  for (int32_t y = y0; y <= y1; ++y) {
    const uint8_t* row = pixels + static_cast<intptr_t>(y + 2) * stride + 2;
    for (int32_t x = x0; x <= x1; ++x) ++counts[row[x]];
  }
}

void LevelImage::Release() {
  HeapRelease(pixels);
  pixels = nullptr;
}

}  // namespace tonecut
