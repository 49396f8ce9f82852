#include "formats/bmp_file.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/bmp_pixels.h"
#include "describe.h"
#include "dib/layout.h"
#include "formats/page_formats.h"

namespace tonecut::pages {
namespace {

uint32_t Read32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Write32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The layout check's reason, in terms of a file where it speaks of a block.
std::string DescribeFileLayout(LayoutProblem problem) {
  switch (problem) {
    case LayoutProblem::kBlockTooSmallForHeader:
    case LayoutProblem::kHeaderBeyondBlock: return "the file ends inside its bitmap header";
    case LayoutProblem::kColorTableBeyondBlock: return "the file ends inside its colour table";
    default: return DescribeLayoutProblem(problem);
  }
}

}  // namespace

bool LoadBmp(const uint8_t* file, size_t size, const formats::DecodeLimits& limits, LoadedPage* page,
             std::string* reason, BmpRows rows) {
  page->block = nullptr;
  if (size < 2 || file[0] != 'B' || file[1] != 'M') {
    *reason = "not a BMP file (it does not start with \"BM\")";
    return false;
  }
  if (size < kFileHeaderSize) {
    *reason = "not a BMP file (shorter than its 14-byte file header)";
    return false;
  }
  const uint8_t* dib = file + kFileHeaderSize;
  const size_t dibSize = size - kFileHeaderSize;
  const bool asStored = rows == BmpRows::kAsStored;
  if (IsRemadeBmp(dib, dibSize, asStored)) return LoadBmpPixels(file, size, limits, asStored, page, reason);

  // A top-down file (negative height) is checked as the bottom-up page it
  // becomes: its header and table are checked in a copy with the height
  // turned positive, and its rows are copied last row first.
  if (dibSize < kDibHeaderSize) {
    *reason = DescribeFileLayout(LayoutProblem::kBlockTooSmallForHeader);
    return false;
  }
  const bool topDown = ReadDibHeader(dib).biHeight < 0;
  std::vector<uint8_t> turned;
  if (topDown) {
    const DibHeader stored = ReadDibHeader(dib);
    if (IsRle(stored)) {
      *reason = "a top-down bitmap cannot be RLE-compressed";
      return false;
    }
    if (stored.biHeight == INT32_MIN) {
      *reason = DescribeLayoutProblem(LayoutProblem::kImageTooLarge);
      return false;
    }
    // The table can have no more entries than the check accepts (16383).
    turned.assign(dib, dib + std::min<uint64_t>(dibSize, uint64_t{stored.biSize} + 4 * 16384));
    Write32(turned.data() + 8, static_cast<uint32_t>(-stored.biHeight));
  }

  // The header and colour table, wherever the pixel data stands.
  const uint8_t* headerBytes = topDown ? turned.data() : dib;
  const size_t headerBytesSize = topDown ? turned.size() : dibSize;
  LayoutProblem problem = CheckDibLayout(headerBytes, headerBytesSize, /*compressed*/ true);
  if (problem != LayoutProblem::kNone) {
    *reason = DescribeFileLayout(problem);
    return false;
  }
  DibHeader header = ReadDibHeader(headerBytes);
  // An RLE page of a few bytes can stand for gigabytes once expanded.
  if (!formats::AdmitPage(limits, std::abs(int64_t{header.biWidth}), std::abs(int64_t{header.biHeight}), reason)) {
    return false;
  }
  const bool compressed = IsRle(header);
  if (!compressed && header.biCompression != kBiRgb) {
    *reason = DescribeCompression(header) + " with " + std::to_string(header.biBitCount) +
              " bits per pixel is not supported (only uncompressed, RLE8 with 8 bits and RLE4 with 4 bits)";
    return false;
  }

  // Sizes in 64 bits: nothing here can wrap.
  const uint64_t tableEnd = uint64_t{kFileHeaderSize} + header.biSize + ColorTableSize(header);
  const uint64_t offBits = Read32(file + 10);
  if (offBits > size) {
    *reason = "the pixel data offset (" + std::to_string(offBits) + ") points beyond the end of the file (" +
              std::to_string(size) + " bytes)";
    return false;
  }
  if (offBits < tableEnd) {
    *reason = "the pixel data offset (" + std::to_string(offBits) +
              ") points into the header or colour table, which end at byte " + std::to_string(tableEnd);
    return false;
  }
  const uint64_t available = size - offBits;

  uint64_t pixelBytes = 0;
  if (compressed) {
    pixelBytes = header.biSizeImage > 0 ? std::min<uint64_t>(static_cast<uint64_t>(header.biSizeImage), available)
                                        : available;
  } else {
    const int64_t stride = MeasureDib(header).stride;
    // stride <= available keeps stride x height inside 64 bits.
    if (static_cast<uint64_t>(stride) > available ||
        static_cast<uint64_t>(stride) * static_cast<uint64_t>(header.biHeight) > available) {
      *reason = DescribeLayoutProblem(LayoutProblem::kPixelsTruncated);
      return false;
    }
    pixelBytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(header.biHeight);
  }

  const uint64_t headerAndTable = tableEnd - kFileHeaderSize;
  const uint64_t blockSize = headerAndTable + pixelBytes;  // at most the file's size
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(blockSize));
  uint8_t* data = block != nullptr ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
  if (data == nullptr) {
    if (block != nullptr) GlobalFree(block);
    *reason = "not enough memory for a " + std::to_string(header.biWidth) + " x " +
              std::to_string(std::abs(int64_t{header.biHeight})) + " page";
    return false;
  }
  std::memcpy(data, headerBytes, static_cast<size_t>(headerAndTable));
  const bool turn = topDown && rows == BmpRows::kBottomUp;
  if (turn) {
    const size_t stride = static_cast<size_t>(pixelBytes / static_cast<uint64_t>(header.biHeight));
    for (int32_t y = 0; y < header.biHeight; ++y) {
      std::memcpy(data + headerAndTable + stride * static_cast<size_t>(header.biHeight - 1 - y),
                  file + offBits + stride * static_cast<size_t>(y), stride);
    }
  } else {
    std::memcpy(data + headerAndTable, file + offBits, static_cast<size_t>(pixelBytes));
  }
  if (compressed && header.biSizeImage <= 0) {
    // Without a data size the library would decode nothing and return a
    // blank page; the data runs to the end of the file, so say that.
    Write32(data + 20, static_cast<uint32_t>(std::min<uint64_t>(pixelBytes, kInt32Max)));
  }
  problem = CheckDibLayout(data, static_cast<size_t>(blockSize), compressed);
  // Kept as stored: the rows are, and the height goes back to negative
  // once the page has been checked as the bottom-up one.
  if (topDown && !turn) Write32(data + 8, Read32(dib + 8));
  header = ReadDibHeader(data);
  GlobalUnlock(block);
  if (problem != LayoutProblem::kNone) {
    GlobalFree(block);
    *reason = DescribeLayoutProblem(problem);
    return false;
  }
  page->block = block;
  page->header = header;
  return true;
}

namespace {

// Whether the `dibSize` bytes of `dib`, which follow `fileHeader` in a BMP
// file, are the very page LoadBmp makes of that file once a top-down page
// is turned (`turn`): the same checks, in the same order, and no byte that
// LoadBmp would drop or change. Only the height of a top-down page is
// changed here, to the positive one that the checks see.
bool IsPageAsRead(const uint8_t* fileHeader, uint8_t* dib, size_t dibSize, const formats::DecodeLimits& limits,
                  BmpRows rows, bool* turn) {
  const bool asStored = rows == BmpRows::kAsStored;
  if (dibSize < kDibHeaderSize || IsRemadeBmp(dib, dibSize, asStored)) return false;
  const int32_t storedHeight = ReadDibHeader(dib).biHeight;
  if (storedHeight == INT32_MIN) return false;
  if (storedHeight < 0) Write32(dib + 8, static_cast<uint32_t>(-storedHeight));
  const auto restore = [&] {
    if (storedHeight < 0) Write32(dib + 8, static_cast<uint32_t>(storedHeight));
    return false;
  };
  if (CheckDibLayout(dib, dibSize, /*compressed*/ true) != LayoutProblem::kNone) return restore();
  const DibHeader header = ReadDibHeader(dib);
  std::string refused;  // LoadBmp says why, for the same page
  if (header.biCompression != kBiRgb || !formats::AdmitPage(limits, header.biWidth, header.biHeight, &refused)) {
    return restore();
  }
  const uint64_t headerAndTable = uint64_t{header.biSize} + ColorTableSize(header);
  const uint64_t stride = static_cast<uint64_t>(MeasureDib(header).stride);
  if (Read32(fileHeader + 10) != kFileHeaderSize + headerAndTable || headerAndTable > dibSize || stride == 0 ||
      stride > dibSize || stride * static_cast<uint64_t>(header.biHeight) != dibSize - headerAndTable ||
      CheckDibLayout(dib, dibSize, /*compressed*/ false) != LayoutProblem::kNone) {
    return restore();
  }
  // Kept as stored, a top-down page goes back to its negative height.
  *turn = storedHeight < 0 && !asStored;
  if (storedHeight < 0 && asStored) Write32(dib + 8, static_cast<uint32_t>(storedHeight));
  return true;
}

}  // namespace

bool LoadBmpRest(const uint8_t fileHeader[kFileHeaderSize], HGLOBAL* rest, const formats::DecodeLimits& limits,
                 LoadedPage* page, std::string* reason, BmpRows rows) {
  page->block = nullptr;
  const HGLOBAL block = *rest;
  const size_t dibSize = GlobalSize(block);
  auto* dib = static_cast<uint8_t*>(GlobalLock(block));
  bool turn = false;
  if (dib != nullptr && fileHeader[0] == 'B' && fileHeader[1] == 'M' &&
      IsPageAsRead(fileHeader, dib, dibSize, limits, rows, &turn)) {
    const DibHeader header = ReadDibHeader(dib);
    if (turn) {
      const size_t stride = static_cast<size_t>(MeasureDib(header).stride);
      uint8_t* pixels = dib + header.biSize + ColorTableSize(header);
      std::vector<uint8_t> row(stride);
      for (int32_t top = 0, bottom = header.biHeight - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = pixels + stride * static_cast<size_t>(top);
        uint8_t* b = pixels + stride * static_cast<size_t>(bottom);
        std::memcpy(row.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, row.data(), stride);
      }
    }
    GlobalUnlock(block);
    *rest = nullptr;
    page->block = block;
    page->header = header;
    return true;
  }
  if (dib == nullptr) {  // the block of the file's bytes cannot be read
    GlobalFree(block);
    *rest = nullptr;
    *reason = "not enough memory to read the page";
    return false;
  }
  std::vector<uint8_t> file;
  try {
    file.resize(kFileHeaderSize + dibSize);
  } catch (...) {
    GlobalUnlock(block);  // the caller's still, to free
    throw;
  }
  std::memcpy(file.data(), fileHeader, kFileHeaderSize);
  std::memcpy(file.data() + kFileHeaderSize, dib, dibSize);
  GlobalUnlock(block);
  GlobalFree(block);
  *rest = nullptr;
  return LoadBmp(file.data(), file.size(), limits, page, reason, rows);
}

bool SetResolution(HGLOBAL block, double dotsPerInchX, double dotsPerInchY, DibHeader* header) {
  if (GlobalSize(block) < kDibHeaderSize || header->biSize < kDibHeaderSize) return false;
  auto* data = static_cast<uint8_t*>(GlobalLock(block));
  if (data == nullptr) return false;
  header->biXPelsPerMeter = formats::PixelsPerMetreFromInch(dotsPerInchX);
  header->biYPelsPerMeter = formats::PixelsPerMetreFromInch(dotsPerInchY);
  Write32(data + 24, static_cast<uint32_t>(header->biXPelsPerMeter));
  Write32(data + 28, static_cast<uint32_t>(header->biYPelsPerMeter));
  GlobalUnlock(block);
  return true;
}

bool WriteBmpFile(const uint8_t* dib, size_t size, std::vector<uint8_t>* file, std::string* reason) {
  uint8_t fileHeader[kFileHeaderSize];
  if (!MakeFileHeader(dib, size, fileHeader)) {
    const DibHeader header = size >= kDibHeaderSize ? ReadDibHeader(dib) : DibHeader{};
    *reason = "a BMP file holds at most 4294967295 bytes; this " + std::to_string(header.biWidth) + " x " +
              std::to_string(header.biHeight) + " page needs " + std::to_string(size + kFileHeaderSize);
    return false;
  }
  file->assign(fileHeader, fileHeader + kFileHeaderSize);
  file->insert(file->end(), dib, dib + size);
  return true;
}

bool MakeFileHeader(const uint8_t* block, size_t blockSize, uint8_t fileHeader[kFileHeaderSize]) {
  if (blockSize < kDibHeaderSize) return false;
  const DibHeader header = ReadDibHeader(block);
  const uint64_t offBits = uint64_t{kFileHeaderSize} + header.biSize + ColorTableSize(header);
  const uint64_t fileSize = uint64_t{kFileHeaderSize} + blockSize;
  if (offBits > fileSize || fileSize > UINT32_MAX) return false;
  fileHeader[0] = 'B';
  fileHeader[1] = 'M';
  Write32(fileHeader + 2, static_cast<uint32_t>(fileSize));
  Write32(fileHeader + 6, 0);  // two reserved words
  Write32(fileHeader + 10, static_cast<uint32_t>(offBits));
  return true;
}

}  // namespace tonecut::pages
