// Synthetic pages that look like 300 dpi scans, for the benchmarks: paper with
// an illumination gradient and noise, lines of text-like strokes, a shaded
// panel with dark text on it and a paragraph of faint ink. Every page is made
// from a fixed seed, so every run of the benchmarks converts the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tonecut::bench {

struct PageSize {
  const char* name;  // "A5", "A4", "A3"
  int32_t width;
  int32_t height;
};

// Portrait pages at 300 dpi.
constexpr PageSize kA5{"A5", 1748, 2480};
constexpr PageSize kA4{"A4", 2480, 3508};
constexpr PageSize kA3{"A3", 3508, 4961};
// A large-format scan, for how the time per pixel holds beyond A3.
constexpr PageSize kLarge{"10000x14000", 10000, 14000};
constexpr PageSize kPageSizes[] = {kA5, kA4, kA3, kLarge};

enum class PixelFormat {
  kColour24,  // 24-bit blue, green, red
  kGrey8,     // 8 bits with a 256-entry grey colour table
  kPalette4,  // 4 bits with a 16-entry grey colour table
  kRle8,      // the 16 shades of kPalette4 as 8-bit indices, run-length encoded
};

const char* FormatName(PixelFormat format);  // "rgb24", "grey8", "pal4", "rle8"

// A packed DIB: 40-byte header, colour table and rows (or the RLE stream).
struct Page {
  PageSize size;
  PixelFormat format;
  std::vector<uint8_t> dib;
  size_t pixelOffset = 0;  // where the rows (or the RLE stream) start in `dib`
  size_t rowStride = 0;    // bytes per stored row; 0 for RLE
};

// The page of that size and format, built on first use and kept for the rest
// of the process (an A3 page takes a moment to draw).
const Page& GetPage(PageSize size, PixelFormat format);

}  // namespace tonecut::bench
