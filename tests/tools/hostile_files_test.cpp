// Files that lie about themselves, through the built tool: each converts or
// is refused with its reason, and what the run costs follows the bytes it
// was given rather than what they announce (the peak resident size of the
// whole run is bounded far below the pages announced).
#if defined(TONECUT_TOOL_PATH) && defined(TONECUT_FORMAT_SAMPLES) && defined(TONECUT_HAVE_TIFF) && \
    defined(TONECUT_HAVE_PNG)

#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pages/formats/hostile_files.h"
#include "support/tool_runner.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TONECUT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TONECUT_SANITIZED 1
#endif
#endif

namespace tonecut::test {
namespace {

namespace fs = std::filesystem;

// Every page below announces at least 400 MB; none of the runs may come near
// that. Sanitizers keep their own books of memory, so the bound is theirs
// to skip.
#ifdef TONECUT_SANITIZED
constexpr long kPeakKb = 0;
#else
constexpr long kPeakKb = 100 * 1024;
#endif

struct HostileFile {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<std::string> options;
  const char* refusal;  // null: converts
};

class HostileFilesTest : public ScratchDirectoryTest {
 protected:
  HostileFilesTest() : ScratchDirectoryTest("tonecut-hostile-test") {}

  void Check(const HostileFile& c, const std::string& input, const std::string& standardInput = "/dev/null") {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {input, "-o", Path("out.bmp").string()});
    const ProgramResult run = RunProgram(TONECUT_TOOL_PATH, args, standardInput, "/dev/null", Path(".errors"));
    if (c.refusal == nullptr) {
      EXPECT_EQ(run.exitCode, 0) << run.errors;
      EXPECT_TRUE(fs::exists(Path("out.bmp")));
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.errors;
      EXPECT_NE(run.errors.find(c.refusal), std::string::npos) << run.errors;
      EXPECT_FALSE(fs::exists(Path("out.bmp")));
    }
    if (kPeakKb != 0) {
      EXPECT_LT(run.peakKb, kPeakKb);
    }
    fs::remove(Path("out.bmp"));
  }
};

TEST_F(HostileFilesTest, EachIsReadOrRefusedAtTheCostOfItsBytes) {
  std::vector<HostileFile> cases = {
      // 24000 x 24000 pages of a few bytes, whose data ends at once.
      {"tiff_rgb_deflate_one_strip",
       TiffHeaderOnly(24000, 24000, 3, COMPRESSION_ADOBE_DEFLATE, 16),
       {},
       "TIFF page 1: "},
      {"tiff_grey_deflate_one_strip",
       TiffHeaderOnly(24000, 24000, 1, COMPRESSION_ADOBE_DEFLATE, 16),
       {},
       "TIFF page 1: "},
      {"png_rgba", PngHeaderOnly(24000, 24000, 8, 6, {0x78, 0x9C, 0x03, 0x00}), {}, "PNG: "},
      {"png_grey", PngHeaderOnly(24000, 24000, 8, 0, {0x78, 0x9C, 0x03, 0x00}), {}, "PNG: "},
  };
#ifdef TONECUT_JPEG_SAMPLES
  const std::vector<HostileFile> jpegCases = {
      {"jpeg_frame_hidden_behind_ff00",
       HiddenFrameJpeg(46000, 46000),
       {"--max-pixels", "1000000"},
       "JPEG: 46000 x 46000 pixels is more than the page-size limit of 1000000 pixels"},
      {"jpeg_junk_between_segments", DamagedButReadableJpeg(SkippedDamage::kJunkBetweenSegments), {}, nullptr},
      {"jpeg_short_app13", DamagedButReadableJpeg(SkippedDamage::kShortApp13), {}, nullptr},
      {"jpeg_truncated_app14", DamagedButReadableJpeg(SkippedDamage::kTruncatedApp14), {}, nullptr},
      {"jpeg_cut_then_ended", CutThenEndedJpeg(false), {}, "JPEG: the file is truncated"},
      {"jpeg_progressive_cut_then_ended", CutThenEndedJpeg(true), {}, "JPEG: the file is truncated"},
      {"jpeg_20000_squared_of_16_squared",
       HugeAnnouncedJpeg(20000, 20000, false),
       {},
       "JPEG: the file is truncated"},
      {"jpeg_progressive_20000_squared_of_16_squared",
       HugeAnnouncedJpeg(20000, 20000, true),
       {},
       "JPEG: the file is truncated"},
      {"jpeg_of_200_more_scans", ManyScanJpeg(200), {}, "JPEG: more than 100 scans"},
      {"jpeg_of_50_more_scans", ManyScanJpeg(50), {}, nullptr},
  };
  cases.insert(cases.end(), jpegCases.begin(), jpegCases.end());
#endif
  for (const HostileFile& c : cases) {
    WriteFile(Path("input"), c.bytes);
    Check(c, Path("input").string());
  }
}

}  // namespace
}  // namespace tonecut::test

#endif
