// JPEG pages: the DIBs that grey, colour and CMYK files become, the
// orientation and resolution they carry, and the files that are refused.
#if defined(TONECUT_FORMAT_SAMPLES) && defined(TONECUT_JPEG_SAMPLES) && defined(TONECUT_HAVE_JPEG)

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dib/dib_header.h"
#include "dib/layout.h"
#include "pages/formats/sample_files.h"
#include "formats/page_formats.h"

namespace tonecut::formats {
namespace {

using test::JpegOptions;
using test::SamplePage;

// A decoded page, read back pixel by pixel in top-down coordinates.
struct DecodedPage {
  std::vector<uint8_t> dib;
  DibHeader header{};

  bool Load(const std::vector<uint8_t>& file, std::string* error) {
    std::vector<std::vector<uint8_t>> dibs;
    if (!DecodePages(file.data(), file.size(), &dibs, error)) return false;
    if (dibs.size() != 1) {
      *error = std::to_string(dibs.size()) + " pages";
      return false;
    }
    dib = std::move(dibs[0]);
    header = ReadDibHeader(dib.data());
    if (CheckDibLayout(dib.data(), dib.size(), false) != LayoutProblem::kNone) {
      *error = "the layout check refuses the DIB";
      return false;
    }
    return true;
  }
  // Red, green and blue of (x, y), y counted from the top.
  void Rgb(int32_t x, int32_t y, uint8_t rgb[3]) const {
    const size_t stride = size_t(RowStride(header.biBitCount, header.biWidth));
    const uint8_t* table = dib.data() + kDibHeaderSize;
    const uint8_t* row = table + ColorTableSize(header) + stride * size_t(header.biHeight - 1 - y);
    const uint8_t* bgr = header.biBitCount == 8 ? table + 4 * row[x] : row + 3 * x;
    rgb[0] = bgr[2];
    rgb[1] = bgr[1];
    rgb[2] = bgr[0];
  }
};

// The largest difference of any channel between a page and the picture it
// was written from; with a table of one grey level per pixel for grey pages.
int LargestDifference(const DecodedPage& page, const SamplePage& picture) {
  int largest = 0;
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      uint8_t rgb[3];
      page.Rgb(int32_t(x), int32_t(y), rgb);
      const uint8_t* p = picture.At(x, y);
      for (int c = 0; c < 3; ++c) {
        largest = std::max(largest, std::abs(int(rgb[c]) - int(picture.kind == SamplePage::kRgb ? p[c] : p[0])));
      }
    }
  }
  return largest;
}

TEST(JpegTest, GreyColourAndCmykPagesKeepTheirPixels) {
  // Broad areas of one colour on a light field, as scans have: JPEG keeps
  // them within a few levels at quality 100.
  SamplePage colour = test::ColourField(40, 24);
  for (uint32_t y = 0; y < colour.height; ++y) {
    for (uint32_t x = 0; x < colour.width; ++x) {
      uint8_t* p = colour.samples.data() + (size_t{y} * colour.width + x) * 3;
      const bool ink = x >= 8 && x < 24 && y >= 8;
      p[0] = ink ? 30 : 230;
      p[1] = ink ? 60 : 220;
      p[2] = ink ? 140 : 200;
    }
  }
  SamplePage grey = test::GreyRamp(40, 24);
  for (uint8_t& v : grey.samples) v = uint8_t(v / 64 * 64 + 20);
  JpegOptions progressive;
  progressive.progressive = true;
  JpegOptions rgb;
  rgb.space = JpegOptions::kRgb;
  JpegOptions cmyk;
  cmyk.space = JpegOptions::kCmyk;
  JpegOptions adobeCmyk;
  adobeCmyk.space = JpegOptions::kAdobeCmyk;
  JpegOptions adobeProgressive = adobeCmyk;
  adobeProgressive.progressive = true;
  struct Case {
    const char* name;
    const SamplePage* page;
    JpegOptions options;
    uint16_t bitCount;
  };
  const Case kCases[] = {
      {"grey", &grey, {}, 8},
      {"grey_progressive", &grey, progressive, 8},
      {"ycbcr", &colour, {}, 24},
      {"ycbcr_progressive", &colour, progressive, 24},
      {"rgb", &colour, rgb, 24},
      {"cmyk", &colour, cmyk, 24},
      {"cmyk_adobe_inverted", &colour, adobeCmyk, 24},
      {"cmyk_adobe_inverted_progressive", &colour, adobeProgressive, 24},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = test::WriteJpeg(*c.page, c.options);
    EXPECT_EQ(DetectFormat(file.data(), file.size()), PageFormat::kJpeg);
    DecodedPage page;
    std::string error;
    ASSERT_TRUE(page.Load(file, &error)) << error;
    EXPECT_EQ(page.header.biBitCount, c.bitCount);
    EXPECT_EQ(page.header.biWidth, 40);
    EXPECT_EQ(page.header.biHeight, 24);
    EXPECT_LE(LargestDifference(page, *c.page), 12);

    // Exactly the pixels that libjpeg gives, where libjpeg converts the
    // colours itself.
    SamplePage decoded;
    if (c.options.space != JpegOptions::kCmyk && c.options.space != JpegOptions::kAdobeCmyk) {
      ASSERT_TRUE(test::ReadJpeg(file, &decoded));
      EXPECT_EQ(LargestDifference(page, decoded), 0);
    }
  }
}

TEST(JpegTest, OrientationTurnsThePageAndItsResolution) {
  // Stored 32 x 16: a black square at the top left, a grey one at the top
  // right, white elsewhere; 300 dpi across and 150 down.
  SamplePage stored = test::GreyRamp(32, 16);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      stored.samples[size_t{y} * 32 + x] = y < 8 && x < 8 ? 0 : y < 8 && x >= 24 ? 128 : 255;
    }
  }
  struct Case {
    uint16_t orientation;
    int32_t width, height;
    int32_t blackX, blackY, greyX, greyY;  // where the two squares' centres land
  };
  const Case kCases[] = {
      {1, 32, 16, 4, 4, 28, 4}, {2, 32, 16, 28, 4, 4, 4},   {3, 32, 16, 28, 12, 4, 12}, {4, 32, 16, 4, 12, 28, 12},
      {5, 16, 32, 4, 4, 4, 28}, {6, 16, 32, 12, 4, 12, 28}, {7, 16, 32, 12, 28, 12, 4}, {8, 16, 32, 4, 28, 4, 4},
  };
  for (const bool bigEndian : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (bigEndian ? ", big-endian EXIF" : ""));
      JpegOptions options;
      options.exif = true;
      options.exifBigEndian = bigEndian;
      options.orientation = c.orientation;
      options.exifXDpi = 300;
      options.exifYDpi = 150;
      DecodedPage page;
      std::string error;
      ASSERT_TRUE(page.Load(test::WriteJpeg(stored, options), &error)) << error;
      ASSERT_EQ(page.header.biWidth, c.width);
      ASSERT_EQ(page.header.biHeight, c.height);
      const bool turned = c.orientation >= 5;
      EXPECT_EQ(page.header.biXPelsPerMeter, turned ? 5906 : 11811);
      EXPECT_EQ(page.header.biYPelsPerMeter, turned ? 11811 : 5906);
      uint8_t rgb[3];
      page.Rgb(c.blackX, c.blackY, rgb);
      EXPECT_LT(rgb[0], 20);
      page.Rgb(c.greyX, c.greyY, rgb);
      EXPECT_NEAR(rgb[0], 128, 10);
    }
  }
}

TEST(JpegTest, ResolutionFromJfifElseExif) {
  const SamplePage page = test::GreyRamp(16, 8);
  struct Case {
    const char* name;
    uint8_t densityUnit;
    uint16_t density;
    uint32_t exifDpi;  // 0: no EXIF
    int32_t pelsPerMeter;
  };
  const Case kCases[] = {
      {"jfif_per_inch", 1, 300, 0, 11811},
      {"jfif_per_centimetre", 2, 118, 0, 11800},
      {"jfif_wins_over_exif", 1, 600, 200, 23622},
      {"jfif_aspect_only_then_exif", 0, 1, 200, 7874},
      {"jfif_aspect_only", 0, 1, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JpegOptions options;
    options.densityUnit = c.densityUnit;
    options.xDensity = options.yDensity = c.density;
    options.exif = c.exifDpi != 0;
    options.exifXDpi = options.exifYDpi = c.exifDpi;
    DecodedPage decoded;
    std::string error;
    ASSERT_TRUE(decoded.Load(test::WriteJpeg(page, options), &error)) << error;
    EXPECT_EQ(decoded.header.biXPelsPerMeter, c.pelsPerMeter);
    EXPECT_EQ(decoded.header.biYPelsPerMeter, c.pelsPerMeter);
  }
}

// The offset of the frame header's marker code (the byte after 0xFF).
size_t FrameMarker(const std::vector<uint8_t>& file) {
  for (size_t i = 2; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] >= 0xC0 && file[i + 1] <= 0xCF && file[i + 1] != 0xC4) return i + 1;
  }
  return 0;
}

TEST(JpegTest, UnreadKindsAndDamageAreRefusedWithAReason) {
  const SamplePage page = test::GreyRamp(24, 16);
  const std::vector<uint8_t> good = test::WriteJpeg(page, {});
  const size_t sof = FrameMarker(good);
  ASSERT_NE(sof, 0u);
  JpegOptions arithmetic;
  arithmetic.arithmetic = true;
  std::vector<uint8_t> twelveBit = good, lossless = good, truncated = good, badLength = good;
  twelveBit[sof + 3] = 12;  // after the code and the two bytes of length
  lossless[sof] = 0xC3;
  truncated.resize(good.size() * 2 / 3);
  badLength[4] = 0x7F;  // the JFIF segment's length, beyond the file
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* reason;
  };
  const Case kCases[] = {
      {"twelve_bit", twelveBit, "JPEG: 12-bit JPEG is not supported"},
      {"arithmetic", test::WriteJpeg(page, arithmetic), "JPEG: arithmetic-coded JPEG is not supported"},
      {"lossless", lossless, "JPEG: lossless JPEG is not supported"},
      {"truncated", truncated, "JPEG: the file is truncated"},
      {"marker_length_beyond_the_file", badLength, "JPEG: a marker's length runs beyond the end of the file"},
      {"no_frame", {0xFF, 0xD8, 0xFF, 0xD9}, "JPEG: no frame header before the image data"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> dibs;
    std::string error;
    EXPECT_FALSE(DecodePages(c.file.data(), c.file.size(), &dibs, &error));
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    EXPECT_TRUE(dibs.empty());
  }

  // Every prefix and every flipped byte of a small file either decodes into
  // a page that the library accepts or fails with a reason.
  JpegOptions exif;
  exif.exif = true;
  exif.orientation = 6;
  exif.exifXDpi = 300;
  const std::vector<uint8_t> small = test::WriteJpeg(test::ColourField(9, 5), exif);
  const auto check = [](const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    std::vector<std::vector<uint8_t>> dibs;
    std::string error;
    if (DecodePages(exact.get(), bytes.size(), &dibs, &error)) {
      for (const auto& dib : dibs) ASSERT_EQ(CheckDibLayout(dib.data(), dib.size(), false), LayoutProblem::kNone);
    } else {
      ASSERT_FALSE(error.empty());
    }
  };
  for (size_t i = 0; i < small.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i));
    check(std::vector<uint8_t>(small.begin(), small.begin() + std::ptrdiff_t(i)));
    std::vector<uint8_t> flipped = small;
    flipped[i] ^= 0xFF;
    check(flipped);
  }
}

}  // namespace
}  // namespace tonecut::formats

#endif
