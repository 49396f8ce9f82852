// The Group 4 coder against libtiff's own, on pages made to reach every mode
// and code: the data must be libtiff's byte for byte, and libtiff must read
// the page back from it pixel for pixel.
#include "formats/group4.h"

#include <gtest/gtest.h>

#if defined(TONECUT_FORMAT_SAMPLES)
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tonecut::formats::detail {
namespace {

InkPage MakePage(int32_t width, int32_t height) {
  InkPage page;
  page.width = width;
  page.height = height;
  page.stride = (size_t(width) + 7) / 8;
  page.rows.assign(page.stride * size_t(height), 0);
  return page;
}

void SetInk(InkPage& page, int32_t x, int32_t y) { page.rows[size_t(y) * page.stride + x / 8] |= 0x80 >> (x % 8); }

// A page of strokes that continue from row to row, shift by a few pixels
// (the vertical modes), end and begin (pass and horizontal modes), and runs of
// every length up to past 2560 in both colours (the make-up codes).
InkPage RandomPage(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  InkPage page = MakePage(width, height);
  std::vector<int32_t> starts, lengths;
  for (int32_t y = 0; y < height; ++y) {
    if (y % 7 == 0 || starts.empty()) {
      starts.clear();
      lengths.clear();
      for (int32_t x = int32_t(random() % 40); x < width; x += 1 + int32_t(random() % (y % 3 == 0 ? 3000 : 90))) {
        starts.push_back(x);
        lengths.push_back(1 + int32_t(random() % (y % 5 == 0 ? 2800 : 12)));
      }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
      starts[k] += int32_t(random() % 9) - 4;
      if (random() % 13 == 0) continue;  // a gap
      for (int32_t x = std::max(starts[k], 0); x < std::min(width, starts[k] + lengths[k]); ++x)
        SetInk(page, x, y);
    }
    if (random() % 17 == 0) {
      for (int32_t x = 0; x < width; ++x) SetInk(page, x, y);  // an all-black row
    }
  }
  return page;
}

std::string ScratchFile() {
  std::string name = ::testing::TempDir() + "group4-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd >= 0) close(fd);
  return name;
}

void SetTags(TIFF* tiff, const InkPage& page) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
}

// libtiff's Group 4 data for the page: its encoder, then the raw strip.
std::vector<uint8_t> LibtiffData(const InkPage& page) {
  const std::string name = ScratchFile();
  TIFF* out = TIFFOpen(name.c_str(), "w");
  EXPECT_NE(out, nullptr);
  SetTags(out, page);
  std::vector<uint8_t> row(page.stride);
  for (int32_t y = 0; y < page.height; ++y) {
    std::copy(page.Row(y), page.Row(y) + page.stride, row.begin());
    EXPECT_GE(TIFFWriteScanline(out, row.data(), uint32_t(y), 0), 0);
  }
  TIFFClose(out);
  TIFF* in = TIFFOpen(name.c_str(), "r");
  std::vector<uint8_t> data(size_t(TIFFRawStripSize(in, 0)));
  TIFFReadRawStrip(in, 0, data.data(), tmsize_t(data.size()));
  TIFFClose(in);
  unlink(name.c_str());
  return data;
}

// The page that libtiff decodes from `data`.
std::vector<uint8_t> LibtiffDecodes(const InkPage& page, const std::vector<uint8_t>& data) {
  const std::string name = ScratchFile();
  TIFF* out = TIFFOpen(name.c_str(), "w");
  SetTags(out, page);
  TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(data.data()), tmsize_t(data.size()));
  TIFFClose(out);
  TIFF* in = TIFFOpen(name.c_str(), "r");
  std::vector<uint8_t> rows(page.rows.size());
  for (int32_t y = 0; y < page.height; ++y) {
    if (TIFFReadScanline(in, rows.data() + size_t(y) * page.stride, uint32_t(y), 0) < 0) break;
  }
  TIFFClose(in);
  unlink(name.c_str());
  return rows;
}

TEST(Group4Test, DataIsLibtiffsAndDecodesToThePage) {
  struct Case {
    int32_t width, height;
  } const kCases[] = {{1, 1}, {7, 3}, {8, 5}, {9, 4}, {63, 20}, {64, 20}, {65, 20}, {2480, 60}, {6000, 40}};
  uint32_t seed = 1;
  for (const Case& c : kCases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", seed " << seed);
      const InkPage page = RandomPage(c.width, c.height, seed++);
      std::vector<uint8_t> ours;
      EncodeGroup4Rows(page, &ours);
      EXPECT_EQ(LibtiffDecodes(page, ours), page.rows);
      ASSERT_EQ(ours, LibtiffData(page));
    }
  }
  // Blank and all-black pages, and one pixel at either end of a row.
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    InkPage page = MakePage(3000, 4);
    for (int32_t y = 0; y < page.height; ++y) {
      if (kind == 1) {
        for (int32_t x = 0; x < page.width; ++x) SetInk(page, x, y);
      }
      if (kind == 2) SetInk(page, 0, y);
      if (kind == 3) SetInk(page, page.width - 1, y);
    }
    std::vector<uint8_t> ours;
    EncodeGroup4Rows(page, &ours);
    EXPECT_EQ(LibtiffDecodes(page, ours), page.rows);
    ASSERT_EQ(ours, LibtiffData(page));
  }
}

}  // namespace
}  // namespace tonecut::formats::detail
#endif
