// Writes a set of pages and the Linux build's conversions of them into a
// directory, for the Windows host test program (dll_host) to compare
// tonecut.dll against, bit for bit.
//
//   make_golden <directory>
//
// The directory gets, per case, <name>.dib (the input packed DIB) and, when
// the conversion returns a block, <name>.out (its whole content), plus
// manifest.txt with one line per case:
//
//   name call mode value adjoinDiffLevel bwLevel errOnEntry expectedErr block|null
//
// where call is color, gray or make. The pages are deterministic: the same
// program always writes the same bytes.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/convert_page.h"
#include "dib/dib_header.h"
#include "platform/platform.h"
#include "support/dib_bytes.h"

namespace {

using tonecut::CallKind;
using tonecut::ConversionRequest;

using tonecut::test::Rgb;

// A small deterministic hash, so that noise does not depend on the C library.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

uint8_t Clamp(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// Brightness of a scanned text page at (x, y): paper whose brightness drifts
// across the page, glyph-like strokes in cells, a dark photo-like patch with a
// smooth ramp, an empty band (blocks without a usable split), and noise.
uint8_t Brightness(int x, int y, int width, int height, uint32_t seed, int noise) {
  int paper = 170 + (80 * x) / (width > 1 ? width : 1) - (30 * y) / (height > 1 ? height : 1);
  // Photo-like patch in the middle third of the width, lower quarter.
  if (x > width / 3 && x < 2 * width / 3 && y > height / 8 && y < height / 3) {
    paper = 30 + (150 * (x - width / 3)) / (width / 3 + 1);
  }
  const bool emptyBand = y >= height / 2 && y < height / 2 + height / 8;
  int value = paper;
  if (!emptyBand) {
    const int cellX = x / 24;
    const int cellY = y / 32;
    const int u = x % 24;
    const int v = y % 32;
    const uint32_t glyph = Hash(static_cast<uint32_t>(cellX), static_cast<uint32_t>(cellY), seed);
    const int ink = 35 + static_cast<int>(glyph % 60);
    const bool stroke = ((glyph & 0x100) && v >= 6 && v <= 8 && u >= 3 && u <= 18) ||
                        ((glyph & 0x200) && u >= 4 && u <= 6 && v >= 6 && v <= 26) ||
                        ((glyph & 0x400) && v >= 16 && v <= 17 && u >= 3 && u <= 20) ||
                        ((glyph & 0x800) && u >= 15 && u <= 16 && v >= 4 && v <= 26) ||
                        ((glyph & 0x1000) && u - 3 == (v - 6) / 2 && v >= 6 && v <= 26);
    if (stroke && (glyph & 0x6000) != 0) value = ink;
  }
  if (noise > 0) {
    value += static_cast<int>(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed + 1) %
                              static_cast<uint32_t>(2 * noise + 1)) -
             noise;
  }
  return Clamp(value);
}

// A palette with slightly different red, green and blue per entry, so that
// the grey rule (blue only) and the colour rule (the mean) disagree.
std::vector<Rgb> TintedPalette(int count) {
  std::vector<Rgb> palette;
  for (int i = 0; i < count; ++i) {
    const int level = i * 255 / (count - 1);
    palette.push_back({Clamp(level - 25), Clamp(level + 12), static_cast<uint8_t>(level)});
  }
  return palette;
}

struct Page {
  int width = 0;
  int height = 0;
  int bitCount = 8;
  uint32_t compression = tonecut::kBiRgb;
  uint32_t seed = 1;
  int noise = 10;
};

// The packed DIB of a page: 40-byte header, colour table, rows (bottom-up) or
// an RLE stream.
std::vector<uint8_t> BuildPage(const Page& page) {
  tonecut::test::DibRecipe recipe;
  recipe.width = page.width;
  recipe.height = page.height;
  recipe.bitCount = static_cast<uint16_t>(page.bitCount);
  recipe.xPelsPerMeter = 11811;  // 300 dots per inch
  recipe.yPelsPerMeter = 11812;  // and a different vertical value, to see both carried over
  if (page.bitCount != 24) recipe.palette = TintedPalette(1 << page.bitCount);
  recipe.pixel = [&page](int32_t x, int32_t y) -> uint32_t {
    const uint8_t b = Brightness(x, y, page.width, page.height, page.seed, page.noise);
    if (page.bitCount == 8) return b;
    if (page.bitCount == 4) return static_cast<uint32_t>(b >> 4);
    // Tinted by the cell, so that the three channels differ.
    const int tint =
        static_cast<int>(Hash(static_cast<uint32_t>(x / 40), static_cast<uint32_t>(y / 40), page.seed) % 3);
    const uint32_t blue = Clamp(b - 20 * (tint == 0));
    const uint32_t green = Clamp(b + 10 * (tint == 1));
    const uint32_t red = Clamp(b + 15 * (tint == 2) - 5);
    return red << 16 | green << 8 | blue;
  };
  return page.compression == tonecut::kBiRgb ? tonecut::test::BuildDib(recipe)
                                             : tonecut::test::BuildRleDib(recipe);
}

struct Case {
  const char* name;
  Page page;
  const char* call;  // color, gray or make
  uint32_t mode;
  int32_t value;
  int32_t adjoinDiffLevel;
  int32_t bwLevel;
  WORD errOnEntry;
};

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "cannot create %s\n", directory.c_str());
    return 1;
  }

  // clang-format off
  const Page rgb300{300, 200, 24, tonecut::kBiRgb, 11, 10};
  const Page grey300{300, 200, 8, tonecut::kBiRgb, 12, 10};
  const Page grey100{100, 90, 8, tonecut::kBiRgb, 13, 10};       // below 128 x 128: global method
  const Page rgb127{127, 128, 24, tonecut::kBiRgb, 14, 8};       // one short of 128 wide
  const Page rgb128{128, 128, 24, tonecut::kBiRgb, 15, 8};       // exactly 128 x 128
  const Page pal4{201, 140, 4, tonecut::kBiRgb, 16, 12};
  const Page rle8{260, 180, 8, tonecut::kBiRle8, 17, 0};
  const Page rle4{191, 191, 4, tonecut::kBiRle4, 18, 0};
  const Page rle8Small{90, 70, 8, tonecut::kBiRle8, 19, 0};
  const Page wide{4200, 130, 8, tonecut::kBiRgb, 20, 10};        // blocks 72 pixels wide
  const Page wideRgb{4500, 192, 24, tonecut::kBiRgb, 21, 6};
  // clang-format on

  const Case cases[] = {
      {"rgb24_300x200_color", rgb300, "color", 0, 0, 8, 5, 0},
      {"rgb24_300x200_gray_refused", rgb300, "gray", 0, 0, 8, 5, 0},
      {"rgb24_300x200_gray_refused_err1", rgb300, "gray", 0, 0, 8, 5, 1},
      {"rgb24_300x200_make_mode0", rgb300, "make", 0, 0, 8, 5, 0},
      {"rgb24_300x200_make_mode0_minus2", rgb300, "make", 0, -2, 8, 5, 7},
      {"rgb24_300x200_make_mode0_plus3", rgb300, "make", 0, 3, 8, 5, 0},
      {"rgb24_300x200_make_mode1_9", rgb300, "make", 1, 9, 8, 5, 0},
      {"rgb24_300x200_make_mode1_0", rgb300, "make", 1, 0, 8, 5, 0},
      {"rgb24_300x200_make_mode2", rgb300, "make", 2, 0, 8, 5, 0},
      {"rgb24_300x200_make_mode4", rgb300, "make", 4, 6, 8, 5, 0},
      {"rgb24_300x200_make_mode3", rgb300, "make", 3, 0, 8, 5, 0},
      {"rgb24_300x200_color_settings", rgb300, "color", 0, 0, 5, 2, 0},
      {"grey8_300x200_gray", grey300, "gray", 0, 0, 8, 5, 0},
      {"grey8_300x200_color", grey300, "color", 0, 0, 8, 5, 0},
      {"grey8_300x200_gray_settings", grey300, "gray", 0, 0, 12, 3, 0},
      {"grey8_300x200_make_modeffffffff", grey300, "make", 0xFFFFFFFFu, 0, 8, 5, 0},
      {"grey8_100x90_gray", grey100, "gray", 0, 0, 8, 5, 0},
      {"grey8_100x90_color", grey100, "color", 0, 0, 8, 5, 0},
      {"grey8_100x90_make_mode2", grey100, "make", 2, 0, 8, 5, 0},
      {"grey8_100x90_make_mode0", grey100, "make", 0, 1, 8, 5, 0},
      {"rgb24_127x128_color", rgb127, "color", 0, 0, 8, 5, 0},
      {"rgb24_128x128_color", rgb128, "color", 0, 0, 8, 5, 0},
      {"pal4_201x140_color", pal4, "color", 0, 0, 8, 5, 0},
      {"pal4_201x140_gray", pal4, "gray", 0, 0, 8, 5, 0},
      {"pal4_201x140_make_mode1_6", pal4, "make", 1, 6, 8, 5, 0},
      {"rle8_260x180_gray", rle8, "gray", 0, 0, 8, 5, 0},
      {"rle8_260x180_color", rle8, "color", 0, 0, 8, 5, 0},
      {"rle8_260x180_make_mode0", rle8, "make", 0, 0, 8, 5, 0},
      {"rle8_90x70_gray", rle8Small, "gray", 0, 0, 8, 5, 0},
      {"rle4_191x191_gray", rle4, "gray", 0, 0, 8, 5, 0},
      {"rle4_191x191_color", rle4, "color", 0, 0, 8, 5, 0},
      {"rle4_191x191_make_mode2", rle4, "make", 2, 0, 8, 5, 0},
      {"wide8_4200x130_gray", wide, "gray", 0, 0, 8, 5, 0},
      {"wide8_4200x130_color", wide, "color", 0, 0, 8, 5, 0},
      {"wide24_4500x192_color", wideRgb, "color", 0, 0, 8, 5, 0},
      {"wide24_4500x192_make_mode0", wideRgb, "make", 0, 0, 8, 5, 0},
  };

  std::string manifest;
  for (const Case& c : cases) {
    const std::vector<uint8_t> dib = BuildPage(c.page);
    if (!WriteFile(directory + "/" + c.name + ".dib", dib.data(), dib.size())) {
      std::fprintf(stderr, "cannot write %s.dib\n", c.name);
      return 1;
    }

    ConversionRequest request;
    request.kind = std::strcmp(c.call, "color") == 0  ? CallKind::kColour
                   : std::strcmp(c.call, "gray") == 0 ? CallKind::kGrey
                                                      : CallKind::kMakeBinaryImage;
    request.mode = c.mode;
    request.value = c.value;
    request.adjoinDiffLevel = c.adjoinDiffLevel;
    request.bwLevel = c.bwLevel;

    HGLOBAL input = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    void* inputBytes = input != nullptr ? GlobalLock(input) : nullptr;
    if (inputBytes == nullptr) {
      std::fprintf(stderr, "%s: no memory for the input\n", c.name);
      return 1;
    }
    std::memcpy(inputBytes, dib.data(), dib.size());
    GlobalUnlock(input);

    WORD err = c.errOnEntry;
    HGLOBAL output = tonecut::ConvertPage(input, request, nullptr, &err);
    GlobalFree(input);
    if (output != nullptr) {
      const size_t size = GlobalSize(output);
      const auto* bytes = static_cast<const uint8_t*>(GlobalLock(output));
      const bool written = bytes != nullptr && WriteFile(directory + "/" + c.name + ".out", bytes, size);
      GlobalUnlock(output);
      GlobalFree(output);
      if (!written) {
        std::fprintf(stderr, "cannot write %s.out\n", c.name);
        return 1;
      }
    } else {
      std::remove((directory + "/" + c.name + ".out").c_str());
    }

    char line[256];
    std::snprintf(line, sizeof line, "%s %s %u %d %d %d %u %u %s\n", c.name, c.call, static_cast<unsigned>(c.mode),
                  static_cast<int>(c.value), static_cast<int>(c.adjoinDiffLevel), static_cast<int>(c.bwLevel),
                  static_cast<unsigned>(c.errOnEntry), static_cast<unsigned>(err),
                  output != nullptr ? "block" : "null");
    manifest += line;
  }
  const auto* text = reinterpret_cast<const uint8_t*>(manifest.data());
  if (!WriteFile(directory + "/manifest.txt", text, manifest.size())) {
    std::fprintf(stderr, "cannot write manifest.txt\n");
    return 1;
  }
  std::printf("%zu cases written to %s\n", sizeof cases / sizeof cases[0], directory.c_str());
  return 0;
}
