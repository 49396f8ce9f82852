#include "files/output_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/tool_runner.h"

namespace tonecut::pages {
namespace {

using formats::OutputFormat;

TEST(OutputNamesTest, NamesOfOutputsAndTheirPages) {
  struct Case {
    const char* directory;
    const char* input;
    OutputFormat format;
    const char* output;
  };
  const Case kCases[] = {
      {"out", "scans/p1.bmp", OutputFormat::kBmp, "out/p1.bmp"},
      {"out/", "notes.v2.BMP", OutputFormat::kBmp, "out/notes.v2.bmp"},
      {"out", "scans/p1.png", OutputFormat::kTiff, "out/p1.tiff"},
      {"out", ".hidden", OutputFormat::kPng, "out/.hidden.png"},
      {"out", "dir.d/plain", OutputFormat::kPdf, "out/plain.pdf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(OutputInDirectory(c.directory, c.input, c.format), c.output);
  }
  EXPECT_EQ(PagePath("out/a.png", 2), "out/a-p2.png");
  EXPECT_EQ(PagePath("out/a", 12), "out/a-p12");
  EXPECT_EQ(PagePath("out.d/.a", 1), "out.d/.a-p1");
}

TEST(OutputNamesTest, FixedAndKeptFormats) {
  EXPECT_EQ(FixedOutputFormat(OutputFormat::kPng, "a.tif"), OutputFormat::kPng);
  EXPECT_EQ(FixedOutputFormat(std::nullopt, "a.TIF"), OutputFormat::kTiff);
  EXPECT_EQ(FixedOutputFormat(std::nullopt, "a.jpg"), std::nullopt);
  EXPECT_EQ(FixedOutputFormat(std::nullopt, "-"), std::nullopt);  // a stream keeps its input's
  EXPECT_EQ(FixedOutputFormat(std::nullopt, ""), std::nullopt);
  EXPECT_EQ(KeptFormat(formats::PageFormat::kPnm), OutputFormat::kPbm);
  EXPECT_EQ(KeptFormat(formats::PageFormat::kPng), OutputFormat::kPng);
  EXPECT_EQ(KeptFormat(formats::PageFormat::kUnknown), OutputFormat::kBmp);
  EXPECT_EQ(KeptFormat(formats::PageFormat::kJpeg),
            formats::CanWrite(OutputFormat::kTiff) ? OutputFormat::kTiff : OutputFormat::kBmp);
}

class OutputClaimsTest : public test::ScratchDirectoryTest {
 protected:
  OutputClaimsTest() : ScratchDirectoryTest("tonecut_claims_") {}
};

// Outputs named beforehand go to the earliest of their inputs, whichever
// input asks first; a page file cannot take another input's output.
TEST_F(OutputClaimsTest, PlannedOutputsGoToTheEarliestInput) {
  OutputClaims claims({"a/x.bmp", "b/x.bmp", "c/y.bmp"}, "one of the inputs");
  claims.Plan(0, "out/x.bmp");
  claims.Plan(1, "out/x.bmp");
  claims.Plan(2, "out/y.bmp");
  std::string reason;
  EXPECT_FALSE(claims.Decide(1, "out/x.bmp", &reason));
  EXPECT_EQ(reason, "out/x.bmp is already the output of a/x.bmp");
  EXPECT_TRUE(claims.Decide(0, "out/x.bmp", &reason));
  EXPECT_TRUE(claims.Decide(2, "out/y.bmp", &reason));
  EXPECT_FALSE(claims.Claim(0, "out/y.bmp", &reason));
  EXPECT_EQ(reason, "out/y.bmp is already the output of c/y.bmp");
  EXPECT_TRUE(claims.Claim(0, "out/x-p2.bmp", &reason));
  EXPECT_TRUE(claims.Claim(0, "out/x-p2.bmp", &reason));  // its own, again
}

// Outputs named once their inputs are read: a later input that decides
// first waits for the earlier one with the same stem, which keeps the name.
TEST_F(OutputClaimsTest, ExpectedOutputsWaitForTheEarlierInput) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "same name" : "other formats");
    OutputClaims claims({"a/x.png", "b/x.pgm"}, "one of the inputs");
    claims.Expect(0, "out/x");
    claims.Expect(1, "out/x");
    std::string laterReason;
    bool laterWrites = true;
    std::thread later([&] { laterWrites = claims.Decide(1, "out/x.png", &laterReason); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the later input asks first
    std::string reason;
    EXPECT_TRUE(claims.Decide(0, same ? "out/x.png" : "out/x.pbm", &reason));
    later.join();
    EXPECT_EQ(laterWrites, !same);
    if (same) {
      EXPECT_EQ(laterReason, "out/x.png is already the output of a/x.png");
    }
  }
}

// An earlier input whose job ended before deciding lets the later one go on.
TEST_F(OutputClaimsTest, AnAbandonedInputReleasesTheLaterOne) {
  OutputClaims claims({"a/x.png", "b/x.png"}, "one of the inputs");
  claims.Expect(0, "out/x");
  claims.Expect(1, "out/x");
  bool laterWrites = false;
  std::string reason;
  std::thread later([&] { laterWrites = claims.Decide(1, "out/x.png", &reason); });
  claims.Abandon(0);
  later.join();
  EXPECT_TRUE(laterWrites) << reason;
}

// An output that is an input by another path, or a name given to protect.
TEST_F(OutputClaimsTest, OutputsThatAreInputsAreRefused) {
  const std::filesystem::path input = Path("page.bmp");
  test::WriteFile(input, {'B', 'M'});
  std::filesystem::create_symlink(input, Path("link.bmp"));
  OutputClaims claims({input.string()}, "the input");
  claims.Protect("elsewhere/other.bmp");
  std::string reason;
  EXPECT_TRUE(claims.IsAnInput(Path("link.bmp").string(), &reason));
  EXPECT_EQ(reason, Path("link.bmp").string() + " is the input");
  EXPECT_TRUE(claims.IsAnInput((dir_ / "." / "page.bmp").string(), &reason));
  EXPECT_TRUE(claims.IsAnInput("elsewhere/other.bmp", &reason));
  EXPECT_FALSE(claims.IsAnInput(Path("new.bmp").string(), &reason));
}

}  // namespace
}  // namespace tonecut::pages
