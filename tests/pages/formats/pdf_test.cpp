// PDF output, read back by other programs: qpdf checks the file's structure,
// pdfimages lists each page's image, and pdftoppm draws each page at its
// resolution, which must give the bits of the TIFF output.
#if defined(TONECUT_FORMAT_SAMPLES) && defined(TONECUT_HAVE_TIFF)

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pages/formats/sample_files.h"
#include "formats/page_formats.h"
#include "support/scoped_env.h"

namespace tonecut::formats {
namespace {

using test::BilevelImage;
using test::ImageDifference;

// An empty path stands for a tool that is absent. The note goes to the test output and the caller
// skips its block, so the rest of the test still counts. A path that is not empty is taken as it
// is, without a look at the disk.
bool Installed(const char* program) {
  if (std::string(program).empty()) {
    std::cout << "a PDF reader is not installed (poppler-utils, qpdf): not run\n";
    return false;
  }
  return true;
}

// One set of DIBs is encoded twice. The TIFF, decoded by libtiff, supplies the expected bits, so
// the PDF is compared with a second encoder and not with the sample pages themselves.
TEST(PdfTest, PagesAreGroup4ImagesThatReadBackAsTheTiffOutput) {
  // A page at 300 dpi, one without a resolution (drawn at 300 dpi), and one
  // at 200 by 100 dpi; widths that do not fill their last byte.
  struct Page {
    test::SamplePage page;
    // The pels per metre go into the DIB; the dpi fields below are what the PDF must show for
    // them. 11811 * 0.0254 is 299.9994, which must come out as 300, and 7874 by 3937 gives 200 by
    // 100.
    int32_t xPelsPerMeter, yPelsPerMeter;
    int xDpi, yDpi;
  };
  const Page kPages[] = {
      {test::BilevelPage(203, 97), 11811, 11811, 300, 300},
      {test::BilevelPage(64, 40), 0, 0, 300, 300},
      {test::BilevelPage(45, 13), 7874, 3937, 200, 100},
  };
  std::vector<std::vector<uint8_t>> dibs;
  for (const Page& page : kPages) {
    dibs.push_back(test::ReferenceDib(page.page, page.xPelsPerMeter, page.yPelsPerMeter));
  }
  std::vector<uint8_t> pdf, tiff;
  std::string error;
  ASSERT_TRUE(EncodePages(OutputFormat::kPdf, dibs, &pdf, &error)) << error;
  ASSERT_TRUE(EncodePages(OutputFormat::kTiff, dibs, &tiff, &error)) << error;
  std::vector<test::TiffFacts> tiffPages;
  ASSERT_TRUE(test::ReadTiffFacts(tiff, &tiffPages, &error)) << error;
  // The drawing loop indexes tiffPages with 0 to 2, so a wrong count has to stop the test here.
  ASSERT_EQ(tiffPages.size(), 3u);

  int status = -1;
  if (Installed(TONECUT_QPDF)) {
    const std::string out = test::RunOnFile(TONECUT_QPDF, pdf, ".pdf", &status, "--check");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("No syntax or stream encoding errors found"), std::string::npos) << out;
  }
  if (Installed(TONECUT_PDFIMAGES)) {
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    const std::string out = test::RunOnFile(TONECUT_PDFIMAGES, pdf, ".pdf", &status, "-list");
    EXPECT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::string line;
    // The first two lines are the column titles and a rule of dashes; the images follow, one to a
    // line.
    std::getline(lines, line);
    std::getline(lines, line);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      ASSERT_TRUE(std::getline(lines, line)) << out;
      std::istringstream words(line);
      // The columns are split at white space, so every one before the resolutions has to be read
      // to reach them. "object ID" is a single title over two numbers, the object and its
      // generation. The size and ratio at the end are left unread.
      std::string page, number, type, width, height, colour, components, bits, encoding, interpolate, object, id,
          xPpi, yPpi;
      words >> page >> number >> type >> width >> height >> colour >> components >> bits >> encoding >>
          interpolate >> object >> id >> xPpi >> yPpi;
      EXPECT_EQ(page, std::to_string(i + 1));
      EXPECT_EQ(type, "image");
      EXPECT_EQ(width, std::to_string(kPages[i].page.width));
      EXPECT_EQ(height, std::to_string(kPages[i].page.height));
      EXPECT_EQ(colour, "gray");
      EXPECT_EQ(bits, "1");
      EXPECT_EQ(encoding, "ccitt");
      EXPECT_EQ(xPpi, std::to_string(kPages[i].xDpi));
      EXPECT_EQ(yPpi, std::to_string(kPages[i].yDpi));
    }
    // A fourth line would mean that some page holds more than one image.
    EXPECT_FALSE(std::getline(lines, line)) << out;
  }
  if (Installed(TONECUT_PDFTOPPM)) {
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const std::string n = std::to_string(i + 1);
      // With no output name pdftoppm writes the picture to standard output, which RunOnFile
      // returns. Equal -f and -l limit it to one page. At the page's own resolution one image
      // pixel falls on one drawn pixel; any other would resample and the bits could not be
      // compared.
      const std::string out =
          test::RunOnFile(TONECUT_PDFTOPPM, pdf, ".pdf", &status,
                          "-mono -f " + n + " -l " + n + " -rx " + std::to_string(kPages[i].xDpi) + " -ry " +
                              std::to_string(kPages[i].yDpi));
      // On failure the output holds the program's messages and no picture, so it is shown here
      // before it is parsed.
      ASSERT_EQ(status, 0) << out;
      BilevelImage drawn;
      ASSERT_TRUE(test::ReadPbm(std::vector<uint8_t>(out.begin(), out.end()), &drawn));
      EXPECT_EQ(ImageDifference(tiffPages[i].image, drawn), "");
    }
  }
}

TEST(PdfTest, NamesItsProducerAndTheTimeItWasMade) {
  const std::vector<std::vector<uint8_t>> dibs = {test::ReferenceDib(test::BilevelPage(9, 3), 0, 0)};
  // Just the year is taken, in UTC like the pinned dates, because the seconds will have moved on
  // by the time the file is encoded.
  const std::string now = [] {
    const time_t when = std::time(nullptr);
    struct tm utc {};
    gmtime_r(&when, &utc);
    char year[16];
    std::strftime(year, sizeof year, "D:%Y", &utc);
    return std::string(year);
  }();
  struct Case {
    const char* name;
    const char* epoch;  // SOURCE_DATE_EPOCH; null: unset
    std::string date;   // the start of the date written
  };
  const Case kCases[] = {
      {"pinned", "1700000000", "D:20231114221320Z"},
      {"start_of_the_epoch", "0", "D:19700101000000Z"},
      {"not_a_number_is_ignored", "yesterday", now},
      {"unset", nullptr, now},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both guards live for one pass of the loop, so each case starts from the environment the test
    // was run with.
    std::optional<test::ScopedEnv> epoch;
    if (c.epoch != nullptr) epoch.emplace("SOURCE_DATE_EPOCH", c.epoch);
    std::optional<test::ScopedEnv> unset;  // restores what the test was run with
    if (c.epoch == nullptr) {
      // The guard is set up first, so that it has the earlier value to put back; unsetenv then
      // takes away the empty value, since an empty variable is not the same as an unset one.
      unset.emplace("SOURCE_DATE_EPOCH", "");
      unsetenv("SOURCE_DATE_EPOCH");
    }
    std::vector<uint8_t> pdf;
    std::string error;
    ASSERT_TRUE(EncodePages(OutputFormat::kPdf, dibs, &pdf, &error)) << error;
    const std::string text(pdf.begin(), pdf.end());
    EXPECT_NE(text.find("/Producer (tonecut "), std::string::npos) << text;
    // The match ends where c.date ends: the pinned cases check the whole time, the other two the
    // year.
    EXPECT_NE(text.find("/CreationDate (" + c.date), std::string::npos) << text;
    // The search starts at the last trailer. If there is none, rfind gives npos, the find from
    // there fails too, and so does the check.
    EXPECT_NE(text.find(" /Info ", text.rfind("trailer")), std::string::npos) << text;
  }
}

TEST(PdfTest, PbmHoldsOneImageAfterAnother) {
  const std::vector<std::vector<uint8_t>> dibs = {test::ReferenceDib(test::BilevelPage(9, 3), 0, 0),
                                                  test::ReferenceDib(test::BilevelPage(17, 2), 0, 0)};
  std::vector<uint8_t> pbm;
  std::string error;
  ASSERT_TRUE(EncodePages(OutputFormat::kPbm, dibs, &pbm, &error)) << error;
  // Read back as PNM input: the same two pages.
  std::vector<std::vector<uint8_t>> again;
  ASSERT_TRUE(DecodePages(pbm.data(), pbm.size(), &again, &error)) << error;
  ASSERT_EQ(again.size(), 2u);
  // Whole DIBs are compared, headers included. The references have a resolution of 0 because PBM
  // has no place to store one.
  EXPECT_TRUE(again[0] == dibs[0]);
  EXPECT_TRUE(again[1] == dibs[1]);
  // BMP and PNG still hold one page.
  for (const OutputFormat single : {OutputFormat::kBmp, OutputFormat::kPng}) {
    std::vector<uint8_t> file;
    EXPECT_FALSE(EncodePages(single, dibs, &file, &error));
  }
}

}  // namespace
}  // namespace tonecut::formats

#endif
