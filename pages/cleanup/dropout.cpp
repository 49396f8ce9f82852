#include "cleanup/dropout.h"

#include <cstdint>
#include <cstring>

#include "dib/dib_header.h"
#include "dib/layout.h"
#include "dib/rle.h"

namespace tonecut {
namespace {

constexpr int32_t kGreyEntries = 256;

uint8_t Channel(ColourDropout dropout, uint8_t red, uint8_t green, uint8_t blue) {
  switch (dropout) {
    case ColourDropout::kRed: return red;
    case ColourDropout::kGreen: return green;
    case ColourDropout::kBlue: return blue;
    default: break;
  }
  uint8_t most = red > green ? red : green;
  return most > blue ? most : blue;
}

// One 24-bit row (blue, green, red) to grey: the largest channel, or the one
// at byte `kChannel` of each pixel. ORs into *differs a non-zero value when
// any pixel's channels differ. Branch-free, so that the compiler vectorises it.
template <int kChannel>
void GreyRow24(const uint8_t* from, uint8_t* to, int32_t width, uint32_t* differs) {
  uint32_t seen = 0;
  for (int32_t x = 0; x < width; ++x, from += 3) {
    const uint8_t blue = from[0], green = from[1], red = from[2];
    if (kChannel < 0) {
      const uint8_t most = red > green ? red : green;
      to[x] = most > blue ? most : blue;
    } else {
      to[x] = from[kChannel];
    }
    seen |= static_cast<uint32_t>((blue ^ green) | (green ^ red));
  }
  *differs |= seen;
}

// Writes the grey rows of the locked, checked page `in` into `out` (header
// and table already written). Returns whether any pixel has colour.
bool WriteGreyRows(const uint8_t* in, const DibHeader& header, ColourDropout dropout, uint8_t* out,
                   int32_t outStride) {
  const int32_t width = header.biWidth;
  const int32_t bits = header.biBitCount;
  const DibMeasure measure = MeasureDib(header);
  const auto tableSize = static_cast<uint32_t>(measure.tableBytes);
  const uint8_t* table = in + header.biSize;
  const uint8_t* rows = in + measure.dataStart;
  const auto inStride = static_cast<int32_t>(measure.stride);

  // Indexed pages: the grey and the colour of every possible index at once.
  uint8_t greyOf[256] = {};
  bool colourOf[256] = {};
  const uint32_t entries = tableSize / 4;
  for (uint32_t i = 0; i < entries && i < 256; ++i) {
    const uint8_t blue = table[4 * i], green = table[4 * i + 1], red = table[4 * i + 2];
    greyOf[i] = Channel(dropout, red, green, blue);
    colourOf[i] = red != green || green != blue;
  }

  void (*greyRow24)(const uint8_t*, uint8_t*, int32_t, uint32_t*) = GreyRow24<-1>;
  if (dropout == ColourDropout::kRed) greyRow24 = GreyRow24<2>;
  if (dropout == ColourDropout::kGreen) greyRow24 = GreyRow24<1>;
  if (dropout == ColourDropout::kBlue) greyRow24 = GreyRow24<0>;
  uint32_t differs = 0;
  bool colour = false;
  for (int32_t y = 0; y < header.biHeight; ++y) {
    const uint8_t* from = rows + static_cast<intptr_t>(y) * inStride;
    uint8_t* to = out + static_cast<intptr_t>(y) * outStride;
    if (bits == 24) {
      greyRow24(from, to, width, &differs);
    } else {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t index =
            bits == 8 ? from[x] : static_cast<uint8_t>((from[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF);
        to[x] = greyOf[index];
        colour = colour || colourOf[index];
      }
    }
  }
  return colour || differs != 0;
}

HGLOBAL MakeFromSource(HGLOBAL source, ColourDropout dropout, bool keepGrey, DropoutOutcome* outcome) {
  const size_t size = GlobalSize(source);
  const auto* in = static_cast<const uint8_t*>(GlobalLock(source));
  if (in == nullptr) {
    *outcome = DropoutOutcome::kUntouched;  // the conversion reports the lock failure itself
    return nullptr;
  }
  const DibHeader header = size >= kDibHeaderSize ? ReadDibHeader(in) : DibHeader{};
  const bool readable = size >= kDibHeaderSize && CheckDibLayout(in, size, false) == LayoutProblem::kNone &&
                        header.biCompression == kBiRgb && DropoutReads(header);
  if (!readable) {
    GlobalUnlock(source);
    *outcome = DropoutOutcome::kUntouched;
    return nullptr;
  }

  const DibHeader grey = DropoutPageHeader(header);
  const DibMeasure greyMeasure = MeasureDib(grey);
  const auto outStride = static_cast<int32_t>(greyMeasure.stride);
  const int64_t tableBytes = greyMeasure.tableBytes;
  const int64_t outSize = greyMeasure.copyBytes;
  HGLOBAL page = outSize <= INT32_MAX ? GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(outSize)) : nullptr;
  auto* out = page != nullptr ? static_cast<uint8_t*>(GlobalLock(page)) : nullptr;
  if (out == nullptr) {
    if (page != nullptr) GlobalFree(page);
    GlobalUnlock(source);
    *outcome = DropoutOutcome::kFailed;
    return nullptr;
  }

  std::memcpy(out, &grey, sizeof grey);
  uint8_t* table = out + kDibHeaderSize;
  for (int32_t i = 0; i < kGreyEntries; ++i) {
    table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<uint8_t>(i);
    table[4 * i + 3] = 0;
  }
  uint8_t* rows = table + tableBytes;
  // Row padding stays 0, so the same page always gives the same bytes.
  for (int32_t y = 0; y < header.biHeight; ++y) {
    std::memset(rows + static_cast<intptr_t>(y) * outStride + header.biWidth, 0,
                static_cast<size_t>(outStride - header.biWidth));
  }
  const bool colour = WriteGreyRows(in, header, dropout, rows, outStride);
  GlobalUnlock(page);
  GlobalUnlock(source);
  if (!colour && !keepGrey) {
    GlobalFree(page);
    *outcome = DropoutOutcome::kGreyPage;
    return nullptr;
  }
  *outcome = DropoutOutcome::kMade;
  return page;
}

}  // namespace

bool DropoutReads(const DibHeader& header) {
  return header.biBitCount == 4 || header.biBitCount == 8 || header.biBitCount == 24;
}

DibHeader DropoutPageHeader(const DibHeader& header) {
  DibHeader grey{};
  grey.biSize = kDibHeaderSize;
  grey.biWidth = header.biWidth;
  grey.biHeight = header.biHeight;
  grey.biPlanes = 1;
  grey.biBitCount = 8;
  grey.biCompression = kBiRgb;
  grey.biXPelsPerMeter = header.biXPelsPerMeter;
  grey.biYPelsPerMeter = header.biYPelsPerMeter;
  grey.biClrUsed = kGreyEntries;
  return grey;
}

namespace {

HGLOBAL MakePage(HGLOBAL dib, ColourDropout dropout, bool keepGrey, DropoutOutcome* outcome) {
  *outcome = DropoutOutcome::kUntouched;
  if (dropout == ColourDropout::kNone) return nullptr;
  const size_t size = GlobalSize(dib);
  const auto* in = static_cast<const uint8_t*>(GlobalLock(dib));
  if (in == nullptr) return nullptr;
  const bool rle = size >= kDibHeaderSize && IsRle(ReadDibHeader(in));
  GlobalUnlock(dib);
  if (!rle) return MakeFromSource(dib, dropout, keepGrey, outcome);

  HGLOBAL expanded = ExpandRle(dib);
  if (expanded == nullptr) return nullptr;  // the conversion refuses the input on its own
  HGLOBAL page = MakeFromSource(expanded, dropout, keepGrey, outcome);
  GlobalFree(expanded);
  return page;
}

}  // namespace

HGLOBAL MakeDropoutPage(HGLOBAL dib, ColourDropout dropout, DropoutOutcome* outcome) {
  return MakePage(dib, dropout, false, outcome);
}

HGLOBAL MakeGreyPage(HGLOBAL dib, ColourDropout dropout, DropoutOutcome* outcome) {
  return MakePage(dib, dropout, true, outcome);
}

}  // namespace tonecut
