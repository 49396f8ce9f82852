// The 40-byte header at the start of every packed DIB, in the published
// little-endian layout.
#pragma once

#include <cstdint>
#include <cstring>

namespace tonecut {

struct DibHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  int32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(DibHeader) == 40, "DibHeader must match the 40-byte layout");

constexpr uint32_t kDibHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;

// Reads the first 40 bytes of a block as a header; `block` needs no alignment.
inline DibHeader ReadDibHeader(const void* block) {
  DibHeader header;
  std::memcpy(&header, block, sizeof header);
  return header;
}

inline bool IsRle(const DibHeader& header) {
  return (header.biCompression == kBiRle4 && header.biBitCount == 4) ||
         (header.biCompression == kBiRle8 && header.biBitCount == 8);
}

}  // namespace tonecut
