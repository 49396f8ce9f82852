#include "formats/bmp_pixels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "describe.h"
#include "dib/layout.h"
#include "formats/page_builder.h"

namespace tonecut::pages {
namespace {

using formats::detail::CompositeOnWhite;
using formats::detail::ScaleSample;

constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kBiBitFields = 3;
constexpr uint32_t kBiAlphaBitFields = 6;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Read32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One channel of a bit-field pixel: its bits are (pixel & mask) >> shift,
// from 0 to `max`; a channel without a mask reads 0.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  uint8_t Read(uint32_t pixel) const { return max == 0 ? 0 : ScaleSample((pixel & mask) >> shift, max); }
};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

bool MakeChannel(uint32_t mask, int bitCount, const char* name, Channel* channel, std::string* reason) {
  *channel = Channel{};
  if (mask == 0) return true;
  if (bitCount < 32 && mask >> bitCount != 0) {
    *reason = std::string("the ") + name + " bit mask " + Hex(mask) + " does not fit " + std::to_string(bitCount) +
              "-bit pixels";
    return false;
  }
  int shift = 0;
  while ((mask >> shift & 1) == 0) ++shift;
  const uint32_t run = mask >> shift;
  // All ones from bit 0: adding one carries through every bit (0xFFFFFFFF
  // wraps to 0).
  if ((run & (run + 1)) != 0) {
    *reason = std::string("the ") + name + " bit mask " + Hex(mask) + " is not one run of bits";
    return false;
  }
  *channel = Channel{mask, shift, run};
  return true;
}

// What the header says about the pixels, in 64 bits.
struct BmpLayout {
  bool core = false;
  uint32_t headerSize = 0;
  uint16_t bitCount = 0;
  uint32_t compression = kBiRgb;
  int64_t width = 0;
  int64_t height = 0;  // positive; `topDown` tells the order of the rows
  bool topDown = false;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint64_t infoEnd = 0;     // file offset where the header and any bit masks after it end
  uint64_t tableBytes = 0;  // the colour table after them, as the file stores it
  Channel red, green, blue, alpha;
  uint64_t stride = 0;
};

bool ReadCoreLayout(const uint8_t* dib, BmpLayout* layout, std::string* reason) {
  layout->core = true;
  layout->width = Read16(dib + 4);
  layout->height = Read16(dib + 6);
  layout->bitCount = Read16(dib + 10);
  const uint16_t bits = layout->bitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
    *reason =
        "a core header with " + std::to_string(bits) + " bits per pixel is not supported (only 1, 4, 8 and 24)";
    return false;
  }
  layout->infoEnd = kFileHeaderSize + kCoreHeaderSize;
  layout->tableBytes = bits <= 8 ? 3u << bits : 0;
  return true;
}

bool ReadInfoLayout(const uint8_t* dib, size_t dibSize, bool asStored, BmpLayout* layout, std::string* reason) {
  const DibHeader header = ReadDibHeader(dib);
  layout->headerSize = header.biSize;
  layout->bitCount = header.biBitCount;
  layout->compression = header.biCompression;
  layout->width = header.biWidth;
  layout->topDown = header.biHeight < 0;
  layout->height = header.biHeight < 0 ? -int64_t{header.biHeight} : header.biHeight;
  layout->xPelsPerMeter = header.biXPelsPerMeter;
  layout->yPelsPerMeter = header.biYPelsPerMeter;
  const int bits = header.biBitCount;
  const bool bitFields = header.biCompression == kBiBitFields || header.biCompression == kBiAlphaBitFields;
  if ((bits != 16 && bits != 32) || (!bitFields && header.biCompression != kBiRgb)) {
    *reason = DescribeCompression(header) + " with " + std::to_string(bits) +
              " bits per pixel is not supported (bit fields need 16 or 32 bits)";
    return false;
  }

  // Plain pixels: 5-5-5 in 16 bits, 8-8-8 in 32 with the top byte unused.
  uint32_t masks[4] = {bits == 16 ? 0x7C00u : 0xFF0000u, bits == 16 ? 0x3E0u : 0xFF00u, bits == 16 ? 0x1Fu : 0xFFu,
                       0};
  size_t wanted = 0;  // masks that the file gives: red, green, blue, alpha
  if (header.biCompression == kBiAlphaBitFields) wanted = 4;
  if (header.biCompression == kBiBitFields) wanted = header.biSize >= 56 ? 4 : 3;
  // Headers of 52 bytes and more hold the colour masks, of 56 and more the
  // alpha mask too; a 40-byte header has them after it.
  const size_t inHeader = std::min<size_t>(wanted, header.biSize >= 56 ? 4 : header.biSize >= 52 ? 3 : 0);
  const uint64_t after = wanted - inHeader;
  layout->infoEnd = uint64_t{kFileHeaderSize} + header.biSize + 4 * after;
  if (layout->infoEnd > kFileHeaderSize + uint64_t{dibSize}) {
    *reason = "the file ends inside its bit masks";
    return false;
  }
  for (size_t i = 0; i < wanted; ++i) {
    masks[i] = i < inHeader ? Read32(dib + 40 + 4 * i) : Read32(dib + header.biSize + 4 * (i - inHeader));
  }
  layout->tableBytes = 4 * uint64_t{header.biClrUsed};
  // Masks that cannot be read are for the entry point to refuse as stored.
  if (asStored) return true;
  return MakeChannel(masks[0], bits, "red", &layout->red, reason) &&
         MakeChannel(masks[1], bits, "green", &layout->green, reason) &&
         MakeChannel(masks[2], bits, "blue", &layout->blue, reason) &&
         MakeChannel(masks[3], bits, "alpha", &layout->alpha, reason);
}

// A new movable block of `size` bytes, locked; null when memory runs out.
uint8_t* AllocateLocked(uint64_t size, HGLOBAL* block) {
  *block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
  uint8_t* data = *block != nullptr ? static_cast<uint8_t*>(GlobalLock(*block)) : nullptr;
  if (data == nullptr && *block != nullptr) {
    GlobalFree(*block);
    *block = nullptr;
  }
  return data;
}

std::string NoMemory(const BmpLayout& layout) {
  return "not enough memory for a " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
         " page";
}

// The file's header as a 40-byte one.
DibHeader StoredHeader(const uint8_t* file, const BmpLayout& layout) {
  if (!layout.core) return ReadDibHeader(file + kFileHeaderSize);
  DibHeader header{};
  header.biSize = kCoreHeaderSize;
  header.biWidth = static_cast<int32_t>(layout.width);
  header.biHeight = static_cast<int32_t>(layout.height);
  header.biPlanes = Read16(file + kFileHeaderSize + 8);
  header.biBitCount = layout.bitCount;
  return header;
}

// The DIB as the file stores it: header, bit masks after it, colour table
// (as much of it as stands before the pixel data), rows.
bool KeepAsStored(const uint8_t* file, uint64_t offBits, const BmpLayout& layout, LoadedPage* page,
                  std::string* reason) {
  const uint64_t info = layout.infoEnd - kFileHeaderSize;
  const uint64_t table = std::min(layout.tableBytes, offBits - layout.infoEnd);
  const uint64_t pixels = layout.stride * static_cast<uint64_t>(layout.height);
  HGLOBAL block = nullptr;
  uint8_t* data = AllocateLocked(info + table + pixels, &block);
  if (data == nullptr) {
    *reason = NoMemory(layout);
    return false;
  }
  std::memcpy(data, file + kFileHeaderSize, static_cast<size_t>(info + table));
  std::memcpy(data + info + table, file + offBits, static_cast<size_t>(pixels));
  GlobalUnlock(block);
  page->block = block;
  page->header = StoredHeader(file, layout);
  return true;
}

// The page the library takes: 24 bits, or 8 bits with a 256-entry table for
// the palette of a core header.
bool Remake(const uint8_t* file, uint64_t offBits, const BmpLayout& layout, LoadedPage* page,
            std::string* reason) {
  const bool paletted = layout.core && layout.bitCount <= 8;
  const uint16_t outBits = paletted ? 8 : 24;
  const size_t entries = paletted ? 256 : 0;
  if (!formats::detail::DibPage::CheckSize(layout.width, layout.height, outBits, entries, reason)) return false;
  DibHeader header = MakeDibHeader(static_cast<int32_t>(layout.width), static_cast<int32_t>(layout.height),
                                   outBits, static_cast<uint32_t>(entries));
  header.biXPelsPerMeter = layout.xPelsPerMeter;
  header.biYPelsPerMeter = layout.yPelsPerMeter;
  const DibMeasure measure = MeasureDib(header);
  header.biSizeImage = static_cast<int32_t>(measure.imageBytes);

  HGLOBAL block = nullptr;
  uint8_t* data = AllocateLocked(static_cast<uint64_t>(measure.dataStart + measure.imageBytes), &block);
  if (data == nullptr) {
    *reason = NoMemory(layout);
    return false;
  }
  std::memcpy(data, &header, sizeof header);
  uint8_t* table = data + kDibHeaderSize;
  std::memset(table, 0, 4 * entries);
  // The file's palette is RGB triples (blue first), as many as stand before
  // the pixel data; indexes beyond them read black.
  const uint64_t palette = std::min(layout.tableBytes, offBits - layout.infoEnd) / 3;
  for (uint64_t i = 0; i < palette && paletted; ++i) std::memcpy(table + 4 * i, file + layout.infoEnd + 3 * i, 3);

  const size_t width = static_cast<size_t>(layout.width);
  const auto storedRow = [&](int64_t y) {  // y counts the page's rows bottom-up
    const int64_t stored = layout.topDown ? layout.height - 1 - y : y;
    return file + offBits + layout.stride * static_cast<uint64_t>(stored);
  };
  const auto pixelAt = [&](const uint8_t* row, size_t x) {
    return layout.bitCount == 16 ? uint32_t{Read16(row + 2 * x)} : Read32(row + 4 * x);
  };
  // Writers that never fill the alpha channel leave it 0 throughout.
  bool useAlpha = false;
  for (int64_t y = 0; y < layout.height && layout.alpha.max != 0 && !useAlpha; ++y) {
    const uint8_t* row = storedRow(y);
    for (size_t x = 0; x < width && !useAlpha; ++x) useAlpha = (pixelAt(row, x) & layout.alpha.mask) != 0;
  }

  uint8_t* rows = data + measure.dataStart;
  const size_t outStride = static_cast<size_t>(measure.stride);
  for (int64_t y = 0; y < layout.height; ++y) {
    const uint8_t* in = storedRow(y);
    uint8_t* out = rows + outStride * static_cast<size_t>(y);
    const size_t used = paletted ? width : 3 * width;
    std::memset(out + used, 0, outStride - used);  // the padding, as every writer leaves it
    if (paletted) {
      const unsigned bits = layout.bitCount;
      for (size_t x = 0; x < width; ++x) {
        const size_t bit = x * bits;
        out[x] = static_cast<uint8_t>(in[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1));
      }
    } else if (layout.core) {
      std::memcpy(out, in, 3 * width);
    } else {
      for (size_t x = 0; x < width; ++x) {
        const uint32_t pixel = pixelAt(in, x);
        uint8_t blue = layout.blue.Read(pixel), green = layout.green.Read(pixel), red = layout.red.Read(pixel);
        if (useAlpha) {
          const uint8_t alpha = layout.alpha.Read(pixel);
          blue = CompositeOnWhite(blue, alpha);
          green = CompositeOnWhite(green, alpha);
          red = CompositeOnWhite(red, alpha);
        }
        out[3 * x] = blue;
        out[3 * x + 1] = green;
        out[3 * x + 2] = red;
      }
    }
  }
  GlobalUnlock(block);
  page->block = block;
  page->header = header;
  page->stored = StoredHeader(file, layout);
  return true;
}

}  // namespace

bool IsRemadeBmp(const uint8_t* dib, size_t dibSize, bool asStored) {
  if (dibSize < 4) return false;
  const uint32_t headerSize = Read32(dib);
  if (headerSize == kCoreHeaderSize) return dibSize >= kCoreHeaderSize;
  if (headerSize < kDibHeaderSize || dibSize < kDibHeaderSize) return false;
  const DibHeader header = ReadDibHeader(dib);
  if (header.biCompression == kBiBitFields || header.biCompression == kBiAlphaBitFields) return true;
  return !asStored && header.biCompression == kBiRgb && (header.biBitCount == 16 || header.biBitCount == 32);
}

bool LoadBmpPixels(const uint8_t* file, size_t size, const formats::DecodeLimits& limits, bool asStored,
                   LoadedPage* page, std::string* reason) {
  page->block = nullptr;
  const uint8_t* dib = file + kFileHeaderSize;
  const size_t dibSize = size - kFileHeaderSize;
  BmpLayout layout;
  if (dibSize < 4 || Read32(dib) > dibSize || dibSize < kCoreHeaderSize) {
    *reason = "the file ends inside its bitmap header";
    return false;
  }
  const bool read = Read32(dib) == kCoreHeaderSize ? ReadCoreLayout(dib, &layout, reason)
                                                   : ReadInfoLayout(dib, dibSize, asStored, &layout, reason);
  if (!read) return false;
  if (layout.width <= 0) {
    *reason = DescribeLayoutProblem(LayoutProblem::kNonPositiveWidth);
    return false;
  }
  if (layout.height == 0) {
    *reason = DescribeLayoutProblem(LayoutProblem::kZeroHeight);
    return false;
  }
  if (!formats::AdmitPage(limits, layout.width, layout.height, reason)) return false;

  // Sizes in 64 bits: a width below 2^31 and 32 bits a pixel cannot wrap.
  const uint64_t offBits = Read32(file + 10);
  if (offBits > size) {
    *reason = "the pixel data offset (" + std::to_string(offBits) + ") points beyond the end of the file (" +
              std::to_string(size) + " bytes)";
    return false;
  }
  if (offBits < layout.infoEnd) {
    *reason = "the pixel data offset (" + std::to_string(offBits) +
              ") points into the header or bit masks, which end at byte " + std::to_string(layout.infoEnd);
    return false;
  }
  layout.stride = (uint64_t{layout.bitCount} * static_cast<uint64_t>(layout.width) + 31) / 32 * 4;
  const uint64_t available = size - offBits;
  // stride <= available keeps stride x height inside 64 bits.
  if (layout.stride > available || layout.stride * static_cast<uint64_t>(layout.height) > available) {
    *reason = DescribeLayoutProblem(LayoutProblem::kPixelsTruncated);
    return false;
  }
  return asStored ? KeepAsStored(file, offBits, layout, page, reason)
                  : Remake(file, offBits, layout, page, reason);
}

}  // namespace tonecut::pages
