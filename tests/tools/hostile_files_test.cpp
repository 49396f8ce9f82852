// Files that lie about themselves, through the built tool: each converts or
// is refused with its reason, and what the run costs follows the bytes it
// was given rather than what they announce (the peak resident size of the
// whole run is bounded far below the pages announced).
#if defined(TONECUT_TOOL_PATH) && defined(TONECUT_FORMAT_SAMPLES) && defined(TONECUT_HAVE_TIFF) && \
    defined(TONECUT_HAVE_PNG)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>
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

// Every page below announces at least 400 MB, and the streams go on for
// ever or for 64 MB; none of the runs may come near that. Sanitizers keep their own books of memory, so the bound is theirs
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
      {"tiff_grey_deflate_one_tile",
       TiffHeaderOnly(24000, 24000, 1, COMPRESSION_ADOBE_DEFLATE, 16, true),
       {},
       "TIFF page 1: "},
      {"tiff_rgb_deflate_one_tile",
       TiffHeaderOnly(24000, 24000, 3, COMPRESSION_ADOBE_DEFLATE, 16, true),
       {},
       "TIFF page 1: "},
      // Four samples a pixel: a single strip or tile beyond 2 GiB.
      {"tiff_rgba_deflate_one_strip",
       TiffHeaderOnly(24000, 24000, 4, COMPRESSION_ADOBE_DEFLATE, 16),
       {},
       "TIFF page 1: strip 1 decodes to 2304000000 bytes"},
      {"tiff_rgba_deflate_one_tile",
       TiffHeaderOnly(24000, 24000, 4, COMPRESSION_ADOBE_DEFLATE, 16, true),
       {},
       "TIFF page 1: tile 1 decodes to 2304000000 bytes"},
      {"tiff_rgb_lzw_one_strip",
       TiffHeaderOnly(24000, 24000, 3, COMPRESSION_LZW, 16),
       {},
       "TIFF page 1: the pixel data is truncated: strip 1"},
      {"png_rgba", PngHeaderOnly(24000, 24000, 8, 6, {0x78, 0x9C, 0x03, 0x00}), {}, "PNG: "},
      {"png_rgba_interlaced",
       PngHeaderOnly(24000, 24000, 8, 6, {0x78, 0x9C, 0x03, 0x00}, true),
       {},
       "PNG: the pixel data is truncated: 24000 x 24000 pixels cannot come of 4 bytes"},
      // Half a billion rows of one pixel.
      {"png_one_column", PngHeaderOnly(1, 500000000, 1, 0, {0x78, 0x9C, 0x03, 0x00}), {}, "PNG: "},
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

// Standard input and devices are judged by their first bytes before the
// rest is read: endless zeros are refused at once, as a path or as standard
// input.
TEST_F(HostileFilesTest, EndlessBytesOfNoFormatAreRefusedAtOnce) {
  const HostileFile zeros = {"zeros", {}, {}, "not a BMP, TIFF, PNG, PNM or JPEG file"};
  Check(zeros, "/dev/zero");
  Check(zeros, "-", "/dev/zero");
}

// From a pipe, no more is read than a page of the page-size limit needs: an
// image whose data goes on and on is refused once that much has come.
TEST_F(HostileFilesTest, APipeIsReadNoFurtherThanThePageSizeLimitNeeds) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([this] {
    const int fd = open(Path("pipe").c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string header = "P5 1000 1000 255\n";
    if (write(fd, header.data(), header.size()) < 0) return;
    const std::vector<uint8_t> chunk(1 << 20, 0x80);
    for (int i = 0; i < 64 && write(fd, chunk.data(), chunk.size()) > 0; ++i) {
    }
    close(fd);
  });
  const HostileFile endless = {
      "endless_pgm", {}, {"--max-pixels", "1000000"}, "more than 9048576 bytes, the most read from a pipe"};
  Check(endless, "-", Path("pipe").string());
  writer.join();
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace tonecut::test

#endif
