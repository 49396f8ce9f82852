// Reading pages: format detection, the packed DIBs that TIFF, PNG and PNM
// pages become, and damaged files.
#include "formats/page_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/convert_page.h"
#include "dib/dib_header.h"
#include "dib/layout.h"
#include "support/dib_builder.h"
#ifdef TONECUT_FORMAT_SAMPLES
#include <tiffio.h>

#include "pages/formats/sample_files.h"
#endif

namespace tonecut::formats {
namespace {

// Tests the helpers for format and resolution, then the packed DIBs that DecodePages makes.
// Hand-written PNM bytes are checked at fixed offsets, which rest on the DIB layout: 40 header
// bytes, a colour table of four bytes an entry, then bottom-up rows padded to four bytes. With the
// sample writers built in, one SamplePage goes through several containers, and ExpectSameDibs and
// DibDifference compare each result with its ReferenceDib. Damaged files may decode or fail, but
// must give a DIB that passes CheckDibLayout or an error text.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The refused cases matter as much as the accepted ones: a PNG signature cut to six bytes, a PNM
// magic with no white space after it, and a TIFF whose number has the right low byte but the wrong
// high one.
TEST(DetectFormatTest, ReadsTheFirstBytesOnly) {
  struct Case {
    const char* name;
    // A std::string so that a case can hold zero bytes by giving its length. A bare literal ends
    // at its first zero: the "bmp" case reaches the detector as three bytes.
    std::string bytes;
    PageFormat format;
  };
  const Case kCases[] = {
      {"bmp", "BM\x36\x00", PageFormat::kBmp},
      {"tiff_little_endian", std::string("II*\0\x08\0\0\0", 8), PageFormat::kTiff},
      {"tiff_big_endian", std::string("MM\0*\0\0\0\x08", 8), PageFormat::kTiff},
      {"bigtiff", std::string("II+\0\x08\0\0\0", 8), PageFormat::kTiff},
      {"png", "\x89PNG\r\n\x1a\n", PageFormat::kPng},
      {"png_cut_short", "\x89PNG\r\n", PageFormat::kUnknown},
      {"pbm_plain", "P1\n3 3\n", PageFormat::kPnm},
      {"pgm_raw_comment", "P5#c\n", PageFormat::kUnknown},  // needs white space after the magic
      {"ppm_raw", "P6 2 2 255\n", PageFormat::kPnm},
      {"pam", "P7\nWIDTH 1\n", PageFormat::kUnknown},
      {"magic_alone", "P4", PageFormat::kUnknown},
      {"tiff_wrong_magic", std::string("II\x2b\x01", 4), PageFormat::kUnknown},
      {"empty", "", PageFormat::kUnknown},
      {"text", "hello", PageFormat::kUnknown},
      {"pgm_raw", "P5\n8 8\n255\n", PageFormat::kPnm},
      {"pnm_without_space", "P5x", PageFormat::kUnknown},
      {"jpeg", "\xFF\xD8\xFF\xE0", PageFormat::kJpeg},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Bytes(c.bytes);
    EXPECT_EQ(DetectFormat(bytes.data(), bytes.size()), c.format);
  }
  // A null pointer with size zero must be answered without reading through it.
  EXPECT_EQ(DetectFormat(nullptr, 0), PageFormat::kUnknown);
}

// The extension is taken from the last part of the path and its case is ignored: "a.b/page.tiff"
// is a TIFF, while the ".png" in "a.png/page" belongs to a directory and does not count.
TEST(OutputFormatTest, FromExtensionAndFromWord) {
  struct Case {
    const char* path;
    bool known;
    // Compared only when `known` is true; the rows with an unknown extension hold a filler value.
    OutputFormat format;
  };
  const Case kCases[] = {
      {"out.bmp", true, OutputFormat::kBmp},        {"dir/page.TIF", true, OutputFormat::kTiff},
      {"a.b/page.tiff", true, OutputFormat::kTiff}, {"page.png", true, OutputFormat::kPng},
      {"scan.PBM", true, OutputFormat::kPbm},       {"page.pgm", false, OutputFormat::kBmp},
      {"a.png/page", false, OutputFormat::kBmp},    {"noextension", false, OutputFormat::kBmp},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    OutputFormat format = OutputFormat::kBmp;
    EXPECT_EQ(OutputFormatFromPath(c.path, &format), c.known);
    if (c.known) {
      EXPECT_EQ(format, c.format);
    }
  }
  OutputFormat format;
  // The && matters: `format` has no initial value, so it may be read only after the parser has
  // reported success and set it.
  EXPECT_TRUE(ParseOutputFormat("tiff", &format) && format == OutputFormat::kTiff);
  EXPECT_TRUE(ParseOutputFormat("pbm", &format) && format == OutputFormat::kPbm);
  // JPEG is a format that is read here, but its name is not accepted as an output format.
  EXPECT_FALSE(ParseOutputFormat("jpeg", &format));
  EXPECT_TRUE(HoldsManyPages(OutputFormat::kTiff));
  EXPECT_FALSE(HoldsManyPages(OutputFormat::kPng));
}

TEST(ResolutionTest, PixelsPerMetreAndDotsPerInch) {
  // 300 / 0.0254 = 11811.02, which rounds to 11811. At 96 dpi the 3779.53 rounds up to 3780, so
  // cutting off the fraction would fail here.
  EXPECT_EQ(PixelsPerMetreFromInch(300), 11811);
  EXPECT_EQ(PixelsPerMetreFromInch(96), 3780);
  EXPECT_EQ(PixelsPerMetreFromInch(72), 2835);
  EXPECT_EQ(PixelsPerMetreFromCentimetre(118.11), 11811);
  // Zero stands for an unknown resolution, and negative or NaN input falls back to it.
  EXPECT_EQ(PixelsPerMetreFromInch(0), 0);
  EXPECT_EQ(PixelsPerMetreFromInch(-300), 0);
  // A value beyond the 32-bit field is held at its largest number instead of overflowing.
  EXPECT_EQ(PixelsPerMetreFromInch(1e30), 2147483647);
  EXPECT_EQ(PixelsPerMetreFromInch(std::numeric_limits<double>::quiet_NaN()), 0);
  // Whole dots per inch come back whole; others keep their exact value.
  for (int dpi : {72, 96, 100, 150, 200, 240, 300, 400, 600, 1200, 2400}) {
    SCOPED_TRACE(dpi);
    // The stored value is already rounded: 11811 x 0.0254 = 299.9994. The exact comparison passes
    // only if a result this close to a whole number is snapped to it.
    EXPECT_EQ(DotsPerInch(PixelsPerMetreFromInch(dpi)), dpi);
  }
  // 1000 x 0.0254 = 25.4 is not near a whole number, so it must come back unrounded.
  EXPECT_DOUBLE_EQ(DotsPerInch(1000), 25.4);
  EXPECT_EQ(DotsPerInch(0), 0);
  EXPECT_EQ(DotsPerInch(-5), 0);
}

TEST(DecodePnmTest, PlainAndRawBilevelGreyAndColour) {
  // 1 is black in PBM; the DIB has colour 1 white. Rows come out bottom-up.
  std::vector<std::vector<uint8_t>> dibs;
  std::string error;
  // The second row has no spaces between its digits, which plain PBM allows, and a comment line
  // stands before the size.
  const std::vector<uint8_t> pbm = Bytes("P1\n# comment\n3 2\n1 0 0\n011\n");
  ASSERT_TRUE(DecodePages(pbm.data(), pbm.size(), &dibs, &error)) << error;
  ASSERT_EQ(dibs.size(), 1u);
  const DibHeader header = ReadDibHeader(dibs[0].data());
  EXPECT_EQ(header.biBitCount, 1);
  EXPECT_EQ(header.biWidth, 3);
  EXPECT_EQ(header.biHeight, 2);
  // Pixels start at 48, after 40 header bytes and two table entries. The row 0 1 1 is inverted to
  // 1 0 0, which is 0x80 from the highest bit down; the next row starts four bytes later because
  // of padding.
  EXPECT_EQ(dibs[0][48], 0x80);  // stored row 0 is the bottom row "011"
  EXPECT_EQ(dibs[0][52], 0x60);  // top row "100": white, white after black
  EXPECT_EQ(std::vector<uint8_t>(dibs[0].begin() + 40, dibs[0].begin() + 48),
            (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));

  const std::string raw4 = std::string("P4 9 1\n") + "\xC0\x80";  // black, black, ..., black at x 8
  // The same vector is passed to every call in this test, and the checks on dibs[0] rely on each
  // call replacing the pages of the one before.
  ASSERT_TRUE(DecodePages(reinterpret_cast<const uint8_t*>(raw4.data()), raw4.size(), &dibs, &error)) << error;
  // 0xC0 is 1100 0000, inverted to 0011 1111 = 0x3F.
  EXPECT_EQ(dibs[0][48], 0x3F);
  // Inverting the whole byte 0x80 would give 0x7F; the seven bits after the ninth pixel have to be
  // cleared as well.
  EXPECT_EQ(dibs[0][49], 0x00);  // the bits after the last pixel stay clear

  // Samples are scaled from the maximum value, rounded.
  const std::vector<uint8_t> pgm = Bytes("P2 3 1 10 0 5 10\n");
  ASSERT_TRUE(DecodePages(pgm.data(), pgm.size(), &dibs, &error)) << error;
  EXPECT_EQ(ReadDibHeader(dibs[0].data()).biBitCount, 8);
  // An 8-bit page has 256 table entries, so its pixels start at 40 + 1024 = 1064. The middle
  // sample is 5 x 255 / 10 = 127.5, rounded up to 128.
  EXPECT_EQ(dibs[0][1064], 0);
  EXPECT_EQ(dibs[0][1065], 128);
  EXPECT_EQ(dibs[0][1066], 255);

  // The length is given because the samples contain a zero byte. A maximum above 255 means two
  // bytes a sample, high byte first: 0x8000 scales to 127.502 and so to 128, and 0x0001 scales to
  // 0.
  const std::string ppm16 = std::string("P6 1 1 65535\n") + std::string("\xFF\xFF\x80\x00\x00\x01", 6);
  ASSERT_TRUE(DecodePages(reinterpret_cast<const uint8_t*>(ppm16.data()), ppm16.size(), &dibs, &error)) << error;
  EXPECT_EQ(ReadDibHeader(dibs[0].data()).biBitCount, 24);
  EXPECT_EQ(dibs[0][40], 0);    // blue
  EXPECT_EQ(dibs[0][41], 128);  // green
  EXPECT_EQ(dibs[0][42], 255);  // red

  // Byte samples are taken as they are, two rows bottom-up, red and blue
  // exchanged for the DIB.
  const std::string ppm8 = std::string("P6 2 2 255\n") + std::string("\x01\x02\x03\x04\x05\x06", 6) +
                           std::string("\x07\x08\x09\x0A\x0B\xFF", 6);
  ASSERT_TRUE(DecodePages(reinterpret_cast<const uint8_t*>(ppm8.data()), ppm8.size(), &dibs, &error)) << error;
  // A 24-bit DIB has no table, so the bottom row starts at 40. Two pixels fill 6 bytes of an
  // 8-byte stride, which puts the top row at 48.
  EXPECT_EQ(std::vector<uint8_t>(dibs[0].begin() + 40, dibs[0].begin() + 46),
            (std::vector<uint8_t>{9, 8, 7, 0xFF, 0x0B, 0x0A}));
  EXPECT_EQ(std::vector<uint8_t>(dibs[0].begin() + 48, dibs[0].begin() + 54),
            (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  const std::string pgm8 = std::string("P5 3 1 255\n") + std::string("\x00\x7F\xFF", 3);
  ASSERT_TRUE(DecodePages(reinterpret_cast<const uint8_t*>(pgm8.data()), pgm8.size(), &dibs, &error)) << error;
  // Three pixels leave one byte of padding, which must be zero.
  EXPECT_EQ(std::vector<uint8_t>(dibs[0].begin() + 1064, dibs[0].begin() + 1068),
            (std::vector<uint8_t>{0x00, 0x7F, 0xFF, 0x00}));
}

TEST(DecodePnmTest, ImagesOneAfterTheOtherArePages) {
  // The second pixel of the first page, 0x20, is also a space: raw samples have to be counted, not
  // parsed as text. The newline after the last image must not be taken for the start of a third
  // page.
  const std::string two = std::string("P5 2 1 255\n") + "\x10\x20" + "\nP4 1 1\n" + "\x80" + "\n";
  std::vector<std::vector<uint8_t>> dibs;
  std::string error;
  ASSERT_TRUE(DecodePages(reinterpret_cast<const uint8_t*>(two.data()), two.size(), &dibs, &error)) << error;
  ASSERT_EQ(dibs.size(), 2u);
  EXPECT_EQ(ReadDibHeader(dibs[0].data()).biBitCount, 8);
  EXPECT_EQ(ReadDibHeader(dibs[1].data()).biBitCount, 1);
}

TEST(DecodePnmTest, DamagedHeadersAndShortDataFail) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The samples fall just short of what the headers ask for: 2 x 2 raw pixels need four bytes and
  // get three, and the plain page has three of its four numbers. 65536 is one more than two bytes
  // can hold.
  const Case kCases[] = {
      {"no_size", "P5\n"},
      {"zero_width", "P5 0 1 255\n"},
      {"zero_maximum", "P5 1 1 0\nx"},
      {"maximum_too_large", "P5 1 1 65536\nxx"},
      {"raw_data_short", "P5 2 2 255\nabc"},
      {"plain_data_short", "P2 2 2 255\n1 2 3"},
      {"plain_word_not_a_number", "P3 1 1 255\n1 x 3"},
      // A short file cannot claim a huge page: refused before any allocation.
      {"huge_claim", "P5 60000 60000 255\nx"},
      {"width_beyond_32_bits", "P4 99999999999 1\n"},
      {"no_space_before_pixels", "P5 1 1 255x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> dibs;
    std::string error;
    EXPECT_FALSE(DecodePages(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &dibs, &error));
    EXPECT_NE(error.find("PNM"), std::string::npos) << error;
  }
}

// BMP bytes are recognised by DetectFormat and still refused by DecodePages, so a caller has to
// handle BMP files by another path.
TEST(DecodePagesTest, RefusesBmpAndUnknownBytes) {
  std::vector<std::vector<uint8_t>> dibs;
  std::string error;
  const std::vector<uint8_t> bmp = Bytes("BM....");
  EXPECT_FALSE(DecodePages(bmp.data(), bmp.size(), &dibs, &error));
  const std::vector<uint8_t> text = Bytes("hello");
  EXPECT_FALSE(DecodePages(text.data(), text.size(), &dibs, &error));
  EXPECT_EQ(error, "not a BMP, TIFF, PNG, PNM or JPEG file");
}

TEST(DecodePagesTest, ASinkThatRefusesStopsDecoding) {
  // The second image is complete too, so a count of one shows that the sink's refusal stopped the
  // work and not the end of the file.
  const std::string two = std::string("P5 1 1 255\n") + "a" + "P5 1 1 255\n" + "b";
  int calls = 0;
  std::string error;
  EXPECT_FALSE(DecodePages(
      reinterpret_cast<const uint8_t*>(two.data()), two.size(),
      [&calls](DibBytes&&, std::string* why) {
        // What the sink writes to `why` before it returns false must come back to the caller as
        // the error.
        ++calls;
        *why = "enough";
        return false;
      },
      &error));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error, "enough");
}

#ifdef TONECUT_FORMAT_SAMPLES
// "" when two DIBs agree; otherwise the first header field, table entry or
// pixel (x, y in stored rows) that differs.
std::string DibDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
  // The expected DIB is read without such a check: it must hold at least a header.
  if (actual.size() < kDibHeaderSize) return "no header";
  const DibHeader e = ReadDibHeader(expected.data());
  const DibHeader a = ReadDibHeader(actual.data());
  // Ten names cover the 40 header bytes as four-byte words; the planes and the bit count are
  // 16-bit fields and share one.
  const char* names[] = {"biSize",        "biWidth",       "biHeight",        "biPlanes/biBitCount",
                         "biCompression", "biSizeImage",   "biXPelsPerMeter", "biYPelsPerMeter",
                         "biClrUsed",     "biClrImportant"};
  for (int i = 0; i < 10; ++i) {
    // Fields are compared before the sizes, so a wrong height is reported by its name and not as a
    // different length.
    if (std::memcmp(expected.data() + 4 * i, actual.data() + 4 * i, 4) != 0) return names[i];
  }
  // Must come before the loops below, which index both vectors up to the expected size.
  if (expected.size() != actual.size()) {
    return "size " + std::to_string(actual.size()) + " instead of " + std::to_string(expected.size());
  }
  // The header words are equal by now, so the table size of the expected DIB holds for the other
  // one too.
  const size_t rows = kDibHeaderSize + ColorTableSize(e);
  for (size_t i = kDibHeaderSize; i < rows; ++i) {
    if (expected[i] != actual[i]) return "colour-table entry " + std::to_string((i - kDibHeaderSize) / 4);
  }
  const size_t stride = size_t(RowStride(e.biBitCount, e.biWidth));
  for (size_t i = rows; i < expected.size(); ++i) {
    if (expected[i] != actual[i]) {
      const size_t y = (i - rows) / stride, byte = (i - rows) % stride;
      // Below 8 bits this names the first pixel of the differing byte: byte 3 of a 4-bit row is x
      // 6. Padding is compared as well, so x can lie past the width: byte 7 of a 45-pixel bilevel
      // row is x 56.
      const size_t x = e.biBitCount >= 8 ? byte / (e.biBitCount / 8) : byte * 8 / e.biBitCount;
      return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
  }
  (void)a;
  return "";
}

using test::BilevelPage;
using test::ColourField;
using test::GreyRamp;
using test::PalettePage;
using test::PngOptions;
using test::ReferenceDib;
using test::SamplePage;
using test::TiffOptions;
using test::TiffPage;

struct ContainerCase {
  std::string name;
  std::vector<uint8_t> file;
  std::vector<uint8_t> expected;  // the DIB that the BMP form of the page holds
};

// A failed ASSERT returns from this function and drops the cases after it, while a failed EXPECT
// lets the loop go on. The layout is checked separately so that a reference and a decoder with the
// same mistake do not pass on equality alone.
void ExpectSameDibs(const std::vector<ContainerCase>& cases) {
  for (const ContainerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty()) << "the test could not write its input";
    std::vector<std::vector<uint8_t>> dibs;
    std::string error;
    ASSERT_TRUE(DecodePages(c.file.data(), c.file.size(), &dibs, &error)) << error;
    ASSERT_EQ(dibs.size(), 1u);
    EXPECT_EQ(DibDifference(c.expected, dibs[0]), "");
    EXPECT_EQ(CheckDibLayout(dibs[0].data(), dibs[0].size(), false), LayoutProblem::kNone);
  }
}

// Values that a depth of `bits` holds exactly, so that every container can
// carry the same page.
SamplePage Quantised(SamplePage page, int bits) {
  // The distance between neighbouring levels: 255 / 15 = 17 for 4 bits and 255 / 3 = 85 for 2.
  // Both divide 255 evenly, so black and white stay exact.
  const int step = 255 / ((1 << bits) - 1);
  // Rounds to the nearest level by adding half a step first: at 4 bits, 100 becomes (100 + 8) / 17
  // = 6, then 6 x 17 = 102.
  for (uint8_t& v : page.samples) v = uint8_t((v + step / 2) / step * step);
  return page;
}

// Sets no resolution, so the decoded header must hold zeros there. This is why the references are
// made with ReferenceDib(page, 0, 0).
TiffOptions Tiff(uint16_t compression, int bits = 8) {
  TiffOptions options;
  options.compression = compression;
  options.bits = bits;
  return options;
}

PngOptions Png(int bits) {
  PngOptions options;
  options.bits = bits;
  return options;
}

TEST(SamePixelsTest, GreyPagesGiveTheBmpDibInEveryContainer) {
  // 37 pixels do not fill a multiple of four bytes, so the rows carry padding. Neither side is a
  // multiple of 16, as TIFF tile sizes are, so the tiles at the edges have to be cropped.
  const SamplePage page = GreyRamp(37, 23);
  const std::vector<uint8_t> bmp = ReferenceDib(page, 0, 0);
  TiffOptions whiteIsZero = Tiff(COMPRESSION_LZW);
  // The samples are stored with 0 as white, and the reader has to turn them round to reach the
  // same DIB.
  whiteIsZero.minIsWhite = true;
  TiffOptions tiled = Tiff(COMPRESSION_ADOBE_DEFLATE);
  tiled.tiled = true;
  PngOptions interlaced = Png(8);
  interlaced.interlaced = true;
  // Reducing the depth changes the pixels, so these two pages are compared with references of
  // their own, not with `bmp`.
  const SamplePage four = Quantised(page, 4), two = Quantised(page, 2);
  ExpectSameDibs({
      {"tiff_none", test::WriteTiff({{page, Tiff(COMPRESSION_NONE)}}), bmp},
      {"tiff_lzw_min_is_white", test::WriteTiff({{page, whiteIsZero}}), bmp},
      {"tiff_packbits", test::WriteTiff({{page, Tiff(COMPRESSION_PACKBITS)}}), bmp},
      {"tiff_deflate_tiled", test::WriteTiff({{page, tiled}}), bmp},
      {"tiff_16_bit", test::WriteTiff({{page, Tiff(COMPRESSION_LZW, 16)}}), bmp},
      {"tiff_4_bit", test::WriteTiff({{four, Tiff(COMPRESSION_NONE, 4)}}), ReferenceDib(four, 0, 0)},
      {"tiff_2_bit", test::WriteTiff({{two, Tiff(COMPRESSION_NONE, 2)}}), ReferenceDib(two, 0, 0)},
      {"png_8_bit", test::WritePng(page, Png(8)), bmp},
      {"png_16_bit", test::WritePng(page, Png(16)), bmp},
      {"png_interlaced", test::WritePng(page, interlaced), bmp},
      {"png_4_bit", test::WritePng(four, Png(4)), ReferenceDib(four, 0, 0)},
      {"png_2_bit", test::WritePng(two, Png(2)), ReferenceDib(two, 0, 0)},
      {"pgm_raw", test::WritePnm(page, false), bmp},
      {"pgm_plain", test::WritePnm(page, true), bmp},
      {"pgm_16_bit", test::WritePnm(page, false, 65535), bmp},
  });
}

TEST(SamePixelsTest, ColourPagesGiveTheBmpDibInEveryContainer) {
  const SamplePage page = ColourField(29, 19);
  const std::vector<uint8_t> bmp = ReferenceDib(page, 0, 0);
  TiffOptions planes = Tiff(COMPRESSION_LZW);
  // Red, green and blue are stored one plane after another, and the reader has to interleave them
  // again.
  planes.separatePlanes = true;
  TiffOptions tiled = Tiff(COMPRESSION_NONE);
  tiled.tiled = true;
  TiffOptions opaque = Tiff(COMPRESSION_NONE);
  // These cases expect the plain reference, so the alpha they carry must leave the pixels as they
  // are when the page is put on white.
  opaque.alpha = true;
  PngOptions opaquePng = Png(8);
  opaquePng.alpha = true;
  PngOptions opaqueInterlaced = opaquePng;
  opaqueInterlaced.interlaced = true;
  ExpectSameDibs({
      {"tiff_rgb", test::WriteTiff({{page, Tiff(COMPRESSION_NONE)}}), bmp},
      {"tiff_rgb_separate_planes", test::WriteTiff({{page, planes}}), bmp},
      {"tiff_rgb_tiled", test::WriteTiff({{page, tiled}}), bmp},
      {"tiff_rgba_opaque", test::WriteTiff({{page, opaque}}), bmp},
      {"png_rgb", test::WritePng(page, Png(8)), bmp},
      {"png_rgb_16_bit", test::WritePng(page, Png(16)), bmp},
      {"png_rgba_opaque", test::WritePng(page, opaquePng), bmp},
      {"png_rgba_opaque_interlaced", test::WritePng(page, opaqueInterlaced), bmp},
      {"ppm_raw", test::WritePnm(page, false), bmp},
      {"ppm_plain", test::WritePnm(page, true), bmp},
  });
}

// A strip of more than 64 MB is checked against what its data can hold
// before it is decoded: a blank page, which packs tightest, and a varied one
// still give the same pixels in one strip of every codec.
TEST(SamePixelsTest, ColourPagesInOneLargeStripGiveTheBmpDib) {
  // 4800 x 4700 x 3 = 67,680,000 bytes, a little over 64 x 1024 x 1024 = 67,108,864. With 4660
  // rows the strip would already fall below that and no longer test the large case.
  SamplePage blank = ColourField(4800, 4700);
  std::fill(blank.samples.begin(), blank.samples.end(), uint8_t{255});
  const SamplePage varied = ColourField(4800, 4700);
  const auto oneStrip = [](uint16_t compression) {
    TiffOptions options = Tiff(compression);
    // Equal to the height of both pages, which puts the whole page into one strip. It has to
    // change together with their height.
    options.rowsPerStrip = 4700;
    return options;
  };
  const std::vector<uint8_t> blankBmp = ReferenceDib(blank, 0, 0);
  ExpectSameDibs({
      {"blank_none", test::WriteTiff({{blank, oneStrip(COMPRESSION_NONE)}}), blankBmp},
      {"blank_packbits", test::WriteTiff({{blank, oneStrip(COMPRESSION_PACKBITS)}}), blankBmp},
      {"blank_lzw", test::WriteTiff({{blank, oneStrip(COMPRESSION_LZW)}}), blankBmp},
      {"blank_deflate", test::WriteTiff({{blank, oneStrip(COMPRESSION_ADOBE_DEFLATE)}}), blankBmp},
      {"varied_lzw", test::WriteTiff({{varied, oneStrip(COMPRESSION_LZW)}}), ReferenceDib(varied, 0, 0)},
  });
}

TEST(SamePixelsTest, PalettePagesKeepTheirIndicesAndColours) {
  // The numbers of colours are chosen by depth: 200 need 8 bits, 13 fit into 4, and 2 fit into 1.
  const SamplePage page = PalettePage(33, 17, 200);
  const SamplePage small = PalettePage(33, 17, 13);
  const SamplePage pair = PalettePage(45, 7, 2);
  TiffOptions tiled = Tiff(COMPRESSION_LZW, 4);
  tiled.tiled = true;
  ExpectSameDibs({
      {"tiff_8_bit", test::WriteTiff({{page, Tiff(COMPRESSION_LZW)}}), ReferenceDib(page, 0, 0)},
      {"tiff_4_bit_tiled", test::WriteTiff({{small, tiled}}), ReferenceDib(small, 0, 0)},
      {"tiff_1_bit", test::WriteTiff({{pair, Tiff(COMPRESSION_NONE, 1)}}), ReferenceDib(pair, 0, 0)},
      {"png_8_bit", test::WritePng(page, Png(8)), ReferenceDib(page, 0, 0)},
      {"png_4_bit", test::WritePng(small, Png(4)), ReferenceDib(small, 0, 0)},
      {"png_1_bit", test::WritePng(pair, Png(1)), ReferenceDib(pair, 0, 0)},
  });
}

TEST(SamePixelsTest, BilevelPagesBecomeOneBitDibsBlackOnWhite) {
  // 45 wide: the last byte of every row is partly padding.
  const SamplePage page = BilevelPage(45, 21);
  const std::vector<uint8_t> bmp = ReferenceDib(page, 0, 0);
  TiffOptions g4 = Tiff(COMPRESSION_CCITTFAX4, 1);
  // Here a 1 bit in the file is black, while colour 1 of the DIB is white. The min_is_black cases
  // store the opposite sense and must end in the same bits.
  g4.minIsWhite = true;
  // The page is 21 rows high, so it is coded as a single strip.
  g4.rowsPerStrip = 21;
  TiffOptions g3 = Tiff(COMPRESSION_CCITTFAX3, 1);
  g3.minIsWhite = true;
  TiffOptions tiledBlack = Tiff(COMPRESSION_PACKBITS, 1);
  tiledBlack.tiled = true;
  ExpectSameDibs({
      {"tiff_g4_min_is_white", test::WriteTiff({{page, g4}}), bmp},
      {"tiff_g3_min_is_white", test::WriteTiff({{page, g3}}), bmp},
      {"tiff_min_is_black", test::WriteTiff({{page, Tiff(COMPRESSION_NONE, 1)}}), bmp},
      {"tiff_min_is_black_tiled", test::WriteTiff({{page, tiledBlack}}), bmp},
      {"png_1_bit", test::WritePng(page, Png(1)), bmp},
      {"pbm_raw", test::WritePnm(page, false), bmp},
      {"pbm_plain", test::WritePnm(page, true), bmp},
  });
}

// What the tool is for: the page converted through the library gives the
// same bits whichever container it came in.
std::vector<uint8_t> Convert(const std::vector<uint8_t>& dib, CallKind kind) {
  HGLOBAL input = test::MakeBlock(dib);
  ConversionRequest request;
  request.kind = kind;
  WORD err = 0;
  HGLOBAL output = ConvertPage(input, request, nullptr, &err);
  // A failed conversion gives an empty vector. The error code is not passed on, so a caller has to
  // test for empty before comparing two results.
  std::vector<uint8_t> bits = output != nullptr ? test::ReadBlock(output) : std::vector<uint8_t>{};
  // The output belongs to this function once it has been copied, and the input is still the
  // caller's after ConvertPage, so both are freed here.
  if (output != nullptr) GlobalFree(output);
  GlobalFree(input);
  return bits;
}

TEST(SamePixelsTest, ConvertedPagesAgreeBitForBit) {
  // Large enough for the block-adaptive method (at least 128 by 128).
  const SamplePage grey = GreyRamp(150, 140), colour = ColourField(140, 130);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const SamplePage* page;
    CallKind kind;
  };
  const Case kCases[] = {
      {"grey_tiff", test::WriteTiff({{grey, Tiff(COMPRESSION_LZW)}}), &grey, CallKind::kGrey},
      {"grey_png", test::WritePng(grey, Png(8)), &grey, CallKind::kGrey},
      {"grey_pgm", test::WritePnm(grey, false), &grey, CallKind::kGrey},
      {"colour_tiff", test::WriteTiff({{colour, Tiff(COMPRESSION_NONE)}}), &colour, CallKind::kColour},
      {"colour_png", test::WritePng(colour, Png(8)), &colour, CallKind::kColour},
      {"colour_ppm", test::WritePnm(colour, false), &colour, CallKind::kColour},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> dibs;
    std::string error;
    ASSERT_TRUE(DecodePages(c.file.data(), c.file.size(), &dibs, &error)) << error;
    const std::vector<uint8_t> expected = Convert(ReferenceDib(*c.page, 0, 0), c.kind);
    // Without this check, two failed conversions would both be empty and would compare as equal.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(test::FirstDifference(expected, Convert(dibs[0], c.kind)), "");
  }
}

TEST(TransparencyTest, CompositedOnWhitePaper) {
  // Both pages are black, so putting them on white leaves just the paper's share, 255 - alpha: 128
  // gives 127 and 64 gives 191. The braces hold kind, width, height, samples and palette; 3 x 2
  // pixels need 18 bytes in RGB and 6 in grey.
  SamplePage black{SamplePage::kRgb, 3, 2, std::vector<uint8_t>(18, 0), {}};
  SamplePage grey{SamplePage::kGrey, 3, 2, std::vector<uint8_t>(6, 0), {}};
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint8_t expected;  // every byte of every pixel
  };
  auto rgbaPng = [&](uint8_t alpha) {
    PngOptions options = Png(8);
    options.alpha = true;
    options.alphaValue = alpha;
    return test::WritePng(black, options);
  };
  auto greyAlphaPng = [&](uint8_t alpha) {
    PngOptions options = Png(8);
    options.alpha = true;
    options.alphaValue = alpha;
    return test::WritePng(grey, options);
  };
  auto rgbaTiff = [&](uint8_t alpha) {
    TiffOptions options = Tiff(COMPRESSION_NONE);
    options.alpha = true;
    options.alphaValue = alpha;
    return test::WriteTiff({{black, options}});
  };
  const Case kCases[] = {
      {"png_rgba_clear", rgbaPng(0), 255},
      {"png_rgba_half", rgbaPng(128), 127},
      {"png_rgba_opaque", rgbaPng(255), 0},
      {"png_grey_alpha_clear", greyAlphaPng(0), 255},
      {"png_grey_alpha_quarter", greyAlphaPng(64), 191},
      {"tiff_rgba_clear", rgbaTiff(0), 255},
      {"tiff_rgba_half", rgbaTiff(128), 127},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> dibs;
    std::string error;
    ASSERT_TRUE(DecodePages(c.file.data(), c.file.size(), &dibs, &error)) << error;
    const DibHeader header = ReadDibHeader(dibs[0].data());
    const size_t start = 40 + ColorTableSize(header);
    for (int y = 0; y < 2; ++y) {
      // Covers the bytes of three pixels, 9 in a 24-bit row and 3 in an 8-bit one, and leaves out
      // the padding, which does not have the expected value.
      for (size_t b = 0; b < size_t(3 * header.biBitCount / 8); ++b) {
        EXPECT_EQ(dibs[0][start + size_t(y) * size_t(RowStride(header.biBitCount, 3)) + b], c.expected);
      }
    }
  }

  // A palette's transparency goes into the palette; the indices stay.
  SamplePage page = PalettePage(4, 1, 3);
  page.palette = {{0, 0, 0}, {0, 0, 0}, {200, 100, 0}};
  PngOptions options = Png(8);
  // Entry 0 is clear and turns white, entry 1 stays black. For entry 2, red is (200 x 128 + 255 x
  // 127) / 255 = 227, green is 177 and blue is 127; the DIB table stores them as blue, green, red
  // and a zero.
  options.paletteAlpha = {0, 255, 128};
  const std::vector<uint8_t> file = test::WritePng(page, options);
  std::vector<std::vector<uint8_t>> dibs;
  std::string error;
  ASSERT_TRUE(DecodePages(file.data(), file.size(), &dibs, &error)) << error;
  const uint8_t* table = dibs[0].data() + 40;
  EXPECT_EQ(std::vector<uint8_t>(table, table + 12),
            (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 0, 0, 127, 177, 227, 0}));
}

TEST(ResolutionTest, ComesFromTheFileInItsOwnUnit) {
  const SamplePage page = GreyRamp(5, 4);
  // Takes different values for the two directions, so that a reader which swaps them or uses one
  // for both is caught.
  auto tiff = [&](float x, float y, uint16_t unit) {
    TiffOptions options = Tiff(COMPRESSION_NONE);
    options.resolution = true;
    options.xResolution = x;
    options.yResolution = y;
    options.resolutionUnit = unit;
    return test::WriteTiff({{page, options}});
  };
  auto png = [&](uint32_t x, uint32_t y, bool perMetre) {
    PngOptions options = Png(8);
    options.physical = true;
    options.xPerUnit = x;
    options.yPerUnit = y;
    options.perMetre = perMetre;
    return test::WritePng(page, options);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int32_t x, y;
  };
  // 150 dpi is 5905.51 pixels per metre and rounds to 5906; 40 per centimetre is 4000. Values
  // without a unit state a ratio and not a size, so they must come out as zero, as they do when
  // the file gives none.
  const Case kCases[] = {
      {"tiff_inch", tiff(300, 150, RESUNIT_INCH), 11811, 5906},
      {"tiff_centimetre", tiff(118.11f, 40, RESUNIT_CENTIMETER), 11811, 4000},
      {"tiff_no_unit", tiff(300, 300, RESUNIT_NONE), 0, 0},
      {"tiff_none_given", test::WriteTiff({{page, Tiff(COMPRESSION_NONE)}}), 0, 0},
      {"png_per_metre", png(11811, 3780, true), 11811, 3780},
      {"png_aspect_only", png(2, 1, false), 0, 0},
      {"png_none_given", test::WritePng(page, Png(8)), 0, 0},
      {"pgm", test::WritePnm(page, false), 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> dibs;
    std::string error;
    ASSERT_TRUE(DecodePages(c.file.data(), c.file.size(), &dibs, &error)) << error;
    const DibHeader header = ReadDibHeader(dibs[0].data());
    EXPECT_EQ(header.biXPelsPerMeter, c.x);
    EXPECT_EQ(header.biYPelsPerMeter, c.y);
  }
}

TEST(MultiPageTiffTest, EveryPageInOrderThumbnailsSkipped) {
  const SamplePage grey = GreyRamp(40, 30), bilevel = BilevelPage(45, 21), colour = ColourField(12, 9);
  TiffOptions g4 = Tiff(COMPRESSION_CCITTFAX4, 1);
  g4.minIsWhite = true;
  g4.resolution = true;
  // The pages on either side have no resolution. The zeros expected for the colour page show that
  // this page's 200 dpi, 7874 per metre, do not carry over to the next.
  g4.xResolution = g4.yResolution = 200;
  TiffOptions thumbnail = Tiff(COMPRESSION_NONE);
  // Marks the small second page as a reduced copy. Four pages are written and three are expected,
  // with the bilevel page moving up to index 1.
  thumbnail.thumbnail = true;
  const std::vector<uint8_t> file = test::WriteTiff({{grey, Tiff(COMPRESSION_LZW)},
                                                     {GreyRamp(4, 3), thumbnail},
                                                     {bilevel, g4},
                                                     {colour, Tiff(COMPRESSION_NONE)}});
  std::vector<std::vector<uint8_t>> dibs;
  std::string error;
  ASSERT_TRUE(DecodePages(file.data(), file.size(), &dibs, &error)) << error;
  ASSERT_EQ(dibs.size(), 3u);
  EXPECT_EQ(DibDifference(ReferenceDib(grey, 0, 0), dibs[0]), "");
  EXPECT_EQ(DibDifference(ReferenceDib(bilevel, 7874, 7874), dibs[1]), "");
  EXPECT_EQ(DibDifference(ReferenceDib(colour, 0, 0), dibs[2]), "");
}

// Every prefix and every single-byte change of a small file either decodes
// into pages that the library accepts or fails with a reason; none may read
// outside the bytes (the sanitizer build checks that) or crash.
void ExpectDamageHandled(const std::vector<uint8_t>& file) {
  // An ASSERT inside the lambda returns from the lambda alone, so one bad variant does not stop
  // the loops below from trying the others.
  auto check = [](const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> dibs;
    std::string error;
    // A copy of exactly the damaged length, so that reads past it are caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    // Success is allowed for damaged bytes, since a flipped sample still makes a valid page. What
    // counts then is that the DIBs are well formed, not that their pixels are right.
    if (DecodePages(exact.get(), bytes.size(), &dibs, &error)) {
      for (const std::vector<uint8_t>& dib : dibs) {
        ASSERT_EQ(CheckDibLayout(dib.data(), dib.size(), false), LayoutProblem::kNone);
      }
    } else {
      ASSERT_FALSE(error.empty());
    }
  };
  // Starts with no bytes at all and stops one short of the whole file.
  for (size_t length = 0; length < file.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    check(std::vector<uint8_t>(file.begin(), file.begin() + std::ptrdiff_t(length)));
  }
  for (size_t i = 0; i < file.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i) + " flipped");
    // A fresh copy each time keeps the damage to one byte. A file is decoded twice for every byte
    // it has, so the inputs must stay small.
    std::vector<uint8_t> flipped = file;
    flipped[i] ^= 0xFF;
    check(flipped);
  }
}

TEST(DamagedFileTest, TruncatedOrFlippedBytesNeverCrash) {
  const SamplePage small = GreyRamp(9, 5);
  TiffOptions g4 = Tiff(COMPRESSION_CCITTFAX4, 1);
  g4.minIsWhite = true;
  TiffOptions lzw = Tiff(COMPRESSION_LZW);
  // Five rows in strips of two make three strips, the last one short, so the damage also reaches
  // the lists of strip offsets and lengths.
  lzw.rowsPerStrip = 2;
  PngOptions alpha = Png(8);
  alpha.alpha = true;
  // Neither clear nor opaque, so the damaged files also pass through the blending with white.
  alpha.alphaValue = 99;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  // clang-format off
  const Case kCases[] = {
      {"tiff_lzw", test::WriteTiff({{small, lzw}})},
      {"tiff_g4", test::WriteTiff({{BilevelPage(20, 6), g4}})},
      {"tiff_palette_tiled", test::WriteTiff({{PalettePage(17, 3, 5), [] {
                                                 TiffOptions o = Tiff(COMPRESSION_NONE, 4);
                                                 o.tiled = true;
                                                 return o;
                                               }()}})},
      {"png_grey", test::WritePng(small, Png(8))},
      {"png_rgba", test::WritePng(ColourField(6, 4), alpha)},
      {"png_palette", test::WritePng(PalettePage(7, 3, 6), Png(4))},
      {"ppm", test::WritePnm(ColourField(4, 3), false)},
      {"pgm_plain", test::WritePnm(small, true)},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectDamageHandled(c.file);
  }
}
#endif  // TONECUT_FORMAT_SAMPLES

}  // namespace
}  // namespace tonecut::formats
