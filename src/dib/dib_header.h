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

// The largest value of a signed 32-bit field, as a 64-bit number: every size
// measured in 64 bits is held against it before it goes into a field or an
// allocation.
constexpr int64_t kInt32Max = 0x7FFFFFFF;

// Reads the first 40 bytes of a block as a header; `block` needs no alignment.
inline DibHeader ReadDibHeader(const void* block) {
  DibHeader header;
  std::memcpy(&header, block, sizeof header);
  return header;
}

// Writes `header` as the first 40 bytes of a block; `block` needs no alignment.
inline void WriteDibHeader(const DibHeader& header, void* block) { std::memcpy(block, &header, sizeof header); }

// The header of every page that the library and the front ends make: 40
// bytes, `width` x `height` pixels bottom-up, `bitCount` bits, one plane,
// BI_RGB, `clrUsed` colour-table entries; biSizeImage, the resolution and
// biClrImportant 0, for the caller to set where it knows them.
inline DibHeader MakeDibHeader(int32_t width, int32_t height, uint16_t bitCount, uint32_t clrUsed) {
  DibHeader header{};
  header.biSize = kDibHeaderSize;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = bitCount;
  header.biCompression = kBiRgb;
  header.biClrUsed = clrUsed;
  return header;
}

inline bool IsRle(const DibHeader& header) {
  return (header.biCompression == kBiRle4 && header.biBitCount == 4) ||
         (header.biCompression == kBiRle8 && header.biBitCount == 8);
}

}  // namespace tonecut
