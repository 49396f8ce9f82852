#include "pages.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "support/dib_bytes.h"

namespace tonecut::bench {
namespace {

constexpr int32_t kPelsPerMetre300Dpi = 11811;

uint32_t Mix(uint32_t a, uint32_t b, uint32_t c) {
  uint64_t h = (uint64_t{a} << 32 | b) ^ (uint64_t{c} * 0x9E3779B97F4A7C15ull);
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return static_cast<uint32_t>(h);
}

// Noise from -amplitude to +amplitude, fixed for each pixel and channel.
int Noise(int32_t x, int32_t y, uint32_t channel, int amplitude) {
  return static_cast<int>(Mix(static_cast<uint32_t>(x), static_cast<uint32_t>(y), channel) %
                          static_cast<uint32_t>(2 * amplitude + 1)) -
         amplitude;
}

// 2 inside the rectangle, 1 on the one-pixel ring around it (the blurred
// edge of a scanned stroke), 0 elsewhere.
int RectCoverage(int gx, int gy, int x0, int y0, int x1, int y1) {
  if (gx >= x0 && gx <= x1 && gy >= y0 && gy <= y1) return 2;
  if (gx >= x0 - 1 && gx <= x1 + 1 && gy >= y0 - 1 && gy <= y1 + 1) return 1;
  return 0;
}

// Text: lines 50 pixels apart (about 12 points), glyphs of 15 x 24 pixels on
// a 20-pixel advance, strokes 3 pixels wide, drawn from seven segments and an
// ascender chosen per glyph.
constexpr int kLinePitch = 50;
constexpr int kAdvance = 20;
constexpr int kGlyphWidth = 15;
constexpr int kXHeight = 24;
constexpr int kAscender = 12;

int GlyphCoverage(uint32_t seed, int gx, int gy) {
  struct Segment {
    int x0, y0, x1, y1;
  };
  static constexpr Segment kSegments[8] = {
      {0, 0, 14, 2},  {0, 11, 14, 13}, {0, 21, 14, 23},  {0, 0, 2, 12},
      {0, 11, 2, 23}, {12, 0, 14, 12}, {12, 11, 14, 23}, {0, -kAscender, 2, 0},
  };
  uint32_t mask = seed & 0xFFu;
  if (__builtin_popcount(mask & 0x7Fu) < 2) mask |= 0x18u;
  int coverage = 0;
  for (int s = 0; s < 8 && coverage < 2; ++s) {
    if ((mask >> s & 1u) == 0) continue;
    const Segment& g = kSegments[s];
    coverage = std::max(coverage, RectCoverage(gx, gy, g.x0, g.y0, g.x1, g.y1));
  }
  return coverage;
}

// Ink coverage (0, 1 or 2) at (x, top) of a text column from left to right,
// where `top` counts rows from the top of the page.
int TextCoverage(int32_t x, int32_t top, int32_t left, int32_t right, int32_t firstTop, uint32_t salt) {
  if (x < left || x > right || top < firstTop - kAscender - 1) return 0;
  const int32_t line = (top - firstTop + kAscender + 1) / kLinePitch;
  const int32_t lineTop = firstTop + line * kLinePitch;
  const int gy = top - lineTop;
  if (gy < -kAscender - 1 || gy > kXHeight) return 0;
  // Ragged right margin: each line ends somewhere in the last third.
  const uint32_t lineSeed = Mix(static_cast<uint32_t>(line), salt, 7);
  const int32_t lineEnd = right - static_cast<int32_t>(lineSeed % static_cast<uint32_t>((right - left) / 3 + 1));
  if (x > lineEnd) return 0;
  const int32_t glyph = (x - left) / kAdvance;
  const int gx = (x - left) % kAdvance;
  if (gx > kGlyphWidth) return 0;
  const uint32_t seed = Mix(static_cast<uint32_t>(line), static_cast<uint32_t>(glyph), salt);
  if (seed % 7 == 0) return 0;  // a space between words
  return GlyphCoverage(seed >> 8, gx, gy);
}

struct Shade {
  int grey;      // 0 to 255
  int blueTint;  // added to blue, taken from red, in the colour page
};

// The scene: grey value and tint of page pixel (x, y) of a bottom-up page.
Shade Scene(const PageSize& size, int32_t x, int32_t y) {
  const int32_t top = size.height - 1 - y;
  const int32_t margin = size.width / 14;
  const int32_t right = size.width - margin;

  // Paper: brighter at the top left, darker towards the bottom right, as
  // under a scanner lamp that falls off to one side.
  const int paper = 240 - (28 * x / size.width + 18 * top / size.height);
  int grey = paper;
  int blueTint = -4;  // slightly warm paper

  const int32_t panelLeft = size.width * 55 / 100;
  const int32_t panelTop = size.height * 12 / 100;
  const int32_t panelBottom = size.height * 30 / 100;
  const bool inPanel = x >= panelLeft && x <= right && top >= panelTop && top <= panelBottom;
  const int32_t faintTop = size.height * 62 / 100;
  const int32_t faintBottom = size.height * 72 / 100;
  const bool inFaint = top >= faintTop && top <= faintBottom;

  int ink = 45;
  int coverage = 0;
  if (inPanel) {
    grey = 150 + (paper - 220) / 2;
    blueTint = 12;
    ink = 30;
    coverage = TextCoverage(x, top, panelLeft + 40, right - 40, panelTop + 50, 3);
  } else if (x >= panelLeft - 30 && top >= panelTop - 30 && top <= panelBottom + 30 && x <= right) {
    coverage = 0;  // white space around the panel
  } else {
    const bool besidePanel = top >= panelTop - 30 && top <= panelBottom + 30;
    const int32_t columnRight = besidePanel ? panelLeft - 60 : right;
    if (inFaint) ink = 172;  // pencil-like faint ink
    coverage = TextCoverage(x, top, margin, columnRight, margin + kAscender, 1);
  }
  if (coverage > 0) {
    grey += (ink - grey) * coverage / 2;
    if (!inFaint) blueTint = 20;  // blue-black ink
  }
  grey += Noise(x, y, 0, 6);
  return {std::clamp(grey, 0, 255), blueTint};
}

uint8_t ClampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The 40-byte header and colour table of a page at 300 dpi: 16 grey shades
// 17 apart, or as many grey values as entries.
std::vector<uint8_t> MakeHeader(const PageSize& size, uint16_t bitCount, uint32_t compression, uint32_t clrUsed) {
  test::DibRecipe recipe;
  recipe.width = size.width;
  recipe.height = size.height;
  recipe.bitCount = bitCount;
  recipe.compression = compression;
  recipe.xPelsPerMeter = kPelsPerMetre300Dpi;
  recipe.yPelsPerMeter = kPelsPerMetre300Dpi;
  recipe.sizeImage = 0;
  for (uint32_t i = 0; i < clrUsed; ++i) {
    const auto v = static_cast<uint8_t>(clrUsed == 16 ? i * 17 : i);
    recipe.palette.push_back({v, v, v});
  }
  recipe.data = std::vector<uint8_t>{};
  return test::BuildDib(recipe);
}

Page DrawPage(const PageSize& size, PixelFormat format) {
  Page page{size, format, {}, 0, 0};
  const int32_t w = size.width;
  const int32_t h = size.height;
  switch (format) {
    case PixelFormat::kColour24:
      page.dib = MakeHeader(size, 24, 0, 0);
      page.rowStride = static_cast<size_t>((24 * w + 31) / 32 * 4);
      break;
    case PixelFormat::kGrey8:
      page.dib = MakeHeader(size, 8, 0, 256);
      page.rowStride = static_cast<size_t>((8 * w + 31) / 32 * 4);
      break;
    case PixelFormat::kPalette4:
      page.dib = MakeHeader(size, 4, 0, 16);
      page.rowStride = static_cast<size_t>((4 * w + 31) / 32 * 4);
      break;
    case PixelFormat::kRle8: page.dib = MakeHeader(size, 8, 1, 16); break;
  }
  page.pixelOffset = page.dib.size();
  if (format != PixelFormat::kRle8) page.dib.resize(page.pixelOffset + page.rowStride * static_cast<size_t>(h));

  std::vector<uint8_t> indices(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = format == PixelFormat::kRle8
                       ? nullptr
                       : page.dib.data() + page.pixelOffset + page.rowStride * static_cast<size_t>(y);
    for (int32_t x = 0; x < w; ++x) {
      const Shade s = Scene(size, x, y);
      switch (format) {
        case PixelFormat::kColour24:
          row[3 * x] = ClampByte(s.grey + s.blueTint + Noise(x, y, 1, 2));
          row[3 * x + 1] = ClampByte(s.grey + Noise(x, y, 2, 2));
          row[3 * x + 2] = ClampByte(s.grey - s.blueTint / 2 + Noise(x, y, 3, 2));
          break;
        case PixelFormat::kGrey8: row[x] = static_cast<uint8_t>(s.grey); break;
        case PixelFormat::kPalette4: {
          const auto index = static_cast<uint8_t>((s.grey + 8) / 17);
          if (x % 2 == 0) {
            row[x / 2] = static_cast<uint8_t>(index << 4);
          } else {
            row[x / 2] = static_cast<uint8_t>(row[x / 2] | index);
          }
          break;
        }
        case PixelFormat::kRle8: indices[static_cast<size_t>(x)] = static_cast<uint8_t>((s.grey + 8) / 17); break;
      }
    }
    if (format == PixelFormat::kRle8) {
      test::AppendRleRow(indices.data(), w, false, page.dib);
      page.dib.push_back(0);
      page.dib.push_back(y + 1 < h ? 0 : 1);  // end of line, or end of bitmap
    }
  }
  if (format == PixelFormat::kRle8)
    PutU32(page.dib, 20, static_cast<uint32_t>(page.dib.size() - page.pixelOffset));
  return page;
}

}  // namespace

const char* FormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::kColour24: return "rgb24";
    case PixelFormat::kGrey8: return "grey8";
    case PixelFormat::kPalette4: return "pal4";
    case PixelFormat::kRle8: return "rle8";
  }
  return "?";
}

const Page& GetPage(PageSize size, PixelFormat format) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, int>, std::unique_ptr<Page>> pages;
  const std::lock_guard<std::mutex> lock(mutex);
  auto& slot = pages[{size.name, static_cast<int>(format)}];
  if (!slot) slot = std::make_unique<Page>(DrawPage(size, format));
  return *slot;
}

}  // namespace tonecut::bench
