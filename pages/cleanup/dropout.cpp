#include "cleanup/dropout.h"

#include <cstdint>
#include <cstring>

#include "dib/dib_header.h"
#include "dib/layout.h"
#include "dib/rle.h"
#include "platform/cpu.h"

#if defined(TONECUT_X86_KERNELS)
#include <immintrin.h>

#include "dib/channel_gather.h"
#endif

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
// any pixel's channels differ. The reference for the vector rows, and their
// tail.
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

using GreyRowMaker = void (*)(const uint8_t* from, uint8_t* to, int32_t width, uint32_t* differs);

#if defined(TONECUT_X86_KERNELS)
// Sixteen pixels a step: the channels gathered apart, then the largest or
// the chosen one; the rest of the row as GreyRow24 does it.
template <int kChannel>
__attribute__((target("ssse3"))) void GreyRow24Ssse3(const uint8_t* from, uint8_t* to, int32_t width,
                                                     uint32_t* differs) {
  __m128i seen = _mm_setzero_si128();
  int32_t x = 0;
  for (; width - x >= 16; x += 16, from += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    const __m128i blue = GatherChannel(a, b, c, 0);
    const __m128i green = GatherChannel(a, b, c, 1);
    const __m128i red = GatherChannel(a, b, c, 2);
    const __m128i grey = kChannel == 0   ? blue
                         : kChannel == 1 ? green
                         : kChannel == 2 ? red
                                         : _mm_max_epu8(_mm_max_epu8(red, green), blue);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), grey);
    seen = _mm_or_si128(seen, _mm_or_si128(_mm_xor_si128(blue, green), _mm_xor_si128(green, red)));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(seen, _mm_setzero_si128())) != 0xFFFF) *differs |= 1;
  GreyRow24<kChannel>(from, to + x, width - x, differs);
}

// Thirty-two pixels a step: pixels 0 to 15 in the low halves of the vectors
// and 16 to 31 in the high halves, each half as in GreyRow24Ssse3, which
// takes the rest of the row.
template <int kChannel>
__attribute__((target("avx2"))) void GreyRow24Avx2(const uint8_t* from, uint8_t* to, int32_t width,
                                                   uint32_t* differs) {
  __m256i seen = _mm256_setzero_si256();
  int32_t x = 0;
  for (; width - x >= 32; x += 32, from += 96) {
    __m256i a, b, c;
    LoadThirtyTwoPixels(from, &a, &b, &c);
    const __m256i blue = GatherChannelAvx2(a, b, c, 0);
    const __m256i green = GatherChannelAvx2(a, b, c, 1);
    const __m256i red = GatherChannelAvx2(a, b, c, 2);
    const __m256i grey = kChannel == 0   ? blue
                         : kChannel == 1 ? green
                         : kChannel == 2 ? red
                                         : _mm256_max_epu8(_mm256_max_epu8(red, green), blue);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x), grey);
    seen = _mm256_or_si256(seen, _mm256_or_si256(_mm256_xor_si256(blue, green), _mm256_xor_si256(green, red)));
  }
  if (!_mm256_testz_si256(seen, seen)) *differs |= 1;
  // The SSSE3 code is not VEX-encoded: leaving the upper halves dirty would
  // make every one of its instructions wait for them.
  _mm256_zeroupper();
  GreyRow24Ssse3<kChannel>(from, to + x, width - x, differs);
}
#endif

template <int kChannel>
GreyRowMaker ChooseGreyRow24() {
#if defined(TONECUT_X86_KERNELS)
  switch (ChooseVectorPath()) {
    case VectorPath::kAvx2: return GreyRow24Avx2<kChannel>;
    case VectorPath::kSsse3: return GreyRow24Ssse3<kChannel>;
    case VectorPath::kBaseline: break;
  }
#endif
  return GreyRow24<kChannel>;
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
  uint8_t colourOf[256] = {};
  const uint32_t entries = tableSize / 4;
  uint8_t anyColour = 0;
  bool identity = bits == 8 && entries >= 256;  // every index its own grey: the rows copy
  for (uint32_t i = 0; i < entries && i < 256; ++i) {
    const uint8_t blue = table[4 * i], green = table[4 * i + 1], red = table[4 * i + 2];
    greyOf[i] = Channel(dropout, red, green, blue);
    colourOf[i] = red != green || green != blue ? 1 : 0;
    anyColour |= colourOf[i];
    identity = identity && greyOf[i] == i;
  }

  GreyRowMaker greyRow24 = ChooseGreyRow24<-1>();
  if (dropout == ColourDropout::kRed) greyRow24 = ChooseGreyRow24<2>();
  if (dropout == ColourDropout::kGreen) greyRow24 = ChooseGreyRow24<1>();
  if (dropout == ColourDropout::kBlue) greyRow24 = ChooseGreyRow24<0>();
  uint32_t differs = 0;
  uint8_t colour = 0;
  for (int32_t y = 0; y < header.biHeight; ++y) {
    const uint8_t* from = rows + static_cast<intptr_t>(y) * inStride;
    uint8_t* to = out + static_cast<intptr_t>(y) * outStride;
    if (bits == 24) {
      greyRow24(from, to, width, &differs);
    } else if (bits == 8) {
      if (identity) {
        std::memcpy(to, from, static_cast<size_t>(width));
      } else {
        for (int32_t x = 0; x < width; ++x) to[x] = greyOf[from[x]];
      }
      // A table without colour gives a page without colour: no pixel to look at.
      if (anyColour != 0) {
        for (int32_t x = 0; x < width; ++x) colour |= colourOf[from[x]];
      }
    } else {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t index = static_cast<uint8_t>((from[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF);
        to[x] = greyOf[index];
        colour |= colourOf[index];
      }
    }
  }
  return colour != 0 || differs != 0;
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
  HGLOBAL page = outSize <= kInt32Max ? GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(outSize)) : nullptr;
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
  DibHeader grey = MakeDibHeader(header.biWidth, header.biHeight, 8, kGreyEntries);
  grey.biXPelsPerMeter = header.biXPelsPerMeter;
  grey.biYPelsPerMeter = header.biYPelsPerMeter;
  return grey;
}

namespace {

// The uncompressed page to read `dib` from: `dib` itself when it is not an
// RLE page (a block shorter than a header included), otherwise its expanded
// copy, which is also stored in *copy for the caller to free (*copy is null
// otherwise). Null when `dib` cannot be locked or its RLE data has no copy.
HGLOBAL UncompressedSource(HGLOBAL dib, HGLOBAL* copy) {
  *copy = nullptr;
  const size_t size = GlobalSize(dib);
  const auto* block = static_cast<const uint8_t*>(GlobalLock(dib));
  if (block == nullptr) return nullptr;
  const bool rle = size >= kDibHeaderSize && IsRle(ReadDibHeader(block));
  GlobalUnlock(dib);
  if (!rle) return dib;
  *copy = ExpandRle(dib);
  return *copy;
}

HGLOBAL MakePage(HGLOBAL dib, ColourDropout dropout, bool keepGrey, DropoutOutcome* outcome) {
  *outcome = DropoutOutcome::kUntouched;
  if (dropout == ColourDropout::kNone) return nullptr;
  HGLOBAL expanded = nullptr;
  HGLOBAL source = UncompressedSource(dib, &expanded);
  if (source == nullptr) return nullptr;  // the conversion refuses the input on its own
  HGLOBAL page = MakeFromSource(source, dropout, keepGrey, outcome);
  if (expanded != nullptr) GlobalFree(expanded);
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
