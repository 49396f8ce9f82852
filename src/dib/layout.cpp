#include "dib/layout.h"

#include <cstring>
#include <limits>

namespace tonecut {
namespace {


int64_t WideStride(int64_t bitCount, int64_t width) { return (bitCount * width + 31) / 32 * 4; }

}  // namespace

uint32_t ColorTableEntries(const DibHeader& header) {
  if (header.biClrUsed != 0) return header.biClrUsed & 0xFFFFu;
  switch (header.biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

uint16_t ColorTableSize(const DibHeader& header) { return static_cast<uint16_t>(4 * ColorTableEntries(header)); }

int32_t RowStride(int32_t bitCount, int32_t width) {
  // Wraps like the 32-bit formula would, but the product cannot overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(WideStride(bitCount, width)));
}

DibMeasure MeasureDib(const DibHeader& header) {
  DibMeasure m;
  m.stride = WideStride(header.biBitCount, header.biWidth);
  m.tableBytes = header.biBitCount == 24 ? int64_t{4} * header.biClrUsed : int64_t{ColorTableSize(header)};
  m.dataStart = int64_t{header.biSize} + m.tableBytes;
  // Within 32 bits the product stays far inside 64 bits.
  const bool rowsMeasurable = m.stride >= -kInt32Max && m.stride <= kInt32Max;
  m.imageBytes = rowsMeasurable ? m.stride * header.biHeight : std::numeric_limits<int64_t>::max();
  m.levelBytes = (int64_t{header.biWidth} + 4) * (int64_t{header.biHeight} + 4);
  m.copyBytes = rowsMeasurable ? int64_t{kDibHeaderSize} + ColorTableSize(header) + m.imageBytes
                               : std::numeric_limits<int64_t>::max();
  return m;
}

DibHeader ExpandedHeader(const DibHeader& in) {
  DibHeader out = MakeDibHeader(in.biWidth, in.biHeight, in.biBitCount, in.biClrUsed);
  // Kept in 32 bits as the field is; a copy this large is never made.
  out.biSizeImage = static_cast<int32_t>(static_cast<uint32_t>(MeasureDib(in).imageBytes));
  out.biXPelsPerMeter = in.biXPelsPerMeter;
  out.biYPelsPerMeter = in.biYPelsPerMeter;
  out.biClrImportant = in.biClrImportant;
  return out;
}

void MakeExpandedHeader(const uint8_t* source, uint8_t* destination) {
  const DibHeader in = ReadDibHeader(source);
  WriteDibHeader(ExpandedHeader(in), destination);

  // The reserved byte of each entry is cleared, not copied.
  const uint8_t* from = source + in.biSize;
  uint8_t* to = destination + kDibHeaderSize;
  const uint32_t count = ColorTableEntries(in);
  for (uint32_t i = 0; i < count; ++i, from += 4, to += 4) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = 0;
  }
}

LayoutProblem CheckDibLayout(const uint8_t* block, size_t blockSize, bool compressed) {
  if (blockSize < kDibHeaderSize) return LayoutProblem::kBlockTooSmallForHeader;
  const DibHeader header = ReadDibHeader(block);
  const uint64_t size = blockSize;
  if (header.biSize < kDibHeaderSize) return LayoutProblem::kCoreHeader;
  if (header.biSize > size) return LayoutProblem::kHeaderBeyondBlock;
  if (header.biWidth <= 0) return LayoutProblem::kNonPositiveWidth;
  if (header.biHeight < 0) return LayoutProblem::kTopDown;
  if (header.biHeight == 0) return LayoutProblem::kZeroHeight;

  // Beyond 16383 entries the 16-bit table size wraps and no longer matches
  // the entries that are copied; no depth we convert has such a table.
  if (header.biClrUsed >= 16384) return LayoutProblem::kColorTableTooLarge;
  const DibMeasure m = MeasureDib(header);
  if (static_cast<uint64_t>(m.dataStart) > size) return LayoutProblem::kColorTableBeyondBlock;
  if (m.stride > kInt32Max) return LayoutProblem::kStrideTooLarge;
  if (m.imageBytes > kInt32Max || m.levelBytes > kInt32Max) return LayoutProblem::kImageTooLarge;

  // Compressed data has no fixed length; the decoders bound it by the block.
  if (!compressed && static_cast<uint64_t>(m.imageBytes) > size - static_cast<uint64_t>(m.dataStart)) {
    return LayoutProblem::kPixelsTruncated;
  }
  return LayoutProblem::kNone;
}

}  // namespace tonecut
