// Writing 1-bit pages: every output format read back by other code than the
// encoder's (libtiff's and libpng's scanline readers, a PBM parser, and
// tiffinfo, tiffdump and pngcheck where they are installed), black as ink.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "dib/dib_header.h"
#include "formats/page_formats.h"
#include "support/dib_builder.h"
#ifdef TONECUT_FORMAT_SAMPLES
#include <png.h>
#include <tiffio.h>

#include "pages/formats/sample_files.h"
#endif

namespace tonecut::formats {
namespace {

// A 1-bit page as the library returns it: colour 0 black, colour 1 white,
// bottom-up. Ink where `ink(x, top-down y)`.
std::vector<uint8_t> OneBitDib(int32_t width, int32_t height, int32_t xPpm, int32_t yPpm,
                               bool invertedTable = false, bool topDown = false) {
  // The ink is slanted strokes plus a full top row and a full right column, so a page that comes
  // back flipped or mirrored no longer matches. The two flags change how the page is stored, not
  // what it shows.
  test::DibRecipe recipe;
  recipe.width = width;
  // A negative height is how a DIB header says that its rows are stored from the top down.
  recipe.height = topDown ? -height : height;
  recipe.bitCount = 1;
  recipe.palette = invertedTable ? std::vector<test::Rgb>{{255, 255, 255}, {0, 0, 0}}
                                 : std::vector<test::Rgb>{{0, 0, 0}, {255, 255, 255}};
  recipe.xPelsPerMeter = xPpm;
  recipe.yPelsPerMeter = yPpm;
  recipe.pixel = [=](int32_t x, int32_t y) -> uint32_t {
    // `y` counts stored rows. In a bottom-up page of height 4, stored row 0 is the bottom one: 4 -
    // 1 - 0 = 3.
    const int32_t top = topDown ? y : height - 1 - y;
    const bool ink = (x + 2 * top) % 7 == 0 || x == width - 1 || top == 0;
    // The value is a colour index, not a brightness: ink is 0 with black first in the table and 1
    // with white first.
    return (ink ? 0u : 1u) ^ (invertedTable ? 1u : 0u);
  };
  return test::BuildDib(recipe);
}

// Repeats the formula inside OneBitDib. Change the two together, or the pixel checks compare
// against another page.
bool ExpectedInk(int32_t width, int32_t x, int32_t top) {
  return (x + 2 * top) % 7 == 0 || x == width - 1 || top == 0;
}

TEST(EncodePagesTest, RefusesWhatAFormatCannotHold) {
  const std::vector<uint8_t> page = OneBitDib(10, 4, 0, 0);
  std::vector<uint8_t> file;
  std::string error;
  for (OutputFormat format : {OutputFormat::kBmp, OutputFormat::kTiff, OutputFormat::kPng, OutputFormat::kPbm}) {
    SCOPED_TRACE(OutputFormatName(format));
    // A format whose library is absent must say so, and a one-page format must refuse two pages. A
    // writable format that holds many pages has nothing to refuse here.
    if (!CanWrite(format)) {  // a build without the format's library says so
      EXPECT_FALSE(EncodePages(format, {page}, &file, &error));
      EXPECT_NE(error.find("built without"), std::string::npos) << error;
    } else if (!HoldsManyPages(format)) {
      EXPECT_FALSE(EncodePages(format, {page, page}, &file, &error));
      EXPECT_NE(error.find("exactly one page"), std::string::npos) << error;
    }
  }
  // An empty list is refused even by PBM, which has no upper limit of one page to break.
  EXPECT_FALSE(EncodePages(OutputFormat::kPbm, {}, &file, &error));

  test::DibRecipe grey;
  grey.width = 4;
  grey.height = 2;
  grey.bitCount = 8;
  grey.palette = test::GreyPalette(256);
  grey.pixel = [](int32_t, int32_t) { return 0u; };
  // With its last byte gone, the page has less pixel data than its header promises.
  std::vector<uint8_t> truncated = page;
  truncated.resize(truncated.size() - 1);
  std::vector<uint8_t> notOneBit = test::BuildDib(grey);
  for (const std::vector<uint8_t>* dib : {&truncated, &notOneBit}) {
    EXPECT_FALSE(EncodePages(OutputFormat::kPbm, {*dib}, &file, &error));
    // The message counts pages from 1, so the first entry of the list is "page 1".
    EXPECT_NE(error.find("page 1"), std::string::npos) << error;
  }
}

TEST(EncodePagesTest, PbmHasOneForInkWhateverTheTableSays) {
  // The same ink three ways: the library's table, colour 0 white, top-down rows.
  const std::vector<std::vector<uint8_t>> forms = {OneBitDib(45, 6, 0, 0), OneBitDib(45, 6, 0, 0, true),
                                                   OneBitDib(45, 6, 0, 0, false, true)};
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(EncodePages(OutputFormat::kPbm, {forms[i]}, &file, &error)) << error;
    const std::string header = "P4\n45 6\n";
    ASSERT_EQ(std::string(file.begin(), file.begin() + 8), header);
    // 45 pixels take 6 bytes a row in PBM but 8 in a DIB, whose rows are padded to a multiple of
    // 4. A size of 8 + 36 = 44 shows that the DIB's padding was left out.
    ASSERT_EQ(file.size(), header.size() + 6 * 6);
    for (int32_t y = 0; y < 6; ++y) {
      for (int32_t x = 0; x < 45; ++x) {
        // The leftmost pixel sits in the highest bit: x = 10 is in byte 1, shifted down by 5.
        const bool ink = (file[8 + size_t(y) * 6 + size_t(x) / 8] >> (7 - x % 8)) & 1;
        ASSERT_EQ(ink, ExpectedInk(45, x, y)) << "(" << x << ", " << y << ")";
      }
      // Byte 5 holds pixels 40 to 44 in its top five bits. Inverting whole bytes, as a table with
      // black first calls for, would set the three unused bits unless they are masked.
      EXPECT_EQ(file[8 + size_t(y) * 6 + 5] & 0x07, 0) << "padding bits of row " << y;
    }
  }
}

TEST(EncodePagesTest, BmpIsTheDibBehindAFileHeader) {
  const std::vector<uint8_t> page = OneBitDib(20, 3, 11811, 11811);
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(EncodePages(OutputFormat::kBmp, {page}, &file, &error)) << error;
  ASSERT_EQ(file.size(), 14 + page.size());
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  // The size field is little-endian and four bytes long. Its low two are enough for this file of
  // 14 + 40 + 8 + 3 x 4 = 74 bytes.
  EXPECT_EQ(file[2] | file[3] << 8, int(file.size()));
  EXPECT_EQ(file[10], 14 + 40 + 8);  // the pixels follow the two colours
  // Header, colour table and rows must be carried over unchanged, the resolution fields included.
  EXPECT_TRUE(std::equal(page.begin(), page.end(), file.begin() + 14));
}

#ifdef TONECUT_FORMAT_SAMPLES
// A failed ASSERT leaves only this helper, and the calling test goes on. The sizes are compared
// first because the loops index the image by the expected ones.
void ExpectInk(const test::BilevelImage& image, int32_t width, int32_t height) {
  ASSERT_EQ(image.width, uint32_t(width));
  ASSERT_EQ(image.height, uint32_t(height));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      ASSERT_EQ(image.At(uint32_t(x), uint32_t(y)), ExpectedInk(width, x, y)) << "(" << x << ", " << y << ")";
    }
  }
}

TEST(EncodeTiffTest, GroupFourMinIsWhiteWithDotsPerInch) {
  // 300 by 150 dots per inch, stored as rounded pixels per metre.
  const std::vector<uint8_t> page = OneBitDib(45, 13, 11811, 5906);
  for (bool inverted : {false, true}) {
    SCOPED_TRACE(inverted ? "colour 0 white" : "colour 0 black");
    std::vector<uint8_t> file;
    std::string error;
    // Both tables show the same ink, so both must end as min-is-white data with the same pixels;
    // an encoder that copied the bits without looking at the table would fail one pass.
    ASSERT_TRUE(
        EncodePages(OutputFormat::kTiff, {inverted ? OneBitDib(45, 13, 11811, 5906, true) : page}, &file, &error))
        << error;
    std::vector<test::TiffFacts> pages;
    ASSERT_TRUE(test::ReadTiffFacts(file, &pages, &error)) << error;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].bitsPerSample, 1);
    EXPECT_EQ(pages[0].samplesPerPixel, 1);
    EXPECT_EQ(pages[0].compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(pages[0].photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(pages[0].resolutionUnit, RESUNIT_INCH);
    // 5906 pixels per metre x 0.0254 is 150.01, too far from 150 for EXPECT_FLOAT_EQ, so the
    // encoder has to round to whole dots per inch.
    EXPECT_FLOAT_EQ(pages[0].xResolution, 300);
    EXPECT_FLOAT_EQ(pages[0].yResolution, 150);
    ExpectInk(pages[0].image, 45, 13);
  }
}

TEST(EncodeTiffTest, ManyPagesInOrderAndNoResolutionWhenUnknown) {
  // The widths cover a row that ends on a byte boundary (8) and rows that do not (45 and 33). The
  // middle page has zero pixels per metre, which means an unknown resolution.
  const std::vector<std::vector<uint8_t>> dibs = {OneBitDib(45, 13, 7874, 7874), OneBitDib(8, 3, 0, 0),
                                                  OneBitDib(33, 40, 23622, 23622)};
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(EncodePages(OutputFormat::kTiff, dibs, &file, &error)) << error;
  std::vector<test::TiffFacts> pages;
  ASSERT_TRUE(test::ReadTiffFacts(file, &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 3u);
  // The 0 marks the page that must carry no resolution at all, rather than one of zero.
  const float dpi[] = {200, 0, 600};
  const int32_t sizes[][2] = {{45, 13}, {8, 3}, {33, 40}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pages[i].compression, COMPRESSION_CCITTFAX4);
    // Page numbers count from 0, while the page count is the total and is the same on every page.
    EXPECT_EQ(pages[i].pageNumber, i);
    EXPECT_EQ(pages[i].pageCount, 3);
    EXPECT_EQ(pages[i].hasResolution, dpi[i] != 0);
    if (dpi[i] != 0) {
      EXPECT_FLOAT_EQ(pages[i].xResolution, dpi[i]);
    }
    ExpectInk(pages[i].image, sizes[i][0], sizes[i][1]);
  }
}

TEST(EncodePngTest, OneBitGreyZeroIsBlackWithPhys) {
  std::vector<uint8_t> file;
  std::string error;
  // The input has white as colour 0, but in a grey PNG sample 0 is black, so the bits cannot be
  // copied as they are.
  ASSERT_TRUE(EncodePages(OutputFormat::kPng, {OneBitDib(45, 13, 11811, 5906, true)}, &file, &error)) << error;
  test::PngFacts facts;
  ASSERT_TRUE(test::ReadPngFacts(file, &facts, &error)) << error;
  EXPECT_EQ(facts.bitDepth, 1);
  EXPECT_EQ(facts.colourType, PNG_COLOR_TYPE_GRAY);
  EXPECT_TRUE(facts.hasPhysical);
  EXPECT_EQ(facts.unit, PNG_RESOLUTION_METER);
  // PNG stores pixels per metre as the DIB does, so the numbers must survive exactly, with no
  // rounding through inches.
  EXPECT_EQ(facts.xPerUnit, 11811u);
  EXPECT_EQ(facts.yPerUnit, 5906u);
  ExpectInk(facts.image, 45, 13);

  // `file` and `facts` still hold the first result. The second calls must replace it, or the old
  // resolution would show up in the last check.
  ASSERT_TRUE(EncodePages(OutputFormat::kPng, {OneBitDib(9, 2, 0, 0)}, &file, &error)) << error;
  ASSERT_TRUE(test::ReadPngFacts(file, &facts, &error)) << error;
  EXPECT_FALSE(facts.hasPhysical);
}

TEST(EncodePagesTest, WhatIsWrittenReadsBackAsTheSamePage) {
  const std::vector<uint8_t> page = OneBitDib(45, 13, 11811, 5906);
  for (OutputFormat format : {OutputFormat::kTiff, OutputFormat::kPng, OutputFormat::kPbm}) {
    SCOPED_TRACE(OutputFormatName(format));
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(EncodePages(format, {page}, &file, &error)) << error;
    std::vector<std::vector<uint8_t>> dibs;
    ASSERT_TRUE(DecodePages(file.data(), file.size(), &dibs, &error)) << error;
    ASSERT_EQ(dibs.size(), 1u);
    // The whole DIB is compared, so the decoders must also return this colour table and bottom-up
    // rows, whatever the file format stores.
    std::vector<uint8_t> want = page;
    // Byte 20 is the low byte of biSizeImage. A 45-pixel row takes 8 bytes, and 8 x 13 = 104 fits
    // in that one byte.
    want[20] = 8 * 13;                   // the decoders fill in biSizeImage: stride x height
    if (format == OutputFormat::kPbm) {  // PBM has no resolution
      // Bytes 24 to 31 are the horizontal and vertical pixels per metre, four bytes for each.
      std::fill(want.begin() + 24, want.begin() + 32, 0);
    }
    EXPECT_EQ(test::FirstDifference(want, dibs[0]), "");
  }
}

// The installed tools agree: they are other programs than ours and other
// readers than the tests'.
TEST(IndependentToolsTest, TiffinfoTiffdumpAndPngcheck) {
  std::vector<uint8_t> tiff, png;
  std::string error;
  ASSERT_TRUE(EncodePages(OutputFormat::kTiff, {OneBitDib(45, 13, 11811, 11811), OneBitDib(45, 13, 11811, 11811)},
                          &tiff, &error))
      << error;
  ASSERT_TRUE(EncodePages(OutputFormat::kPng, {OneBitDib(45, 13, 11811, 11811)}, &png, &error)) << error;
  int status = 0;
  // The path is empty when the tool was not found; the test then prints a note and goes on without
  // failing.
  if (std::string(TONECUT_TIFFINFO).empty()) {
    std::cout << "tiffinfo is not installed: not run\n";
  } else {
    const std::string out = test::RunOnFile(TONECUT_TIFFINFO, tiff, ".tif", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Bits/Sample: 1"), std::string::npos) << out;
    EXPECT_NE(out.find("CCITT Group 4"), std::string::npos) << out;
    EXPECT_NE(out.find("min-is-white"), std::string::npos) << out;
    EXPECT_NE(out.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << out;
    // Directories count from 0, so this line appears only if the second page was written too.
    EXPECT_NE(out.find("TIFF directory 1"), std::string::npos) << out;
  }
  if (std::string(TONECUT_TIFFDUMP).empty()) {
    std::cout << "tiffdump is not installed: not run\n";
  } else {
    const std::string out = test::RunOnFile(TONECUT_TIFFDUMP, tiff, ".tif", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("BitsPerSample (258) SHORT (3) 1<1>"), std::string::npos) << out;
    // tiffdump prints the stored numbers, not names: compression 4 is Group 4, and resolution unit
    // 2 below is the inch.
    EXPECT_NE(out.find("Compression (259) SHORT (3) 1<4>"), std::string::npos) << out;
    EXPECT_NE(out.find("ResolutionUnit (296) SHORT (3) 1<2>"), std::string::npos) << out;
  }
  if (std::string(TONECUT_PNGCHECK).empty()) {
    std::cout << "pngcheck is not installed: not run\n";
  } else {
    // Without "-v" pngcheck prints only a summary; the resolution line comes from its chunk by
    // chunk listing.
    const std::string out = test::RunOnFile(TONECUT_PNGCHECK, png, ".png", &status, "-v");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("1-bit grayscale"), std::string::npos) << out;
    EXPECT_NE(out.find("11811x11811 pixels/meter"), std::string::npos) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  }
}
#endif  // TONECUT_FORMAT_SAMPLES

}  // namespace
}  // namespace tonecut::formats
