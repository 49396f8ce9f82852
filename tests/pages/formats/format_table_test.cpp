#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/bmp_file.h"
#include "formats/page_formats.h"
#include "support/dib_bytes.h"

namespace tonecut::formats {
namespace {

// Each output format is named by one word that parses back to it, is found
// from a file's extension in any case, and holds many pages or one.
TEST(FormatTableTest, OutputFormatsByNameAndExtension) {
  for (OutputFormat format : kOutputFormats) {
    SCOPED_TRACE(OutputFormatName(format));
    OutputFormat parsed = OutputFormat::kBmp;
    ASSERT_TRUE(ParseOutputFormat(OutputFormatName(format), &parsed));
    EXPECT_EQ(parsed, format);
    std::string upper = std::string("dir.x/page.") + OutputFormatName(format);
    for (size_t i = 11; i < upper.size(); ++i) upper[i] = char(upper[i] - 'a' + 'A');
    ASSERT_TRUE(OutputFormatFromPath(upper, &parsed));
    EXPECT_EQ(parsed, format);
    const bool many =
        format == OutputFormat::kTiff || format == OutputFormat::kPdf || format == OutputFormat::kPbm;
    EXPECT_EQ(HoldsManyPages(format), many);
  }
  OutputFormat parsed = OutputFormat::kBmp;
  EXPECT_TRUE(ParseOutputFormat("tif", &parsed));
  EXPECT_EQ(parsed, OutputFormat::kTiff);
  EXPECT_FALSE(ParseOutputFormat("jpeg", &parsed));  // read, never written
  EXPECT_FALSE(OutputFormatFromPath("dir.png/page", &parsed));
  EXPECT_EQ(OutputFormatList(), "bmp, tiff, png, pbm, pdf");
  EXPECT_TRUE(CanRead(PageFormat::kBmp) && CanRead(PageFormat::kPnm));
  EXPECT_TRUE(CanWrite(OutputFormat::kBmp) && CanWrite(OutputFormat::kPbm));
  EXPECT_FALSE(CanRead(PageFormat::kUnknown));
  // PDF's images are the TIFF output's data: the two come with libtiff.
  EXPECT_EQ(CanWrite(OutputFormat::kPdf), CanWrite(OutputFormat::kTiff));
}

// BMP has one writer: a one-page BMP from EncodePages is the file the tool
// writes for the same page.
TEST(FormatTableTest, BmpHasOneWriter) {
  test::DibRecipe recipe;
  recipe.width = 21;
  recipe.height = 5;
  recipe.bitCount = 1;
  recipe.palette = {{0, 0, 0}, {255, 255, 255}};
  recipe.pixel = [](int32_t x, int32_t y) { return uint32_t((x + y) % 3 == 0); };
  const std::vector<uint8_t> dib = test::BuildDib(recipe);
  std::vector<uint8_t> encoded, written;
  std::string error;
  ASSERT_TRUE(EncodePages(OutputFormat::kBmp, {dib}, &encoded, &error)) << error;
  ASSERT_TRUE(pages::WriteBmpFile(dib.data(), dib.size(), &written, &error)) << error;
  EXPECT_EQ(encoded, written);
  ASSERT_EQ(written.size(), 14 + dib.size());
  EXPECT_EQ(written[10], 14 + 40 + 8);  // the pixels follow the header and the 2-entry table
}

// A file that no row announces is refused with the names of every format read.
TEST(FormatTableTest, UnknownFilesNameTheFormatsRead) {
  const std::string text = "not a page at all";
  std::vector<std::vector<uint8_t>> dibs;
  std::string error;
  EXPECT_FALSE(DecodePages(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &dibs, &error));
  EXPECT_EQ(error, "not a BMP, TIFF, PNG, PNM or JPEG file");
}

}  // namespace
}  // namespace tonecut::formats
