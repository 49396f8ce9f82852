#include "hardening/hardening_pages.h"

#include "support/dib_builder.h"

namespace tonecut::test {
namespace {

// Level-like value 0 (ink) to 15 (paper) of pixel (x, y).
uint32_t TextLevel(int32_t x, int32_t y) {
  uint32_t v = 12 + static_cast<uint32_t>(x + 2 * y) % 4;            // paper
  if ((x / 3 + y / 11) % 13 == 0 || (y % 17 == 3 && x % 29 < 20)) v = 2;  // strokes
  if (x > 40 && x < 90 && y > 30 && y < 100) v = v * 2 / 3;           // darker panel
  return v;
}

// RLE8 rows of encoded runs, each row closed by an end of line.
std::vector<uint8_t> EncodeRle8(const std::vector<uint8_t>& rows, int32_t width, int32_t height,
                                int32_t stride) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = rows.data() + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < width;) {
      int32_t n = 1;
      while (x + n < width && n < 255 && row[x + n] == row[x]) ++n;
      out.push_back(static_cast<uint8_t>(n));
      out.push_back(row[x]);
      x += n;
    }
    out.push_back(0);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(1);
  return out;
}

// RLE4 rows: runs of one repeated pixel as encoded runs, and an absolute run
// for each stretch of eight pixels that changes at every pixel.
std::vector<uint8_t> EncodeRle4(const std::vector<uint8_t>& rows, int32_t width, int32_t height,
                                int32_t stride) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = rows.data() + static_cast<size_t>(y) * stride;
    auto pixel = [row](int32_t x) -> uint8_t { return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15; };
    for (int32_t x = 0; x < width;) {
      int32_t n = 1;
      while (x + n < width && n < 255 && pixel(x + n) == pixel(x)) ++n;
      if (n == 1 && x + 8 <= width && x % 2 == 0) {
        bool changing = true;
        for (int32_t i = 1; i < 8; ++i) changing = changing && pixel(x + i) != pixel(x + i - 1);
        if (changing) {
          // Eight pixels in four bytes: even byte count, no alignment byte.
          out.push_back(0);
          out.push_back(8);
          for (int32_t i = 0; i < 4; ++i) out.push_back(row[x / 2 + i]);
          x += 8;
          continue;
        }
      }
      out.push_back(static_cast<uint8_t>(n));
      out.push_back(static_cast<uint8_t>(pixel(x) << 4 | pixel(x)));
      x += n;
    }
    out.push_back(0);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(1);
  return out;
}

}  // namespace

const char* PageKindName(PageKind kind) {
  switch (kind) {
    case PageKind::kPlain8: return "plain8";
    case PageKind::kPlain24: return "plain24";
    case PageKind::kRle8: return "rle8";
    case PageKind::kRle4: return "rle4";
  }
  return "";
}

std::vector<uint8_t> TextPage(PageKind kind, int32_t width, int32_t height) {
  DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.xPelsPerMeter = 7874;
  recipe.yPelsPerMeter = 7875;
  switch (kind) {
    case PageKind::kPlain24:
      recipe.bitCount = 24;
      recipe.pixel = [](int32_t x, int32_t y) {
        const uint32_t v = TextLevel(x, y) * 17;
        return v << 16 | (v * 9 / 10) << 8 | (v * 8 / 10);
      };
      return BuildDib(recipe);
    case PageKind::kPlain8:
    case PageKind::kRle8:
      recipe.bitCount = 8;
      recipe.palette = GreyPalette(16);
      recipe.pixel = TextLevel;
      break;
    case PageKind::kRle4:
      recipe.bitCount = 4;
      recipe.palette = GreyPalette(16);
      recipe.pixel = TextLevel;
      break;
  }
  if (kind == PageKind::kPlain8) return BuildDib(recipe);

  const std::vector<uint8_t> plain = BuildDib(recipe);
  const int32_t stride = (recipe.bitCount * width + 31) / 32 * 4;
  const std::vector<uint8_t> rows(plain.begin() + 40 + 64, plain.end());
  recipe.pixel = nullptr;
  recipe.compression = kind == PageKind::kRle8 ? 1 : 2;
  recipe.data = kind == PageKind::kRle8 ? EncodeRle8(rows, width, height, stride)
                                      : EncodeRle4(rows, width, height, stride);
  return BuildDib(recipe);
}

std::vector<Call> CallsFor(PageKind kind) {
  std::vector<Call> calls = {
      {"ColorToBinary", Entry::kColour, 2, 0},
      {"MakeBinaryImage_mode0_offset1", Entry::kMake, 0, 1},
      {"MakeBinaryImage_mode1_fixed9", Entry::kMake, 1, 9},
      {"MakeBinaryImage_mode4", Entry::kMake, 4, 0},
  };
  if (kind != PageKind::kPlain24) calls.push_back({"GrayToBinary", Entry::kGrey, 2, 0});
  return calls;
}

Outcome Invoke(const Call& call, HGLOBAL dib, WORD errOnEntry) {
  Outcome outcome;
  outcome.err = errOnEntry;
  switch (call.entry) {
    case Entry::kColour: outcome.block = ColorToBinary(dib, nullptr, &outcome.err); break;
    case Entry::kGrey: outcome.block = GrayToBinary(dib, nullptr, &outcome.err); break;
    case Entry::kMake:
      outcome.block = MakeBinaryImage(dib, call.mode, call.value, nullptr, &outcome.err);
      break;
  }
  return outcome;
}

}  // namespace tonecut::test
