/*
 * Builds the same synthetic text page at each input kind and runs one conversion call on it.
 * TextPage turns a kind into a recipe whose pixels come from TextLevel, a pure function of
 * position, so repeated builds agree. CallsFor picks the calls for that kind, and Invoke
 * dispatches one and hands back its block and error word together.
 */
#include "hardening/hardening_pages.h"

#include "support/dib_builder.h"

namespace tonecut::test {
namespace {

// Level-like value 0 (ink) to 15 (paper) of pixel (x, y).
uint32_t TextLevel(int32_t x, int32_t y) {
  // Paper runs from 12 to 15, so each level fits a 4-bit index and the 16-entry palette.
  uint32_t v = 12 + static_cast<uint32_t>(x + 2 * y) % 4;                 // paper
  if ((x / 3 + y / 11) % 13 == 0 || (y % 17 == 3 && x % 29 < 20)) v = 2;  // strokes
  // Applied after the strokes, so both darken: paper 12, 13, 14, 15 becomes 8, 8, 9, 10 and ink 2
  // becomes 1.
  if (x > 40 && x < 90 && y > 30 && y < 100) v = v * 2 / 3;               // darker panel
  return v;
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
        // Scales 0..15 to 0..255; level 12 gives 204, then 183 and 163 in the lower two bytes.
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
  return kind == PageKind::kPlain8 ? BuildDib(recipe) : BuildRleDib(recipe);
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

// The caller owns a non-null block and must release it with GlobalFree.
Outcome Invoke(const Call& call, HGLOBAL dib, WORD errOnEntry) {
  Outcome outcome;
  outcome.err = errOnEntry;
  switch (call.entry) {
    case Entry::kColour: outcome.block = ColorToBinary(dib, nullptr, &outcome.err); break;
    case Entry::kGrey: outcome.block = GrayToBinary(dib, nullptr, &outcome.err); break;
    case Entry::kMake: outcome.block = MakeBinaryImage(dib, call.mode, call.value, nullptr, &outcome.err); break;
  }
  return outcome;
}

}  // namespace tonecut::test
