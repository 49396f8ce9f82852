// The tonecut tool end to end: BMP files made here (and TIFF, PNG and PNM
// files where libtiff and libpng are installed), the built tool run on them,
// and its output compared with what ConvertPage returns for the same page and
// settings, read back with other code than the tool's. Built where the tool
// is built (see CMakeLists.txt here).
#ifdef TONECUT_TOOL_PATH

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "api/convert_page.h"
#include "dib/dib_header.h"
#include "dib/layout.h"
#include "support/conversion_request.h"
#include "support/dib_builder.h"
#include "support/tool_runner.h"

#if defined(TONECUT_FORMAT_SAMPLES) && defined(TONECUT_HAVE_TIFF) && defined(TONECUT_HAVE_PNG)
// The format tests at the end of the file compile only with this macro, which needs the sample
// writers and both libtiff and libpng. JPEG is not part of the condition: the cases that use it
// sit under TONECUT_JPEG_SAMPLES of their own, so a build without libjpeg still runs the rest.
#define TONECUT_TOOL_FORMAT_TESTS 1
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <iostream>

#include "pages/formats/sample_files.h"
#endif

// POSIX leaves the declaration of environ to the program. The tests that call posix_spawn
// themselves hand it on, so that the tool sees the same environment as this process.
extern char** environ;

namespace tonecut::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTool = TONECUT_TOOL_PATH;

// Writes `value` least significant byte first, as BMP fields are stored, whatever the byte order
// of the host: 0x01020304 becomes 04 03 02 01. The vector must already reach to at + 4, since
// nothing is grown here.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The inverse of Put32: it starts from the highest byte, so that each later one shifts the earlier
// ones up. The result is unsigned; a signed field such as a height has to be cast by the caller,
// as TopDown does.
uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

// A BMP file around `dib`, whose header and colour table take `tableEnd`
// bytes: `gap` bytes of padding before the pixel data, and a bfOffBits that
// says where they start unless `offBits` says otherwise.
std::vector<uint8_t> MakeBmpFile(const std::vector<uint8_t>& dib, size_t tableEnd, size_t gap = 0,
                                 std::optional<uint32_t> offBits = std::nullopt) {
  // The 14 bytes of the BMP file header. Besides the two letters, the size at offset 2 and the
  // pixel offset at 10 are filled in below, and the reserved bytes between them stay zero.
  std::vector<uint8_t> file(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  // The DIB is cut at `tableEnd` so that the gap can go between the colour table and the rows. The
  // gap is filled with 0xEE rather than zero, so a reader that took the rows to start right behind
  // the table would get visibly different pixels.
  file.insert(file.end(), dib.begin(), dib.begin() + static_cast<std::ptrdiff_t>(tableEnd));
  file.insert(file.end(), gap, 0xEE);
  file.insert(file.end(), dib.begin() + static_cast<std::ptrdiff_t>(tableEnd), dib.end());
  // Taken after the last insert, so that the size covers the gap as well. A gap therefore makes a
  // longer file, but still a consistent one.
  Put32(file, 2, static_cast<uint32_t>(file.size()));
  // With a 40-byte header, 256 table entries and no gap this is 14 + 1064 + 0 = 1078. An `offBits`
  // given by the caller is written as it stands, even where it contradicts the layout, which is
  // how the refusal cases are made.
  Put32(file, 10, offBits ? *offBits : static_cast<uint32_t>(14 + tableEnd + gap));
  return file;
}

// Counts four bytes for each palette entry, so it does not hold for a core header, whose entries
// take three. A 40-byte header with 256 greys gives 40 + 1024 = 1064; a 24-bit recipe without a
// palette gives the header size alone.
size_t TableEnd(const DibRecipe& recipe) { return recipe.headerSize + 4 * recipe.palette.size(); }

// The BMP file the tool should write for a 1-bit block: the block behind
// its file header.
std::vector<uint8_t> WithFileHeader(const std::vector<uint8_t>& block) {
  const DibHeader header = ReadDibHeader(block.data());
  // A biClrUsed of zero means a full table, which is two entries at 1 bit. The 2 is fixed, so this
  // helper must not be given blocks of any other depth.
  const uint32_t entries = header.biClrUsed != 0 ? header.biClrUsed : 2;
  std::vector<uint8_t> file(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, static_cast<uint32_t>(14 + block.size()));
  // For a 40-byte header and two entries this is 14 + 40 + 8 = 62. The header's own biSize is
  // used, so pages with a 124-byte header get the right offset too.
  Put32(file, 10, 14 + header.biSize + 4 * entries);
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

// What ConvertPage gives for `dib`, as the tool should write it; empty when
// it gives nothing.
std::vector<uint8_t> ExpectedFile(const std::vector<uint8_t>& dib, const ConversionRequest& request) {
  // ConvertPage works on global memory blocks. The input stays the caller's and is freed here
  // after the call, whether or not a page came back; the output is a second block that also has to
  // be freed here.
  HGLOBAL input = MakeBlock(dib);
  WORD err = 0;
  HGLOBAL output = ConvertPage(input, request, nullptr, &err);
  GlobalFree(input);
  // No page gives an empty vector. A test that goes on to skip the 14-byte file header of the
  // result must first know that it is not empty.
  if (output == nullptr) return {};
  // The block's bytes are taken into a vector of their own before the block is freed on the next
  // line, so the order of the two matters.
  std::vector<uint8_t> file = WithFileHeader(ReadBlock(output));
  GlobalFree(output);
  return file;
}

// An 8-bit grey page with dark strokes on uneven paper.
DibRecipe GreyPage(int32_t width, int32_t height) {
  DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = 8;
  recipe.palette = GreyPalette(256);
  recipe.xPelsPerMeter = 11811;  // 300 dpi
  recipe.yPelsPerMeter = 11811;
  recipe.pixel = [](int32_t x, int32_t y) -> uint32_t {
    // The paper runs from 150 to 249 and starts again every 100 steps along x + 2y, so no single
    // value describes it.
    const uint32_t paper = 150 + static_cast<uint32_t>((x + 2 * y) % 100);
    // Strokes are one column in nine, and bands three rows high that come back every 33 rows (y =
    // 12 to 14 is the first). They have a third of the paper's value, 50 to 83, so every stroke is
    // darker than any paper.
    return (x % 9 == 2 || (y / 3) % 11 == 4) ? paper / 3 : paper;
  };
  return recipe;
}

// The smallest kind of input: already 1-bit, with a third of its pixels black. The value returned
// is a palette index, so (x + y) % 3 == 0 gives entry 0, black, and the rest entry 1, white.
DibRecipe BinaryPage() {
  DibRecipe recipe;
  recipe.width = 20;
  recipe.height = 6;
  recipe.bitCount = 1;
  recipe.palette = {{0, 0, 0}, {255, 255, 255}};
  recipe.pixel = [](int32_t x, int32_t y) -> uint32_t { return (x + y) % 3 != 0; };
  return recipe;
}

// A page without a palette, in two colours: one pixel in five along a row is dark. Several tests
// change bitCount afterwards to get 32-bit pages, or 2-bit pages that the tool refuses.
DibRecipe ColourPage(int32_t width, int32_t height) {
  DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = 24;
  recipe.pixel = [](int32_t x, int32_t y) -> uint32_t {
    return (x * 7 + y * 13) % 5 == 0 ? 0x202040u : 0xE0D0C0u;
  };
  return recipe;
}

using ToolResult = ProgramResult;

// Fixture for the tests that start the built tool. It builds on the scratch directory: inputs are
// written there, outputs are named there, and StrayFiles can tell afterwards whether anything else
// was left behind.
class ToolTest : public ScratchDirectoryTest {
 protected:
  ToolTest() : ScratchDirectoryTest("tonecut-tool-test") {}

  fs::path WriteBmp(const std::string& name, const DibRecipe& recipe) {
    const fs::path path = Path(name);
    WriteFile(path, MakeBmpFile(BuildDib(recipe), TableEnd(recipe)));
    return path;
  }

  // Runs the tool with `args`, standard input from `input` and standard
  // output into `output`; no shell is involved.
  ToolResult Run(const std::vector<std::string>& args, const std::string& input = "/dev/null",
                 const std::string& output = "/dev/null") {
    // This calls the member below, with no extra environment, and not the function of the same
    // name in the namespace, which the member hides.
    return RunProgram(kTool, args, input, output, {});
  }

  // As Run, for any program, with `extraEnvironment` ("NAME=value") added.
  ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                        const std::string& output, const std::vector<std::string>& extraEnvironment) {
    // The qualification is needed: without it the name would find this member itself. Standard
    // error goes to .stderr in the scratch directory, a name that StrayFiles would list if the
    // file were still there when it looks.
    return test::RunProgram(program, args, input, output, Path(".stderr"), extraEnvironment);
  }

  // Files in the test directory other than `keep`.
  std::vector<std::string> StrayFiles(const std::vector<std::string>& keep) const {
    // Walks the directory recursively and compares names relative to it, so a file in a
    // subdirectory is kept as "pages/scan-p1.png". Directories are passed over, and a name in
    // `keep` that does not exist is not reported: the caller checks for files it expects.
    std::vector<std::string> stray;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = fs::relative(entry.path(), dir_).string();
      if (std::find(keep.begin(), keep.end(), name) == keep.end()) stray.push_back(name);
    }
    return stray;
  }
};

TEST_F(ToolTest, OptionsMapOntoTheLibrary) {
  // No settings library beside the built tool: the defaults.
  const int32_t adjoinDiffLevel = 8, bwLevel = 5;
  // Each case pairs a command line with the library call that it should amount to. The test then
  // compares the bytes of both, so an option that is accepted but has no effect on the call can
  // show up as a different page.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    ConversionRequest request;
  };
  // Request takes the adjoin level before the black-and-white level, the reverse of most command
  // lines here: --bw-level 7 --adjoin-diff-level 4 is Request(..., 4, 7). Cases whose request
  // leaves the levels out give 5 and 8 on the command line. The list also covers both spellings of
  // an option, "--method fixed" and "--method=fixed", and a negative value as a word of its own,
  // "--shift -2".
  const Case kCases[] = {
      {"default_adaptive_colour", {}, Request(CallKind::kColour, 2, 0, adjoinDiffLevel, bwLevel)},
      {"grey_rule", {"--rule", "grey"}, Request(CallKind::kGrey, 2, 0, adjoinDiffLevel, bwLevel)},
      {"global_shift",
       {"--method", "global", "--shift", "-2", "--bw-level", "5", "--adjoin-diff-level", "8"},
       Request(CallKind::kMakeBinaryImage, 0, -2)},
      {"fixed_threshold",
       {"--method=fixed", "--threshold=12", "--bw-level=5", "--adjoin-diff-level=8"},
       Request(CallKind::kMakeBinaryImage, 1, 12)},
      {"both_levels", {"--bw-level", "7", "--adjoin-diff-level", "4"}, Request(CallKind::kColour, 2, 0, 4, 7)},
      {"call_grey",
       {"--call", "GrayToBinary", "--bw-level", "9", "--adjoin-diff-level", "6"},
       Request(CallKind::kGrey, 2, 0, 6, 9)},
      {"call_make_mode_4",
       {"--call", "MakeBinaryImage", "--mode", "4", "--value", "3", "--bw-level", "5", "--adjoin-diff-level", "8"},
       Request(CallKind::kMakeBinaryImage, 4, 3)},
      {"call_make_mode_0",
       {"--call", "MakeBinaryImage", "--mode", "0", "--value", "1"},
       Request(CallKind::kMakeBinaryImage, 0, 1, adjoinDiffLevel, bwLevel)},
  };
  // One page takes the block-adaptive method, one is too small for it.
  for (const DibRecipe& recipe : {GreyPage(150, 130), GreyPage(60, 40)}) {
    const fs::path input = WriteBmp("page.bmp", recipe);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(recipe.width));
      std::vector<std::string> args = c.args;
      // out.bmp is left over from the case before, so from the second case on the tool also has to
      // replace an existing file. The exit status is asserted next, so that an old file is not
      // taken for a new result.
      args.insert(args.end(), {input.string(), "-o", Path("out.bmp").string()});
      const ToolResult result = Run(args);
      ASSERT_EQ(result.exitCode, 0) << result.errors;
      // Not a terminal: no progress line. Some of these levels make degenerate
      // pages, which the tool warns about.
      EXPECT_EQ(result.errors.find('\r'), std::string::npos);
      EXPECT_TRUE(result.errors.empty() || result.errors.find(": warning: ") != std::string::npos)
          << result.errors;
      const std::vector<uint8_t> expected = ExpectedFile(BuildDib(recipe), c.request);
      // ExpectedFile is empty when the library gives no page. Stopping here keeps such a case from
      // being compared, and keeps the begin() + 14 further down within the vector.
      ASSERT_FALSE(expected.empty());
      const std::vector<uint8_t> actual = ReadFile(Path("out.bmp"));
      // An assertion rather than an expectation: the lines below read fixed offsets in `actual`
      // and skip its first 14 bytes, which a short file would not have.
      ASSERT_EQ(actual.size(), expected.size());
      // File header, 40-byte info header and two table entries of four bytes: the pixel data has
      // to start at byte 62, without a gap.
      EXPECT_EQ(Get32(actual, 10), 14u + 40 + 8);
      EXPECT_EQ(Get32(actual, 2), actual.size());
      // The file headers are cut off for the message, so that the difference is given in terms of
      // the DIB block itself.
      EXPECT_TRUE(actual == expected) << FirstDifference(
          std::vector<uint8_t>(expected.begin() + 14, expected.end()),
          std::vector<uint8_t>(actual.begin() + 14, actual.end()));
    }
  }
}

#ifdef TONECUT_SETTINGS_DOUBLE
// Levels not given on the command line come from the settings library beside
// the tool; given ones win.
TEST_F(ToolTest, LevelsComeFromTheSettingsUnlessGiven) {
  // The tool is copied because the settings library has to lie beside it. Putting that library
  // next to the built tool instead would change the levels that OptionsMapOntoTheLibrary takes for
  // defaults.
  const fs::path tool = Path("tonecut");
  fs::copy_file(kTool, tool);
  fs::copy_file(TONECUT_SETTINGS_DOUBLE, Path("Dizive.dll"));
  const DibRecipe recipe = GreyPage(150, 130);
  const fs::path input = WriteBmp("page.bmp", recipe);
  // Passed through the environment of this one run. The values 4 and 7 differ from the defaults 8
  // and 5, so each expected request tells levels from the settings apart from built-in ones.
  const std::vector<std::string> settings = {"TONECUT_DIZIVE_VALUES=Options/AdjoinDiffLevel=4;Options/BWLevel=7"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    ConversionRequest request;
  };
  // Giving one level must not switch off the settings for the other: with --bw-level 9 the adjoin
  // level still comes out as 4, and with --adjoin-diff-level 6 the other still comes out as 7.
  const Case kCases[] = {
      {"both_from_the_settings", {}, Request(CallKind::kColour, 2, 0, 4, 7)},
      {"bw_level_given", {"--bw-level", "9"}, Request(CallKind::kColour, 2, 0, 4, 9)},
      {"adjoin_diff_level_given", {"--adjoin-diff-level", "6"}, Request(CallKind::kColour, 2, 0, 6, 7)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {input.string(), "-o", Path("out.bmp").string()});
    const ToolResult result = RunProgram(tool.string(), args, "/dev/null", "/dev/null", settings);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(ReadFile(Path("out.bmp")) == ExpectedFile(BuildDib(recipe), c.request));
  }
}
#endif

// The same page stored top-down: negative height, rows the other way round.
std::vector<uint8_t> TopDown(const std::vector<uint8_t>& dib, size_t tableEnd) {
  // Offset 8 is biHeight in an info header. It has to be positive here, that is, the input must be
  // bottom-up and must not use a core header, whose height lies elsewhere.
  const int32_t height = int32_t(Get32(dib, 8));
  // The stride is worked out from the size, so nothing but the rows may follow the table. For the
  // 40 x 30 page at 24 bits it is 3600 / 30 = 120 bytes.
  const size_t stride = (dib.size() - tableEnd) / size_t(height);
  std::vector<uint8_t> turned(dib.begin(), dib.begin() + std::ptrdiff_t(tableEnd));
  // Rows are appended from the last stored to the first, which puts the top row of a bottom-up
  // page first.
  for (int32_t y = height - 1; y >= 0; --y) {
    const auto row = dib.begin() + std::ptrdiff_t(tableEnd + stride * size_t(y));
    turned.insert(turned.end(), row, row + std::ptrdiff_t(stride));
  }
  // Negated before the cast: the field then holds the two's complement of the height, which a
  // reader of the signed field sees as a negative number. This comes last because the header was
  // copied from the bottom-up page.
  Put32(turned, 8, uint32_t(-height));
  return turned;
}

TEST_F(ToolTest, CallRunsEachEntryPointWithItsRefusals) {
  const fs::path binary = WriteBmp("binary.bmp", BinaryPage());
  const fs::path colour = WriteBmp("colour.bmp", ColourPage(40, 30));
  const DibRecipe colourPage = ColourPage(40, 30);
  const fs::path topDown = Path("top-down.bmp");
  WriteFile(topDown, MakeBmpFile(TopDown(BuildDib(colourPage), TableEnd(colourPage)), TableEnd(colourPage)));
  const fs::path grey = WriteBmp("grey.bmp", GreyPage(40, 30));
  DibRecipe deepRecipe = ColourPage(40, 30);
  deepRecipe.bitCount = 32;
  const fs::path deep = WriteBmp("deep.bmp", deepRecipe);
  // The grey page under a 12-byte core header: its palette as RGB triples.
  std::vector<uint8_t> core = {'B', 'M', 0, 0, 0, 0,  0, 0,  0, 0, 0, 0, 0,
                               0,   12,  0, 0, 0, 40, 0, 30, 0, 1, 0, 8, 0};
  // So far `core` holds 26 bytes: the file header and a 12-byte header for 40 x 30 pixels at 8
  // bits, with 16-bit width and height. Each table entry is the same byte three times, so 768
  // bytes follow and the pixel offset set below is 794.
  for (int i = 0; i < 256; ++i) core.insert(core.end(), 3, static_cast<uint8_t>(i));
  Put32(core, 10, static_cast<uint32_t>(core.size()));
  const std::vector<uint8_t> greyDib = BuildDib(GreyPage(40, 30));
  // The last 40 * 30 bytes of the grey DIB are its rows. That works without a stride because a
  // width of 40 at 8 bits is already a multiple of four, so the rows have no padding.
  core.insert(core.end(), greyDib.end() - 40 * 30, greyDib.end());
  WriteFile(Path("core.bmp"), core);
  // `message` is what has to follow the input's path and a colon in the error line, which also
  // checks that the right file is named.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path input;
    int exitCode;
    const char* message;  // part of the one error line; empty on success
  };
  // The cases come in pairs: what an entry point refuses when named with --call, the tool without
  // --call converts. Mode 3 is paired by depth instead: MakeBinaryImage refuses it for the grey
  // page with error word 101, yet returns a 1-bit page in the same mode.
  const Case kCases[] = {
      {"colour_refuses_1_bit",
       {"--call", "ColorToBinary"},
       binary,
       1,
       "ColorToBinary returned no page, error word 0"},
      {"grey_refuses_24_bit",
       {"--call", "GrayToBinary"},
       colour,
       1,
       "GrayToBinary returned no page, error word 0"},
      {"make_refuses_mode_3",
       {"--call", "MakeBinaryImage", "--mode", "3"},
       grey,
       1,
       "MakeBinaryImage returned no page, error word 101"},
      // The page as stored, which the entry point refuses; without --call
      // the tool turns it the right way up first.
      {"colour_refuses_top_down",
       {"--call", "ColorToBinary"},
       topDown,
       1,
       "ColorToBinary returned no page, error word 0: top-down bitmaps are not supported"},
      {"top_down_converts_without_call", {}, topDown, 0, ""},
      // As the file stores them, which the tool alone converts.
      {"colour_refuses_32_bit",
       {"--call", "ColorToBinary"},
       deep,
       1,
       "ColorToBinary returned no page, error word 0: 32-bit pages are not supported"},
      {"colour_refuses_core_header",
       {"--call", "ColorToBinary"},
       Path("core.bmp"),
       1,
       "ColorToBinary returned no page, error word 0: bitmap headers shorter than 40 bytes"},
      {"tool_converts_32_bit", {}, deep, 0, ""},
      {"tool_converts_core_header", {}, Path("core.bmp"), 0, ""},
      {"colour_converts_24_bit", {"--call", "ColorToBinary"}, colour, 0, ""},
      {"make_copies_1_bit_even_in_mode_3", {"--call", "MakeBinaryImage", "--mode", "3"}, binary, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without this a file left by an earlier successful case would make a refused one look as if
    // it had written something.
    fs::remove(Path("out.bmp"));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {c.input.string(), "-o", Path("out.bmp").string()});
    const ToolResult result = Run(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
    EXPECT_EQ(fs::exists(Path("out.bmp")), c.exitCode == 0);
    if (c.exitCode != 0) {
      // The whole beginning of the message is checked, path included, and the next line allows
      // exactly one line break: a refusal takes one line and brings no warning with it.
      EXPECT_NE(result.errors.find(c.input.string() + ": " + c.message), std::string::npos) << result.errors;
      EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    }
  }
}

TEST_F(ToolTest, BinaryPagesPassThroughUnchanged) {
  DibRecipe recipe = BinaryPage();
  // A long header moves the pixel data: 14 + 124 + 8 = 146 is the offset expected in the output. A
  // copy that wrote a fresh 40-byte header would fail the comparison below.
  recipe.headerSize = 124;
  recipe.extraBytes = 0;
  const fs::path input = WriteBmp("binary.bmp", recipe);
  for (const char* method : {"adaptive", "global"}) {
    SCOPED_TRACE(method);
    const ToolResult result = Run({"--method", method, input.string(), "-o", Path("out.bmp").string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // The whole page, long header included, with the pixel data right after its table.
    EXPECT_TRUE(ReadFile(Path("out.bmp")) == WithFileHeader(BuildDib(recipe)));
  }
}

TEST_F(ToolTest, ReadsStandardInputAndWritesStandardOutput) {
  const DibRecipe recipe = GreyPage(140, 130);
  const fs::path input = WriteBmp("page.bmp", recipe);
  // Both ends are redirected to files, and "-" stands for each of them. The levels differ from the
  // defaults, so the test also shows that they reach the conversion on this path: 6 and 7 here are
  // 7 and 6 in the request below.
  const ToolResult result = Run({"--bw-level", "6", "--adjoin-diff-level", "7", "-", "-o", "-"}, input.string(),
                                Path("out.bmp").string());
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_TRUE(ReadFile(Path("out.bmp")) == ExpectedFile(BuildDib(recipe), Request(CallKind::kColour, 2, 0, 7, 6)));
}

// A reader that goes away ends the tool as it ends pipeline tools: killed by
// SIGPIPE, with nothing on standard error, whether standard output is named
// "-" or by its path.
TEST_F(ToolTest, ClosedPipeEndsTheToolQuietly) {
  const fs::path input = WriteBmp("page.bmp", GreyPage(140, 130));
  for (const char* output : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(output);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The read end is closed before the spawn, so the child does not inherit a reader either. With
    // one still open somewhere the write could succeed, or wait once the pipe is full.
    close(ends[0]);  // no reader at all: the first write fails
    const std::string errors = Path("errors.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end becomes descriptor 1 of the child. File actions are carried out in the order
    // they were added, before the tool starts.
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = {kTool, input.string(), "-o", output};
    std::vector<char*> argv;
    // argv points into the strings of `words`, which must therefore neither change nor go away
    // before posix_spawn returns. The list has to end in a null pointer.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // No spawn attributes are given, so the child inherits an ignored signal as ignored. If this
    // process ignored SIGPIPE at this point, the tool's write could return an error instead of
    // ending it, and the check for the signal below would fail.
    ASSERT_EQ(posix_spawn(&pid, kTool, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy. This one is closed so that the loop does not leave a descriptor
    // open for each output name.
    close(ends[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFSIGNALED has to hold before WTERMSIG means anything, so this one is an assertion. The
    // exit status in the message tells what happened if the tool ended on its own instead.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_TRUE(ReadFile(errors).empty()) << std::string(ReadFile(errors).begin(), ReadFile(errors).end());
  }
}

// Image data is never sent to a terminal, whatever name standard output is
// given: a usage error, and nothing on the terminal but the reason.
TEST_F(ToolTest, StandardOutputOnATerminalIsRefused) {
  const fs::path input = WriteBmp("page.bmp", GreyPage(140, 130));
  for (const char* output : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(output);
    // A pseudo-terminal stands in for a real one. O_NOCTTY keeps it from becoming the controlling
    // terminal of the test process, and grantpt and unlockpt have to succeed before the other side
    // can be opened by name.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname may return a pointer to static storage that a later call overwrites, so the name is
    // copied into a string at once.
    const std::string terminal = ptsname(master);
    // Held open, so that the terminal does not hang up when the tool ends.
    const int held = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    const std::string errors = Path("errors.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened by the terminal's name in the child. The copies of `held` and
    // `master` that the child inherits are closed there, so that it is left with the terminal on
    // descriptor 1 alone.
    posix_spawn_file_actions_addopen(&actions, 1, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addclose(&actions, held);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclose(&actions, master);
    std::vector<std::string> words = {kTool, input.string(), "-o", output};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, kTool, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 2 is the one for usage errors, although this refusal depends on what standard output
    // is and not on the words of the command line.
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::vector<uint8_t> said = ReadFile(errors);
    EXPECT_NE(std::string(said.begin(), said.end()).find("refusing to write image data to a terminal"),
              std::string::npos);
    // The terminal's side got nothing: the page would have started with "BM".
    pollfd ready = {master, POLLIN, 0};
    // The tool has ended by now, so a poll without waiting is enough: what it wrote would already
    // be there. `held` must still be open, because a terminal that was hung up would also make
    // poll return 1.
    EXPECT_EQ(poll(&ready, 1, 0), 0);
    close(held);
    close(master);
  }
}

// Without -j the tool takes as many threads as the processors it may run on
// (its affinity, which the child inherits from this thread), not the
// machine's.
TEST_F(ToolTest, ThreadsFollowTheProcessorsTheToolMayRunOn) {
  // The affinity of the calling thread, kept so that it can be put back after each run.
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> allowed;
  // At most three processors are collected, by number, from those this thread may use. On a
  // machine that grants one, the loop below runs once.
  for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 3; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) allowed.push_back(cpu);
  }
  std::vector<std::string> args = {"-v"};
  // Four files, one more than the largest number of processors tried, so that the number of files
  // cannot be what limits the threads reported.
  for (int i = 0; i < 4; ++i)
    args.push_back(WriteBmp("p" + std::to_string(i) + ".bmp", GreyPage(40, 30)).string());
  args.insert(args.end(), {"-d", Path("out").string()});
  for (size_t count = 1; count <= allowed.size(); ++count) {
    SCOPED_TRACE(count);
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &fewer);
    // The mask is narrowed on this thread just before the run, because the child takes it over
    // when it is started.
    ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
    const ToolResult result = Run(args);
    // Put back before any of the checks, so that a failing one cannot leave this thread, and the
    // tests after it, on fewer processors.
    sched_setaffinity(0, sizeof mine, &mine);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_NE(result.errors.find("4 files in "), std::string::npos) << result.errors;
    // The count is read from the closing line that -v prints: with two processors allowed it has
    // to say "2 at a time". The line break in the pattern makes sure that nothing follows.
    EXPECT_NE(result.errors.find(" s, " + std::to_string(count) + " at a time\n"), std::string::npos)
        << result.errors;
  }
}

TEST_F(ToolTest, BatchWritesTheGoodPagesAndNamesTheBadOne) {
  WriteBmp("a.bmp", GreyPage(50, 20));
  WriteBmp("b.page.BMP", ColourPage(30, 30));
  WriteBmp("c.bmp", BinaryPage());
  // Five bytes: the right first letters, but less than a file header. It is recognised by its
  // beginning and then refused, which must not stop the pages after it.
  WriteFile(Path("bad.bmp"), {'B', 'M', 1, 2, 3});
  DibRecipe deep = ColourPage(8, 8);
  deep.bitCount = 2;  // no reader makes such a page
  WriteBmp("deep.bmp", deep);
  const ToolResult result =
      Run({"-j", "3", Path("a.bmp").string(), Path("bad.bmp").string(), Path("b.page.BMP").string(),
           Path("deep.bmp").string(), Path("c.bmp").string(), "-d", Path("out").string()});
  EXPECT_EQ(result.exitCode, 1);
  // One line for each of the two files that are refused, and nothing for the three good ones, even
  // with three jobs at once.
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 2) << result.errors;
  EXPECT_NE(result.errors.find(Path("bad.bmp").string() + ": "), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(Path("deep.bmp").string() + ": 2-bit pages are not supported"), std::string::npos)
      << result.errors;
  EXPECT_TRUE(fs::exists(Path("out/a.bmp")));
  // Only the last extension is exchanged, and the new one is in lower case: b.page.BMP becomes
  // b.page.bmp.
  EXPECT_TRUE(fs::exists(Path("out/b.page.bmp")));
  EXPECT_TRUE(fs::exists(Path("out/c.bmp")));
  EXPECT_FALSE(fs::exists(Path("out/bad.bmp")));
  EXPECT_FALSE(fs::exists(Path("out/deep.bmp")));
  EXPECT_TRUE(ReadFile(Path("out/c.bmp")) == WithFileHeader(BuildDib(BinaryPage())));
}

TEST_F(ToolTest, ExistingOutputsAreLeftAloneUnlessAPageIsFinished) {
  // A content that no BMP output could have, so that any write to the file shows.
  const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
  const fs::path output = Path("out.bmp");
  DibRecipe deep = ColourPage(8, 8);
  deep.bitCount = 2;
  const fs::path refused = WriteBmp("deep.bmp", deep);
  const fs::path good = WriteBmp("good.bmp", GreyPage(30, 20));

  const fs::path binary = WriteBmp("binary.bmp", BinaryPage());

  // Refused by the tool, and returned as no page by the library.
  WriteFile(output, kept);
  // Two refusals at different stages: the first page is turned down before the library is called,
  // the second by the entry point itself. In both the old output must still have its four bytes
  // afterwards.
  EXPECT_EQ(Run({refused.string(), "-o", output.string()}).exitCode, 1);
  EXPECT_EQ(Run({"--call", "ColorToBinary", binary.string(), "-o", output.string()}).exitCode, 1);
  EXPECT_TRUE(ReadFile(output) == kept);

  // Writing over an input is refused, by whatever path it is named.
  fs::create_hard_link(good, Path("link.bmp"));
  // Three names for the input: its own path, the same path with a "." in the middle, and a hard
  // link. The last cannot be recognised from the path at all, only from the file it leads to.
  for (const fs::path& same : {good, dir_ / "." / "good.bmp", Path("link.bmp")}) {
    SCOPED_TRACE(same.string());
    const ToolResult result = Run({good.string(), "-o", same.string()});
    // Status 3 belongs to outputs that cannot be written, as against 1 for a page that is refused
    // and 2 for a wrong command line.
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.errors.find("is one of the inputs"), std::string::npos) << result.errors;
  }
  // The refusal must come before the file is opened for writing, so the input is compared whole
  // with what was written at the start.
  EXPECT_TRUE(ReadFile(good) == MakeBmpFile(BuildDib(GreyPage(30, 20)), TableEnd(GreyPage(30, 20))));

  // A finished page replaces the old file, and no temporary file is left.
  EXPECT_EQ(Run({good.string(), "-o", output.string()}).exitCode, 0);
  // File header 14, info header with two table entries 48, and 20 rows. Thirty pixels at 1 bit
  // need 30 bits, which fill one four-byte stride: 14 + 48 + 80 = 142.
  EXPECT_EQ(ReadFile(output).size(), 14u + 48 + 4 * 20);
  EXPECT_EQ(StrayFiles({"out.bmp", "deep.bmp", "good.bmp", "link.bmp", "binary.bmp"}), std::vector<std::string>{});
}

// A top-down file is the same page as its bottom-up form: same output bytes.
TEST_F(ToolTest, TopDownBmpConvertsLikeItsBottomUpForm) {
  DibRecipe longHeader = ColourPage(40, 30);
  longHeader.headerSize = 124;
  longHeader.extraBytes = 0;
  for (const DibRecipe& recipe : {GreyPage(150, 130), longHeader, BinaryPage()}) {
    SCOPED_TRACE(std::to_string(recipe.bitCount) + " bits");
    const std::vector<uint8_t> bottomUp = BuildDib(recipe);
    std::vector<uint8_t> topDown = bottomUp;
    const DibHeader header = ReadDibHeader(bottomUp.data());
    // Here the stride comes from the width and depth in the header, not from the size of the block
    // as in TopDown: a width of 150 at 8 bits gives 152.
    const size_t stride = static_cast<size_t>(RowStride(header.biBitCount, header.biWidth));
    const size_t rows = TableEnd(recipe);
    // biHeight lies at offset 8 in the 40-byte and in the 124-byte header alike, so the same line
    // serves every recipe of the loop.
    Put32(topDown, 8, static_cast<uint32_t>(-header.biHeight));
    const auto rowAt = [&](int32_t y) {
      return static_cast<std::ptrdiff_t>(rows + stride * static_cast<size_t>(y));
    };
    for (int32_t y = 0; y < header.biHeight; ++y) {
      // Row y goes to height - 1 - y. The copy has the right size already, and header and table
      // stay as they were; just the rows and the sign of the height differ.
      std::copy_n(bottomUp.begin() + rowAt(y), stride, topDown.begin() + rowAt(header.biHeight - 1 - y));
    }
    WriteFile(Path("up.bmp"), MakeBmpFile(bottomUp, rows));
    // The gap also checks that turning the page starts at bfOffBits: rows counted from the end of
    // the table would pick up the six filler bytes.
    WriteFile(Path("down.bmp"), MakeBmpFile(topDown, rows, /*gap*/ 6));
    ASSERT_EQ(Run({Path("up.bmp").string(), "-o", Path("up-bw.bmp").string()}).exitCode, 0);
    const ToolResult result = Run({Path("down.bmp").string(), "-o", Path("down-bw.bmp").string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // The two outputs are compared with each other and not with the library, since the entry
    // points refuse a top-down page.
    EXPECT_TRUE(ReadFile(Path("down-bw.bmp")) == ReadFile(Path("up-bw.bmp")));
  }

  // RLE data has no top-down form.
  DibRecipe rle;
  rle.width = 4;
  rle.height = 2;
  rle.bitCount = 8;
  rle.compression = kBiRle8;
  rle.palette = GreyPalette(256);
  // A valid stream for 4 x 2 pixels: a run of four with index 0x10, end of line, a run of four
  // with index 0x20, end of bitmap. With the data in order, the sign of the height is what is left
  // to refuse.
  rle.data = {0x04, 0x10, 0x00, 0x00, 0x04, 0x20, 0x00, 0x01};
  std::vector<uint8_t> dib = BuildDib(rle);
  Put32(dib, 8, static_cast<uint32_t>(-2));
  WriteFile(Path("rle.bmp"), MakeBmpFile(dib, TableEnd(rle)));
  const ToolResult result = Run({Path("rle.bmp").string(), "-o", Path("rle-bw.bmp").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errors.find("a top-down bitmap cannot be RLE-compressed"), std::string::npos) << result.errors;
}

TEST_F(ToolTest, PixelDataOffsetsAreFollowedOrRefused) {
  const DibRecipe recipe = GreyPage(33, 17);
  const std::vector<uint8_t> dib = BuildDib(recipe);
  const size_t tableEnd = TableEnd(recipe);
  // One expected page for the whole test: where the rows start in the file must have no influence
  // on the result.
  const std::vector<uint8_t> expected = ExpectedFile(dib, Request(CallKind::kColour));
  struct Case {
    const char* name;
    size_t gap;
    std::optional<uint32_t> offBits;
    const char* refusal;  // part of the error line; null: converts like the packed page
  };
  // The colour table ends at 14 + 1064 = 1078. An offset of 1074 therefore points at its last
  // entry, and 1118 starts 40 bytes into the rows, which take 17 * 36 = 612 bytes, so the last
  // ones are cut short. For that case the check asks just for an error that names the file.
  const Case kCases[] = {
      {"packed", 0, std::nullopt, nullptr},
      {"gap_before_the_pixels", 100, std::nullopt, nullptr},
      {"offset_beyond_the_file", 0, 1u << 20, "points beyond the end of the file"},
      {"offset_inside_the_colour_table", 0, static_cast<uint32_t>(14 + tableEnd - 4),
       "points into the header or colour table"},
      {"offset_leaves_too_few_rows", 0, static_cast<uint32_t>(14 + tableEnd + 40), "page.bmp: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("out.bmp"));
    WriteFile(Path("page.bmp"), MakeBmpFile(dib, tableEnd, c.gap, c.offBits));
    const ToolResult result = Run({"--bw-level", "5", "--adjoin-diff-level", "8", Path("page.bmp").string(), "-o",
                                   Path("out.bmp").string()});
    if (c.refusal != nullptr) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.errors.find(c.refusal), std::string::npos) << result.errors;
      EXPECT_FALSE(fs::exists(Path("out.bmp")));
    } else {
      ASSERT_EQ(result.exitCode, 0) << result.errors;
      EXPECT_TRUE(ReadFile(Path("out.bmp")) == expected);
    }
  }
}

TEST_F(ToolTest, LongHeadersAndRleConvertLikeTheLibrary) {
  // 128 rows is the least height at which a page still gets the block-adaptive method, so the long
  // header is tried on that path.
  DibRecipe longHeader = GreyPage(130, 128);
  longHeader.headerSize = 124;

  // 16 x 4, RLE8: per row a run of 6 dark, 10 bright pixels, end of line;
  // end of bitmap at the close.
  DibRecipe rle;
  rle.width = 16;
  rle.height = 4;
  rle.bitCount = 8;
  rle.compression = kBiRle8;
  rle.palette = GreyPalette(256);
  std::vector<uint8_t> stream;
  // Six bytes a row: 06 20 is a run of six pixels with index 0x20, 0A F0 a run of ten with index
  // 0xF0, 00 00 ends the line. Four rows and the closing 00 01 make 26 bytes.
  for (int y = 0; y < 4; ++y) stream.insert(stream.end(), {0x06, 0x20, 0x0A, 0xF0, 0x00, 0x00});
  stream.insert(stream.end(), {0x00, 0x01});
  rle.data = stream;

  // The same stream with a biSizeImage larger than the file holds (the
  // block holds what there is), or with none at all (the rest of the file).
  DibRecipe rleLying = rle;
  // 5000 is far more than the 26 bytes of the stream. The size in the header must not be trusted
  // for reading, nor make the page fail.
  rleLying.sizeImage = 5000;
  DibRecipe rleTruncated = rleLying;
  // Cuts off the end mark and the whole last row, 2 + 6 bytes, and leaves 18 bytes with three
  // complete rows. It keeps the size of 5000, so the stream ends early and the header is wrong as
  // well.
  rleTruncated.data = std::vector<uint8_t>(stream.begin(), stream.end() - 8);
  DibRecipe rleUnsized = rle;
  rleUnsized.sizeImage = 0;

  // 16 and 32 bits become the same pixels in 24: 32 bits with the top byte
  // unused, 16 bits in 5-5-5 with values that 5 bits hold exactly.
  const DibRecipe colour = ColourPage(140, 130);
  DibRecipe deep32 = colour;
  deep32.bitCount = 32;
  // The top byte is set to something other than zero so that a reader which let it into the colour
  // would give a different page. The lambda refers to `colour`, which has to outlive every use of
  // deep32.
  deep32.pixel = [&](int32_t x, int32_t y) { return colour.pixel(x, y) | 0x5A000000u; };
  DibRecipe deep16 = colour;
  deep16.bitCount = 16;
  const auto dark = [](int32_t x, int32_t y) { return (x * 7 + y * 13) % 5 == 0; };
  deep16.pixel = [&](int32_t x, int32_t y) -> uint32_t {
    return dark(x, y) ? 4 << 10 | 4 << 5 | 8 : 28 << 10 | 26 << 5 | 24;
  };
  DibRecipe deep16As24 = colour;
  // The 8-bit values that the 5-bit ones stand for, as value * 255 / 31 rounded: 4 gives 0x21, 8
  // gives 0x42, 28 gives 0xE6, 26 gives 0xD6 and 24 gives 0xC5. Repeating the top bits instead
  // would give 0xE7 for 28.
  deep16As24.pixel = [&](int32_t x, int32_t y) -> uint32_t { return dark(x, y) ? 0x212142u : 0xE6D6C5u; };

  // `convertsLike` is the page handed to the library for comparison. It is another recipe where
  // the tool has to change the page first, as with 16 and 32 bits, and the same one where the
  // library reads the format itself.
  struct Case {
    const char* name;
    const DibRecipe* recipe;
    const DibRecipe* convertsLike;
  };
  const Case kCases[] = {
      {"124_byte_header", &longHeader, &longHeader},
      {"32_bits", &deep32, &colour},
      {"16_bits", &deep16, &deep16As24},
      {"rle8", &rle, &rle},
      {"rle8_size_beyond_the_file", &rleLying, &rleLying},
      {"rle8_truncated", &rleTruncated, &rleTruncated},
      {"rle8_without_size", &rleUnsized, &rle},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path input = WriteBmp("page.bmp", *c.recipe);
    const ToolResult result =
        Run({"--bw-level", "5", "--adjoin-diff-level", "8", input.string(), "-o", Path("out.bmp").string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(ReadFile(Path("out.bmp")) == ExpectedFile(BuildDib(*c.convertsLike), Request(CallKind::kColour)));
  }
}

TEST_F(ToolTest, InfoTellsWhatWouldBeDone) {
  WriteBmp("large.bmp", GreyPage(200, 130));
  // One pixel too narrow for the block-adaptive method, but more than high enough: a single short
  // side is enough for the global one.
  WriteBmp("small.bmp", GreyPage(127, 300));
  WriteBmp("binary.bmp", BinaryPage());
  DibRecipe deep = ColourPage(8, 8);
  deep.bitCount = 2;
  WriteBmp("deep.bmp", deep);
  const std::string listing = Path("info.txt").string();
  const ToolResult result = Run({"--info", Path("large.bmp").string(), Path("small.bmp").string(),
                                 Path("binary.bmp").string(), Path("deep.bmp").string()},
                                "/dev/null", listing);
  // --info reports a page that would be refused as part of the listing and still ends with status
  // 1, so that a script can tell without reading the text.
  EXPECT_EQ(result.exitCode, 1);
  const std::vector<uint8_t> bytes = ReadFile(listing);
  const std::string text(bytes.begin(), bytes.end());
  // The expected texts begin with the bare file name, so they match whatever directory comes
  // before it. The block count is in whole blocks of 64: 200 / 64 gives 3 and 130 / 64 gives 2.
  for (const std::string expected :
       {"large.bmp: 200 x 130, 8 bits, uncompressed, 40-byte header, 300 x 300 dpi; adaptive: 3 x 2 blocks "
        "of 64 x 64",
        "small.bmp: 127 x 300, 8 bits, uncompressed, 40-byte header, 300 x 300 dpi; global: page smaller "
        "than 128 x 128",
        "binary.bmp: 20 x 6, 1 bit, uncompressed, 40-byte header, resolution not set (a PDF takes 300 dpi); "
        "copy: already 1-bit",
        "deep.bmp: 8 x 8, 2 bits, uncompressed, 40-byte header, resolution not set (a PDF takes 300 dpi); "
        "refused: 2-bit pages"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
  }
  // --info must not create anything: apart from the inputs and the listing that this test
  // redirected, the directory has to be empty.
  EXPECT_EQ(StrayFiles({"large.bmp", "small.bmp", "binary.bmp", "deep.bmp", "info.txt"}),
            std::vector<std::string>{});
}

// A page that the library refuses is described by the library's own reason,
// by --info and by a conversion alike: here a 1,592-byte RLE8 file whose
// block width does not fit its 16-bit field, and an RLE8 file whose header
// claims 39 bytes.
TEST_F(ToolTest, RefusalsGiveTheLibrarysReason) {
  // A run-length stream may stop at its end mark without covering the page, so a width of
  // 2,100,000 costs no pixel data in the file.
  DibRecipe wide;
  wide.width = 2100000;
  wide.height = 128;
  wide.compression = 1;
  wide.palette = GreyPalette(256);
  wide.data = std::vector<uint8_t>{0x00, 0x01};  // end of bitmap
  DibRecipe page = wide;
  page.width = 16;
  // A run of sixteen pixels with index 0x80, then the end of the bitmap: one row is given out of
  // 128.
  page.data = std::vector<uint8_t>{0x10, 0x80, 0x00, 0x01};
  std::vector<uint8_t> shortHeader = BuildDib(page);
  // Changes the low byte of biSize from 40 to 39 and nothing else. The table and pixel data stay
  // where a 40-byte header puts them, so the length claimed is the one thing wrong.
  shortHeader[0] = 39;
  WriteFile(Path("short.bmp"), MakeBmpFile(shortHeader, TableEnd(page)));
  // The wide file is written while this table is being built, the short one a line before it. Each
  // reason is looked for twice below, in the listing behind "refused: " and in the error of a real
  // conversion.
  const std::pair<fs::path, std::string> kCases[] = {
      {WriteBmp("wide.bmp", wide), "a block width of 32,816 pixels does not fit the 16-bit block-width field"},
      {Path("short.bmp"),
       "bitmap headers shorter than 40 bytes (such as the 12-byte core header) are not supported"},
  };
  for (const auto& [input, reason] : kCases) {
    SCOPED_TRACE(input.filename().string());
    const std::string listing = Path("info.txt").string();
    EXPECT_EQ(Run({"--info", input.string()}, "/dev/null", listing).exitCode, 1);
    const std::vector<uint8_t> bytes = ReadFile(listing);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("refused: " + reason), std::string::npos) << text;

    const ToolResult converted = Run({input.string(), "-o", Path("out.bmp").string()});
    EXPECT_EQ(converted.exitCode, 1);
    EXPECT_NE(converted.errors.find(reason), std::string::npos) << converted.errors;
    EXPECT_FALSE(fs::exists(Path("out.bmp")));
  }
}

TEST_F(ToolTest, UsageErrorsDoNothing) {
  const fs::path input = WriteBmp("page.bmp", GreyPage(20, 20));
  const std::string out = Path("out.bmp").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of the one error line; "" for any
  };
  // An empty message stands where just the status and the program's name matter. The line break
  // after "--frobnicate" makes sure that no suggestion follows when nothing is close. The other
  // misspellings each get one: a wrong letter, a shortened word and a missing letter.
  const Case kCases[] = {
      {{"--method", "fixed", "--threshold", "16", input.string(), "-o", out}, ""},
      {{"--method", "fixed", input.string(), "-o", out}, ""},
      {{"--method", "global", "--rule", "grey", input.string(), "-o", out}, ""},
      {{"--call", "MakeBinaryImage", "--method", "global", input.string(), "-o", out}, ""},
      {{"--mode", "1", input.string(), "-o", out}, ""},
      {{input.string(), input.string(), "-o", out},
       "several inputs go into one output only as tiff, pdf or pbm, not bmp; use -d OUTDIR"},
      {{input.string(), input.string(), "-o", "-"},
       "several inputs go into one output only as tiff, pdf or pbm (give -f)"},
      {{input.string()}, ""},
      {{"--frobnicate", input.string(), "-o", out}, "unknown option '--frobnicate'\n"},
      {{"--dpl", "300", input.string(), "-o", out}, "unknown option '--dpl'; did you mean '--dpi'?"},
      {{"--verb", input.string(), "-o", out}, "unknown option '--verb'; did you mean '--verbose'?"},
      {{"--thresold", "9", input.string(), "-o", out}, "unknown option '--thresold'; did you mean '--threshold'?"},
      {{"-", "-d", Path("dir").string()}, ""},
      {{"-f", "gif", input.string(), "-o", out}, "-f is one of bmp, tiff, png, pbm, pdf, not 'gif'"},
      {{input.string(), "-o", Path("out.jpg").string()},
       "cannot tell the format of '" + Path("out.jpg").string() +
           "' from its name: end it in .bmp, .tif, .tiff, " +
           ".png, .pbm or .pdf, or give -f bmp, tiff, png, pbm, pdf"},
      {{input.string(), "-o", Path("out").string()}, "cannot tell the format of"},
      {{"-q", "-v", input.string(), "-o", out}, "-q (no messages but errors) and -v"},
      {{"--dpi", "0", input.string(), "-o", out}, "--dpi takes N or X,Y dots per inch"},
      {{"--dpi", "300,", input.string(), "-o", out}, "--dpi takes N or X,Y"},
      {{"--dpi", "3e2", input.string(), "-o", out}, "--dpi takes N or X,Y"},
      {{"--info", "-f", "png", input.string()}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.front() + " " + c.message);
    const ToolResult result = Run(c.args);
    EXPECT_EQ(result.exitCode, 2);
    // The program's name comes directly before the message, so the text has to be the start of the
    // error and cannot turn up later in a longer one.
    EXPECT_NE(result.errors.find("tonecut: " + c.message), std::string::npos) << result.errors;
  }
  // Checked once after all cases: none may have written the output, nor created the directory
  // named with -d before finding the error.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(Path("out")));
  EXPECT_FALSE(fs::exists(Path("dir")));
}


#ifdef TONECUT_TOOL_FORMAT_TESTS
// The ink of a 1-bit DIB as ConvertPage returns it, top-down: a pixel is ink
// when its table entry is dark.
BilevelImage InkOf(const std::vector<uint8_t>& dib) {
  const DibHeader header = ReadDibHeader(dib.data());
  const uint8_t* table = dib.data() + header.biSize;
  // Table entries are blue, green, red and a spare byte, so the second starts at 4. An entry
  // counts as dark when its three values add up to less than 384, an average below 128. Working
  // from the table makes the result independent of whether 0 or 1 is black.
  const bool inkBit[2] = {table[0] + table[1] + table[2] < 3 * 128, table[4] + table[5] + table[6] < 3 * 128};
  const uint32_t height = static_cast<uint32_t>(header.biHeight < 0 ? -header.biHeight : header.biHeight);
  BilevelImage image;
  image.width = static_cast<uint32_t>(header.biWidth);
  image.height = height;
  const size_t stride = static_cast<size_t>(RowStride(1, header.biWidth));
  const uint8_t* rows = table + ColorTableSize(header);
  for (uint32_t y = 0; y < height; ++y) {
    // Row y is counted from the top. A bottom-up page stores its last row first, so row 0 is found
    // at height - 1; with a negative height the stored order is already the right one.
    const uint8_t* row = rows + stride * (header.biHeight < 0 ? y : height - 1 - y);
    // The leftmost pixel is the highest bit of its byte: x = 0 shifts by 7 and x = 7 by 0. The ink
    // goes in pixel by pixel without row padding, so it can be compared with images read from any
    // format.
    for (uint32_t x = 0; x < image.width; ++x) image.ink.push_back(inkBit[(row[x / 8] >> (7 - x % 8)) & 1]);
  }
  return image;
}

// One page as the tool should write it: what ConvertPage (or, for a 1-bit
// page, the copy) gives for the page's BMP form.
struct ExpectedPage {
  std::vector<uint8_t> bmpFile;  // the whole BMP output
  BilevelImage ink;
  // Zero means that the page has no resolution. ExpectOutput then wants the output to have none
  // either, except in a PDF, which is drawn at 300 dpi.
  int32_t pelsPerMeter = 0;
};

// Works from the sample's reference DIB, not from the container the tool reads, so the same
// expectation serves a TIFF, a PNG or a PNM of one page.
ExpectedPage Expect(const SamplePage& page, int32_t pelsPerMeter) {
  const std::vector<uint8_t> dib = ReferenceDib(page, pelsPerMeter, pelsPerMeter);
  ExpectedPage expected;
  expected.pelsPerMeter = pelsPerMeter;
  if (page.kind == SamplePage::kBilevel) {
    expected.bmpFile = WithFileHeader(dib);
    expected.ink = InkOf(dib);
  } else {
    expected.bmpFile = ExpectedFile(dib, Request(CallKind::kColour));
    // Skips the file header to get back to the DIB. The page must be one that the library
    // converts, because ExpectedFile is otherwise empty and has no byte 14.
    expected.ink = InkOf(std::vector<uint8_t>(expected.bmpFile.begin() + 14, expected.bmpFile.end()));
  }
  return expected;
}

std::vector<uint8_t> BmpFileOf(const SamplePage& page, int32_t pelsPerMeter) {
  const std::vector<uint8_t> dib = ReferenceDib(page, pelsPerMeter, pelsPerMeter);
  // The rows follow the header and its table directly, so the sum of the two is where MakeBmpFile
  // has to split the block.
  return MakeBmpFile(dib, kDibHeaderSize + ColorTableSize(ReadDibHeader(dib.data())));
}

TiffOptions TiffAt(uint16_t compression, float dotsPerInch, int bits = 8) {
  TiffOptions options;
  options.compression = compression;
  options.bits = bits;
  // A value of 0 writes a TIFF without a resolution, which differs from a TIFF that says 0 dpi.
  options.resolution = dotsPerInch > 0;
  options.xResolution = options.yResolution = dotsPerInch;
  return options;
}

PngOptions PngAt(uint32_t pelsPerMeter) {
  PngOptions options;
  options.physical = pelsPerMeter > 0;
  options.xPerUnit = options.yPerUnit = pelsPerMeter;
  return options;
}

// Reads `file` back as `format` with libtiff, libpng or a PBM parser and
// checks every page against `expected`: 1 bit, Group 4, min-is-white, black
// as ink, and the resolution wherever the format holds one.
void ExpectOutput(const std::string& format, const std::vector<uint8_t>& file,
                  const std::vector<ExpectedPage>& expected) {
  // The assertions in this function leave the function alone and not the test that called it, so a
  // caller's loop goes on to its next format after a failure.
  std::string error;
  if (format == "tif") {
    std::vector<TiffFacts> pages;
    ASSERT_TRUE(ReadTiffFacts(file, &pages, &error)) << error;
    ASSERT_EQ(pages.size(), expected.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const TiffFacts& page = pages[i];
      EXPECT_EQ(page.bitsPerSample, 1);
      EXPECT_EQ(page.samplesPerPixel, 1);
      EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
      EXPECT_EQ(page.photometric, PHOTOMETRIC_MINISWHITE);
      EXPECT_EQ(page.hasResolution, expected[i].pelsPerMeter != 0);
      if (expected[i].pelsPerMeter != 0) {
        EXPECT_EQ(page.resolutionUnit, RESUNIT_INCH);
        // TIFF holds dots per inch, so pixels per metre are converted and rounded: 11811 * 0.0254
        // is 299.9994 and has to be written as 300, and 5906 becomes 150.
        EXPECT_FLOAT_EQ(page.xResolution, static_cast<float>(std::lround(expected[i].pelsPerMeter * 0.0254)));
        EXPECT_FLOAT_EQ(page.yResolution, page.xResolution);
      }
      if (pages.size() > 1) {
        // The page number counts from 0 and the page count is the total. They are checked only for
        // a file of several pages.
        EXPECT_EQ(page.pageNumber, i);
        EXPECT_EQ(page.pageCount, pages.size());
      }
      EXPECT_EQ(ImageDifference(expected[i].ink, page.image), "");
    }
    return;
  }
  if (format == "pdf") {
    // Each page drawn at its resolution (300 dpi without one) by pdftoppm.
    if (std::string(TONECUT_PDFTOPPM).empty()) {
      // Without pdftoppm nothing about the PDF is checked here and the test still passes; the line
      // printed is the one sign of it.
      std::cout << "pdftoppm is not installed: PDF pages not read back\n";
      return;
    }
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("PDF page " + std::to_string(i + 1));
      // Drawing a page at its own resolution gives one output pixel for each pixel of the page,
      // which is why the images can be compared exactly.
      const long dpi = expected[i].pelsPerMeter != 0 ? std::lround(expected[i].pelsPerMeter * 0.0254) : 300;
      const std::string n = std::to_string(i + 1);
      int status = 0;
      // The same page number is given as first and last, so each run draws a single page and
      // returns it as one PBM image: "-mono -r 200 -f 2 -l 2" for a second page at 200 dpi.
      const std::string out = RunOnFile(TONECUT_PDFTOPPM, file, ".pdf", &status,
                                        "-mono -r " + std::to_string(dpi) + " -f " + n + " -l " + n);
      ASSERT_EQ(status, 0) << out;
      BilevelImage image;
      ASSERT_TRUE(ReadPbm(std::vector<uint8_t>(out.begin(), out.end()), &image));
      EXPECT_EQ(ImageDifference(expected[i].ink, image), "");
    }
    return;
  }
  if (format == "pbm") {
    // One image after another.
    std::vector<uint8_t> rest = file;
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("PBM image " + std::to_string(i + 1));
      BilevelImage image;
      size_t used = 0;
      ASSERT_TRUE(ReadPbm(rest, &image, &used));
      EXPECT_EQ(ImageDifference(expected[i].ink, image), "");
      // ReadPbm tells how many bytes its image took. Dropping them puts the next image at the
      // front, and after the last one nothing may be left over.
      rest.erase(rest.begin(), rest.begin() + std::ptrdiff_t(used));
    }
    EXPECT_TRUE(rest.empty());
    return;
  }
  // PNG and BMP hold one page. For input of several pages the caller passes each of the numbered
  // files with its own expected page.
  ASSERT_EQ(expected.size(), 1u);
  if (format == "png") {
    PngFacts facts;
    ASSERT_TRUE(ReadPngFacts(file, &facts, &error)) << error;
    EXPECT_EQ(facts.bitDepth, 1);
    EXPECT_EQ(facts.colourType, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(facts.hasPhysical, expected[0].pelsPerMeter != 0);
    if (facts.hasPhysical) {
      EXPECT_EQ(facts.unit, PNG_RESOLUTION_METER);
      // PNG counts pixels per metre, as BMP does, so the number must come through unchanged and
      // without a detour over dots per inch.
      EXPECT_EQ(facts.xPerUnit, static_cast<uint32_t>(expected[0].pelsPerMeter));
      EXPECT_EQ(facts.yPerUnit, facts.xPerUnit);
    }
    EXPECT_EQ(ImageDifference(expected[0].ink, facts.image), "");
  } else {
    // Any format name not handled above ends up here and is compared as BMP, byte for byte with
    // the library's page behind its file header.
    EXPECT_TRUE(file == expected[0].bmpFile) << FirstDifference(expected[0].bmpFile, file);
  }
}

class ToolFormatsTest : public ToolTest {
 protected:
  fs::path WriteInput(const std::string& name, const std::vector<uint8_t>& bytes) {
    // An empty vector means that the sample could not be made. Saying so here keeps the blame off
    // the tool, which would otherwise refuse an empty file later on.
    EXPECT_FALSE(bytes.empty()) << "the test could not write " << name;
    WriteFile(Path(name), bytes);
    return Path(name);
  }
  ToolResult Convert(std::vector<std::string> args, const std::string& output = "/dev/null") {
    // Expect asks the library with the request's default levels, so the tool is given 5 and 8
    // outright. They go in front, ahead of the options and inputs of the test.
    args.insert(args.begin(), {"--bw-level", "5", "--adjoin-diff-level", "8"});
    return Run(args, "/dev/null", output);
  }
};

// A grey scan and a colour page, each in every container the tool reads,
// written in every format: the same pixels give the same bits, black as ink,
// with the resolution of the input.
TEST_F(ToolFormatsTest, EveryContainerGivesTheSamePageInEveryFormat) {
  // Large enough for the block-adaptive method.
  const SamplePage grey = test::GreyRamp(150, 140), colour = test::ColourField(140, 130);
  // 300 / 0.0254 is 11811.02, which the format stores as a whole number.
  constexpr int32_t k300Dpi = 11811;
#ifdef TONECUT_JPEG_SAMPLES
  JpegOptions jfif300;
  jfif300.densityUnit = 1;
  jfif300.xDensity = jfif300.yDensity = 300;
  SamplePage greyJpeg, colourJpeg;
  // JPEG does not return the pixels that went in, so the expected page starts from what the same
  // file decodes to.
  ASSERT_TRUE(ReadJpeg(WriteJpeg(grey, jfif300), &greyJpeg));
  ASSERT_TRUE(ReadJpeg(WriteJpeg(colour, {}), &colourJpeg));
#endif
  struct Input {
    const char* name;
    std::vector<uint8_t> file;
    // The pixels to expect, which for JPEG are the decoded ones and not the sample that was
    // written. The pointers lead to the pages above, which must live as long as this table.
    const SamplePage* page;
    int32_t pelsPerMeter;
  };
  const Input kInputs[] = {
      {"grey.bmp", BmpFileOf(grey, k300Dpi), &grey, k300Dpi},
      {"grey_scan.tif", WriteTiff({{grey, TiffAt(COMPRESSION_LZW, 300)}}), &grey, k300Dpi},
      {"grey.png", WritePng(grey, PngAt(k300Dpi)), &grey, k300Dpi},
      {"grey.pgm", WritePnm(grey, false), &grey, 0},
      {"colour.bmp", BmpFileOf(colour, k300Dpi), &colour, k300Dpi},
      {"colour.png", WritePng(colour, PngAt(k300Dpi)), &colour, k300Dpi},
      {"colour.tif", WriteTiff({{colour, TiffAt(COMPRESSION_ADOBE_DEFLATE, 0)}}), &colour, 0},
      {"colour.ppm", WritePnm(colour, false), &colour, 0},
#ifdef TONECUT_JPEG_SAMPLES
      // Read back by libjpeg itself for the pixels to expect.
      {"grey.jpg", WriteJpeg(grey, jfif300), &greyJpeg, k300Dpi},
      {"colour.jpg", WriteJpeg(colour, {}), &colourJpeg, 0},
#endif
  };
  for (const Input& input : kInputs) {
    const fs::path path = WriteInput(input.name, input.file);
    // Worked out once for each input: the five formats must all carry the same ink and differ just
    // in how they store it.
    const ExpectedPage expected = Expect(*input.page, input.pelsPerMeter);
    for (const std::string format : {"tif", "png", "pbm", "bmp", "pdf"}) {
      SCOPED_TRACE(std::string(input.name) + " -> " + format);
      const fs::path output = Path("out." + format);
      const ToolResult result = Convert({path.string(), "-o", output.string()});
      ASSERT_EQ(result.exitCode, 0) << result.errors;
      ExpectOutput(format, ReadFile(output), {expected});
      fs::remove(output);
    }
  }
}

// --dpi gives every output its resolution, whatever the input says; a PNM
// input, which has none, gets one this way.
TEST_F(ToolFormatsTest, DpiSetsTheOutputResolution) {
  const SamplePage grey = test::GreyRamp(150, 140);
  const fs::path bmp = WriteInput("scan.bmp", BmpFileOf(grey, 11811));
  const fs::path pgm = WriteInput("scan.pgm", WritePnm(grey, false));
  for (const fs::path& input : {bmp, pgm}) {
    SCOPED_TRACE(input.filename().string());
    for (const std::string format : {"tif", "png", "pdf"}) {
      SCOPED_TRACE(format);
      const fs::path output = Path("out." + format);
      const ToolResult result = Convert({"--dpi", "200", input.string(), "-o", output.string()});
      ASSERT_EQ(result.exitCode, 0) << result.errors;
      // 7874 is 200 / 0.0254 rounded. The BMP says 300 dpi and the PGM nothing, yet both have to
      // give this value.
      ExpectOutput(format, ReadFile(output), {Expect(grey, 7874)});
    }
  }
  // Across and down apart.
  ASSERT_EQ(Convert({"--dpi", "200,100", pgm.string(), "-o", Path("out.png").string()}).exitCode, 0);
  PngFacts facts;
  std::string error;
  ASSERT_TRUE(ReadPngFacts(ReadFile(Path("out.png")), &facts, &error)) << error;
  EXPECT_EQ(facts.xPerUnit, 7874u);
  // 100 / 0.0254 is 3937.008. Two different numbers show that the first goes to the width and the
  // second to the height.
  EXPECT_EQ(facts.yPerUnit, 3937u);
  // Without it the input's resolution stays.
  ASSERT_EQ(Convert({bmp.string(), "-o", Path("out.tif").string()}).exitCode, 0);
  ExpectOutput("tif", ReadFile(Path("out.tif")), {Expect(grey, 11811)});
  // --info tells the resolution the output would have.
  ASSERT_EQ(Run({"--info", "--dpi", "200,100", pgm.string()}, "/dev/null", Path("info.txt").string()).exitCode, 0);
  const std::vector<uint8_t> info = ReadFile(Path("info.txt"));
  EXPECT_NE(std::string(info.begin(), info.end()).find("200 x 100 dpi"), std::string::npos)
      << std::string(info.begin(), info.end());
}

// A page whose resolution no scan has (a phone camera's 72 dpi) or that has
// none comes out at the wrong size in a PDF or TIFF: the tool says which
// resolution it used, unless --dpi gave one.
TEST_F(ToolFormatsTest, DoubtfulResolutionsAreToldForPdfAndTiff) {
  const SamplePage grey = test::GreyRamp(150, 140);
  const fs::path phone = WriteInput("phone.bmp", BmpFileOf(grey, 2835));  // 72 dpi
  const fs::path fine = WriteInput("fine.bmp", BmpFileOf(grey, 118110));  // 3,000 dpi
  const fs::path scan = WriteInput("scan.bmp", BmpFileOf(grey, 11811));   // 300 dpi
  const fs::path bare = WriteInput("bare.pgm", WritePnm(grey, false));    // PNM has none
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* told;  // the warning after the input's name; empty for none
  };
  // The sizes in the messages are pixels over dpi: at 72 dpi 150 x 140 pixels are 2.08 x 1.94
  // inches, at 300 dpi 0.50 x 0.47, and at 3,000 dpi both sides round to 0.05. A PNG gets no
  // warning, and neither does a run with -q or with --dpi, even when --dpi gives the same 72.
  const Case kCases[] = {
      {"phone_into_pdf",
       {phone.string(), "-o", Path("out.pdf").string()},
       "warning: 72 x 72 dpi, which no scan has: the PDF page is 2.08 x 1.94 in; give the resolution with --dpi"},
      {"none_into_pdf",
       {bare.string(), "-o", Path("out.pdf").string()},
       "warning: no resolution: the PDF page takes 300 dpi (0.50 x 0.47 in); give the resolution with --dpi"},
      {"none_into_tiff",
       {bare.string(), "-o", Path("out.tif").string()},
       "warning: no resolution: the TIFF page is written without one; give the resolution with --dpi"},
      {"too_fine_into_tiff",
       {fine.string(), "-o", Path("out.tif").string()},
       "warning: 3000 x 3000 dpi, which no scan has: the TIFF page says 0.05 x 0.05 in"},
      {"scan_into_pdf", {scan.string(), "-o", Path("out.pdf").string()}, ""},
      {"dpi_given", {"--dpi", "72", phone.string(), "-o", Path("out.pdf").string()}, ""},
      {"none_into_png", {bare.string(), "-o", Path("out.png").string()}, ""},
      {"quiet", {"-q", bare.string(), "-o", Path("out.pdf").string()}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ToolResult result = Convert(c.args);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // The ramp comes out more than half black: that warning is not the one here.
    const bool told = result.errors.find("dpi") != std::string::npos;
    // An empty `told` means that the word "dpi" may not occur anywhere in the messages. Otherwise
    // the text itself is checked below, right behind the input's name and a colon.
    EXPECT_EQ(told, *c.told != '\0') << result.errors;
    if (told) {
      EXPECT_NE(result.errors.find(std::string(": ") + c.told), std::string::npos) << result.errors;
    }
  }
  // -v names the resolution assumed beside the page's conversion.
  const ToolResult verbose = Convert({"-v", bare.string(), "-o", Path("out.pdf").string()});
  EXPECT_NE(verbose.errors.find("bare.pgm -> " + Path("out.pdf").string() + ": "), std::string::npos)
      << verbose.errors;
  EXPECT_NE(verbose.errors.find("; no resolution: the PDF page takes 300 dpi (0.50 x 0.47 in)\n"),
            std::string::npos)
      << verbose.errors;
}

TEST_F(ToolTest, VersionNamesTheFormatLibraries) {
  const std::string listing = Path("version.txt").string();
  ASSERT_EQ(Run({"--version"}, "/dev/null", listing).exitCode, 0);
  const std::vector<uint8_t> bytes = ReadFile(listing);
  const std::string text(bytes.begin(), bytes.end());
  // rfind with position 0 asks whether the text starts with the pattern; it does not search
  // further.
  EXPECT_EQ(text.rfind("tonecut ", 0), 0u) << text;
#ifdef TONECUT_HAVE_TIFF
  EXPECT_NE(text.find("libtiff 4."), std::string::npos) << text;
#endif
#ifdef TONECUT_HAVE_PNG
  EXPECT_NE(text.find("libpng 1."), std::string::npos) << text;
#endif
#ifdef TONECUT_HAVE_JPEG
  EXPECT_NE(text.find("libjpeg"), std::string::npos) << text;
#endif
}

// Other programs than ours agree on what the tool wrote.
TEST_F(ToolFormatsTest, TiffinfoTiffdumpAndPngcheckReadTheOutputs) {
  const fs::path scan =
      WriteInput("scan.tif", WriteTiff({{test::GreyRamp(150, 140), TiffAt(COMPRESSION_LZW, 300)}}));
  ASSERT_EQ(Convert({scan.string(), "-o", Path("out.tif").string()}).exitCode, 0);
  ASSERT_EQ(Convert({scan.string(), "-o", Path("out.png").string()}).exitCode, 0);
  const std::vector<uint8_t> tiff = ReadFile(Path("out.tif")), png = ReadFile(Path("out.png"));
  int status = 0;
  if (std::string(TONECUT_TIFFINFO).empty()) {
    std::cout << "tiffinfo is not installed: not run\n";
  } else {
    const std::string out = RunOnFile(TONECUT_TIFFINFO, tiff, ".tif", &status);
    EXPECT_EQ(status, 0) << out;
    for (const char* fact :
         {"Bits/Sample: 1", "CCITT Group 4", "min-is-white", "Resolution: 300, 300 pixels/inch"})
      EXPECT_NE(out.find(fact), std::string::npos) << fact << " in\n" << out;
  }
  if (std::string(TONECUT_TIFFDUMP).empty()) {
    std::cout << "tiffdump is not installed: not run\n";
  } else {
    const std::string out = RunOnFile(TONECUT_TIFFDUMP, tiff, ".tif", &status);
    EXPECT_EQ(status, 0) << out;
    // The raw tags, in tiffdump's form of count<value>: compression 4 is Group 4, photometric 0 is
    // min-is-white and resolution unit 2 is the inch.
    for (const char* fact : {"BitsPerSample (258) SHORT (3) 1<1>", "Compression (259) SHORT (3) 1<4>",
                             "Photometric (262) SHORT (3) 1<0>", "ResolutionUnit (296) SHORT (3) 1<2>"})
      EXPECT_NE(out.find(fact), std::string::npos) << fact << " in\n" << out;
  }
  if (std::string(TONECUT_PNGCHECK).empty()) {
    std::cout << "pngcheck is not installed: not run\n";
  } else {
    const std::string out = RunOnFile(TONECUT_PNGCHECK, png, ".png", &status, "-v");
    EXPECT_EQ(status, 0) << out;
    for (const char* fact : {"1-bit grayscale", "11811x11811 pixels/meter", "No errors detected"})
      EXPECT_NE(out.find(fact), std::string::npos) << fact << " in\n" << out;
  }
}

// A multi-page TIFF: every page, each with its own resolution, into one
// Group 4 TIFF, or into one file per page for the single-page formats.
TEST_F(ToolFormatsTest, MultiPageTiffKeepsEveryPage) {
  const SamplePage grey = test::GreyRamp(150, 140), colour = test::ColourField(90, 70),
                   bilevel = test::BilevelPage(45, 13);
  // The third page is already 1-bit, stored in Group 4 with white as zero, and its width of 45
  // does not fill whole bytes. It passes through as a copy while the two others are converted.
  TiffOptions bilevelOptions = TiffAt(COMPRESSION_CCITTFAX4, 150, 1);
  bilevelOptions.minIsWhite = true;
  const fs::path scan = WriteInput("scan.tif", WriteTiff({{grey, TiffAt(COMPRESSION_LZW, 300)},
                                                          {colour, TiffAt(COMPRESSION_NONE, 200)},
                                                          {bilevel, bilevelOptions}}));
  // In dpi these are 300, 200 and 150, three different values, so a page that took the resolution
  // of its neighbour would be noticed.
  const std::vector<ExpectedPage> expected = {Expect(grey, 11811), Expect(colour, 7874), Expect(bilevel, 5906)};

  ToolResult result = Convert({scan.string(), "-o", Path("out.tif").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  ExpectOutput("tif", ReadFile(Path("out.tif")), expected);

  // -f wins over the name; the pages are numbered before the extension.
  result = Convert({"-f", "png", scan.string(), "-o", Path("out.bmp").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    // The files are named out-p1.bmp to out-p3.bmp but hold PNG data, since the format comes from
    // -f and the name from -o.
    ExpectOutput("png", ReadFile(Path("out-p" + std::to_string(i + 1) + ".bmp")), {expected[i]});
  }
  EXPECT_FALSE(fs::exists(Path("out.bmp")));

  // Into a directory, with the format's extension.
  result = Convert({"-f", "png", scan.string(), "-d", Path("pages").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("png page " + std::to_string(i + 1));
    ExpectOutput("png", ReadFile(Path("pages/scan-p" + std::to_string(i + 1) + ".png")), {expected[i]});
  }

  // One PDF, each page at its own resolution.
  result = Convert({scan.string(), "-o", Path("out.pdf").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  ExpectOutput("pdf", ReadFile(Path("out.pdf")), expected);

  // Standard output takes several pages as one TIFF, PDF or PBM stream, and
  // not as BMP.
  result = Convert({"-f", "bmp", scan.string(), "-o", "-"});
  // This is status 3 and not the usage error 2: the command line is valid, and that the input has
  // three pages shows only once it is read.
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.errors.find("3 pages"), std::string::npos) << result.errors;
  for (const std::string format : {"tif", "pbm"}) {
    SCOPED_TRACE("standard output as " + format);
    // Uses Run because Convert has no way to give standard input. The scan comes in through "-",
    // so a TIFF of several pages must also be readable there.
    result = Run({"--bw-level", "5", "--adjoin-diff-level", "8", "-f", format, "-", "-o", "-"}, scan.string(),
                 Path("stdout." + format).string());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    ExpectOutput(format, ReadFile(Path("stdout." + format)), expected);
  }
  result = Convert({scan.string(), "-o", Path("out.pbm").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  ExpectOutput("pbm", ReadFile(Path("out.pbm")), expected);
  EXPECT_EQ(
      StrayFiles({"scan.tif", "out.tif", "out.pdf", "out.pbm", "stdout.tif", "stdout.pbm", "out-p1.bmp",
                  "out-p2.bmp", "out-p3.bmp", "pages/scan-p1.png", "pages/scan-p2.png", "pages/scan-p3.png"}),
      std::vector<std::string>{});
}

// What the tool writes to standard error when it is a terminal: runs the
// tool with standard error on a pseudo-terminal and returns all it wrote.
std::string RunOnTerminal(const std::vector<std::string>& args, int* exitCode) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // On failure the caller gets an empty text and `exitCode` keeps the value it had, so it should
  // be set before the call.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return "";
  }
  const std::string terminal = ptsname(master);
  // Held until the tool has its own, so that the terminal stays open.
  const int held = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and output go to /dev/null and only standard error to the terminal, which is
  // the stream the tool has to look at for its progress bar.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addclose(&actions, master);
  std::vector<std::string> words = {kTool};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kTool, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::string text;
  if (spawned == 0) {
    // Read while the tool runs, so that it never waits on a full terminal.
    char buffer[4096];
    int status = 0;
    for (bool running = true; running;) {
      // Whether the tool still runs is asked before reading. In the round that finds it ended, the
      // inner loop still collects what it wrote up to its end; asked the other way round, the last
      // line could be lost.
      running = waitpid(pid, &status, WNOHANG) == 0;
      for (;;) {
        pollfd ready = {master, POLLIN, 0};
        // While the tool runs, poll waits up to 20 ms for more, which keeps the loop from
        // spinning. Once it has ended there is nothing to wait for, and an empty terminal ends the
        // loop at once.
        if (poll(&ready, 1, running ? 20 : 0) <= 0) break;
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, size_t(got));
      }
    }
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    ADD_FAILURE() << "cannot start the tool";
  }
  if (held >= 0) close(held);
  close(master);
  return text;
}

// The states the bar went through, and the lines that stayed.
struct TerminalOutput {
  struct Bar {
    // `filled` is the number of '#' cells in the bar; `done` and `total` come from the "N of M
    // pages" behind it.
    size_t filled, done, total;
  };
  std::vector<Bar> bars;
  std::vector<std::string> lines;  // messages and the last line
};

TerminalOutput ParseTerminal(const std::string& text) {
  TerminalOutput output;
  std::string rest = text;
  // The terminal turns each line end into \r\n; the bar is drawn after \r\033[K.
  size_t at = 0;
  std::string line;
  while (at < rest.size()) {
    // The sequence that starts each drawing of the bar throws away the line collected so far, as
    // it does on a real terminal. A bar that is drawn over therefore does not end up among the
    // lines.
    if (rest.compare(at, 4, "\r\033[K") == 0) {
      line.clear();
      at += 4;
    } else if (rest.compare(at, 2, "\r\n") == 0) {
      output.lines.push_back(line);
      line.clear();
      at += 2;
    } else {
      line += rest[at++];
      // A bar is looked at when it is complete, which is when the next drawing or the end of the
      // text follows. It has to begin with '[' and be longer than 30 characters, enough for the
      // cells and the start of the count.
      if (line.size() > 30 && line.front() == '[' && (rest.compare(at, 4, "\r\033[K") == 0 || at == rest.size())) {
        TerminalOutput::Bar bar{};
        // The first 26 characters are the two brackets and the 24 cells between them. The text of
        // the count starts at 27, after a space.
        bar.filled = size_t(std::count(line.begin(), line.begin() + 26, '#'));
        // sscanf counts the two numbers and not the word after them, so "0 of 1 page" is read as
        // well although the pattern says "pages".
        if (std::sscanf(line.c_str() + 27, "%zu of %zu pages", &bar.done, &bar.total) == 2) {
          output.bars.push_back(bar);
        }
      }
    }
  }
  // Text that stops without a line end still counts as a line.
  if (!line.empty()) output.lines.push_back(line);
  return output;
}

// On a terminal, a bar of pages that never goes back, then a last line that
// stays; nothing of it with -q.
TEST_F(ToolFormatsTest, ProgressBarOnATerminal) {
  const SamplePage grey = test::GreyRamp(150, 140);
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i) {
    inputs.push_back(WriteInput("p" + std::to_string(i) + ".bmp", BmpFileOf(grey, 11811)).string());
  }
  inputs.push_back(WriteInput("three.tif", WriteTiff({{grey, TiffAt(COMPRESSION_LZW, 300)},
                                                      {grey, TiffAt(COMPRESSION_LZW, 300)},
                                                      {grey, TiffAt(COMPRESSION_LZW, 300)}}))
                       .string());
  // The PNG signature and one more byte: enough to be taken for a PNG, and then refused.
  inputs.push_back(WriteInput("bad.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0}).string());
  fs::create_directories(Path("out/p5.bmp"));  // an output that cannot be written
  std::vector<std::string> args = {"-j", "3"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), {"-d", Path("out").string()});

  int exitCode = -1;
  const std::string text = RunOnTerminal(args, &exitCode);
  // One input is refused, which alone would give 1, and one output cannot be written, which gives
  // 3. With both in one run the higher status wins.
  EXPECT_EQ(exitCode, 3) << text;
  const TerminalOutput output = ParseTerminal(text);
  ASSERT_FALSE(output.bars.empty()) << text;
  for (size_t i = 1; i < output.bars.size(); ++i) {
    SCOPED_TRACE("bar " + std::to_string(i) + " in " + text);
    // The values are compared with those of the drawing before, and three jobs run at once. The
    // total may grow on the way but must not shrink, and the bar must not move back.
    EXPECT_GE(output.bars[i].done, output.bars[i - 1].done);
    EXPECT_GE(output.bars[i].total, output.bars[i - 1].total);
    EXPECT_GE(output.bars[i].filled, output.bars[i - 1].filled);
    EXPECT_LE(output.bars[i].done, output.bars[i].total);
  }
  // Six BMP pages, three pages of the TIFF and the one bad file make 10. Refused and failed pages
  // count as done, or the bar would not reach its end.
  EXPECT_EQ(output.bars.back().done, 10u);
  EXPECT_EQ(output.bars.back().total, 10u);
  EXPECT_EQ(output.bars.back().filled, 24u);
  ASSERT_FALSE(output.lines.empty()) << text;
  // The 8 are five of the BMP pages and the three of the TIFF; p5.bmp is the one that failed,
  // because a directory stands where its output should go.
  EXPECT_EQ(output.lines.back().rfind("8 pages converted, 1 refused, 1 failed in ", 0), 0u) << text;
  // The two errors stay as lines of their own, whole.
  const auto errors = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      // The program's name has to be at the very start of the line, so an error that was written
      // behind a half-erased bar would not be counted.
      return line.rfind("tonecut: ", 0) == 0 &&
             (line.find("bad.png: PNG: ") != std::string::npos || line.find("out/p5.bmp: ") != std::string::npos);
    });
  };
  EXPECT_EQ(errors(output.lines), 2) << text;

  // -q: the errors only.
  args.insert(args.begin(), "-q");
  const std::string quiet = RunOnTerminal(args, &exitCode);
  EXPECT_EQ(quiet.find("pages"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("\033[K"), std::string::npos) << quiet;
  EXPECT_EQ(errors(ParseTerminal(quiet).lines), 2) << quiet;
  // The two errors must be the whole output: no bar, and no closing line either.
  EXPECT_EQ(ParseTerminal(quiet).lines.size(), 2u) << quiet;

  // One large page shows how far it has come, in the bar.
  const fs::path large = WriteInput("large.pgm", WritePnm(test::GreyRamp(2048, 2048), false));
  const std::string single = RunOnTerminal({large.string(), "-o", Path("large.tif").string()}, &exitCode);
  EXPECT_EQ(exitCode, 0) << single;
  const TerminalOutput one = ParseTerminal(single);
  EXPECT_TRUE(std::any_of(one.bars.begin(), one.bars.end(), [](const TerminalOutput::Bar& bar) {
    // The count is still 0 while some cells are already filled, which can only come from progress
    // within the page.
    return bar.done == 0 && bar.filled > 0;
  })) << single;
  ASSERT_FALSE(one.lines.empty()) << single;
  EXPECT_NE(single.find(" of 1 page, "), std::string::npos) << single;
  EXPECT_EQ(one.lines.back().rfind("1 page converted, 0 refused, 0 failed in ", 0), 0u) << single;
}

// Several inputs into one document: every page of every input, in order.
TEST_F(ToolFormatsTest, ManyInputsMakeOneDocument) {
  const SamplePage grey = test::GreyRamp(150, 140), colour = test::ColourField(90, 70),
                   bilevel = test::BilevelPage(45, 13);
  const fs::path two = WriteInput(
      "two.tif", WriteTiff({{grey, TiffAt(COMPRESSION_LZW, 300)}, {colour, TiffAt(COMPRESSION_NONE, 200)}}));
  const fs::path png = WriteInput("one.png", WritePng(colour, PngAt(11811)));
  const fs::path pbm = WriteInput("one.pbm", WritePnm(bilevel, false));
  // The order of the inputs, with the two pages of the TIFF first. The same colour sample comes
  // twice with different resolutions, 200 and 300 dpi, and the last page has none.
  const std::vector<ExpectedPage> expected = {Expect(grey, 11811), Expect(colour, 7874), Expect(colour, 11811),
                                              Expect(bilevel, 0)};
  for (const std::string format : {"pdf", "tif", "pbm"}) {
    SCOPED_TRACE(format);
    const fs::path book = Path("book." + format);
    const ToolResult result = Convert({two.string(), png.string(), pbm.string(), "-o", book.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    ExpectOutput(format, ReadFile(book), expected);
  }
  // One input that is refused leaves the document unwritten, and is named.
  WriteFile(Path("book.pdf"), {'o', 'l', 'd'});
  const fs::path bad = WriteInput("bad.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});
  // The bad file stands between two good ones, so pages that converted before and after it must
  // not get into the document.
  const ToolResult result = Convert({two.string(), bad.string(), png.string(), "-o", Path("book.pdf").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errors.find("bad.png: PNG"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("book.pdf: not written: not every input converted"), std::string::npos)
      << result.errors;
  // The old file must be intact: nothing may be written to it until it is known that every input
  // converts.
  EXPECT_TRUE(ReadFile(Path("book.pdf")) == std::vector<uint8_t>({'o', 'l', 'd'}));
}

// -j N converts up to N pages of one output at once, several inputs and the
// pages of one input alike, and writes what -j 1 writes: the same bytes,
// the same messages in the same order, the same exit status.
TEST_F(ToolFormatsTest, ThreadsWriteWhatOneThreadWrites) {
  std::vector<std::string> pages;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"long.tif", WriteTiff({{test::GreyRamp(300, 200), TiffAt(COMPRESSION_LZW, 300)},
                              {test::ColourField(190, 170), TiffAt(COMPRESSION_NONE, 200)},
                              {test::BilevelPage(145, 130), TiffAt(COMPRESSION_CCITTFAX4, 300, 1)},
                              {test::GreyRamp(64, 40), TiffAt(COMPRESSION_NONE, 0)}})},
      {"colour.png", WritePng(test::ColourField(250, 140), PngAt(11811))},
      {"small.pgm", WritePnm(test::GreyRamp(40, 30), false)},
  };
#ifdef TONECUT_JPEG_SAMPLES
  files.push_back({"scan.jpg", WriteJpeg(test::ColourField(330, 210), {})});
#endif
  for (int i = 0; i < 12; ++i) {
    // Widths from 130 to 229 in steps of 9, so no two of these pages are alike and a swapped pair
    // changes the output.
    files.push_back({"p" + std::to_string(i) + ".bmp", BmpFileOf(test::GreyRamp(130 + 9 * i, 140), 11811)});
  }
  for (const auto& [name, bytes] : files) pages.push_back(WriteInput(name, bytes).string());
  const fs::path bad = WriteInput("bad.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});

  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    const char* format;
  };
  // A different order from `pages`, with the bad file in the middle, so that its message has to
  // keep its place among those of the pages around it.
  const std::vector<std::string> refusedAmong = {pages[1], pages[0], bad.string(), pages[3], pages[2]};
  const Case kCases[] = {
      {"many_inputs_into_pdf", pages, "pdf"},     {"many_inputs_into_tiff", pages, "tif"},
      {"many_inputs_into_pbm", pages, "pbm"},     {"pages_of_one_input", {pages[0]}, "pdf"},
      {"one_input_refused", refusedAmong, "pdf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> firstBytes;
    ToolResult first;
    // "1" has to come first: its result is what the others are compared with. Nine jobs are more
    // than some of the cases have pages.
    for (const char* jobs : {"1", "2", "4", "9"}) {
      SCOPED_TRACE(jobs);
      const fs::path output = Path(std::string(c.name) + "-" + jobs + "." + c.format);
      std::vector<std::string> args = {"-v", "-j", jobs, "--bw-level", "5", "--adjoin-diff-level", "8"};
      args.insert(args.end(), c.inputs.begin(), c.inputs.end());
      args.insert(args.end(), {"-o", output.string()});
      // SOURCE_DATE_EPOCH is the usual way to fix the time that a program writes into its output.
      // Runs at different moments could otherwise differ in a date and nothing else.
      ToolResult result = RunProgram(kTool, args, "/dev/null", "/dev/null", {"SOURCE_DATE_EPOCH=1700000000"});
      // The messages name the output, whose name differs.
      for (size_t at; (at = result.errors.find(output.string())) != std::string::npos;) {
        // Every mention of the output is replaced. The loop comes to an end because the
        // replacement does not contain the path itself.
        result.errors.replace(at, output.string().size(), "OUT");
      }
      const std::vector<uint8_t> bytes = fs::exists(output) ? ReadFile(output) : std::vector<uint8_t>{};
      if (std::string(jobs) == "1") {
        first = result;
        firstBytes = bytes;
        // Ties the reference to the case: no file just where one input is refused. Without it,
        // runs that all wrote nothing would count as equal.
        EXPECT_EQ(bytes.empty(), c.inputs == refusedAmong) << result.errors;
        continue;
      }
      EXPECT_EQ(result.exitCode, first.exitCode);
      EXPECT_EQ(result.errors, first.errors);
      EXPECT_TRUE(bytes == firstBytes);
    }
  }
}

// Without -f, each output keeps its input's format where that format holds
// 1-bit pages: PNM becomes PBM, JPEG becomes TIFF, a multi-page TIFF stays
// one file; -f wins.
TEST_F(ToolFormatsTest, OutputsKeepTheirInputsFormat) {
  const SamplePage grey = test::GreyRamp(150, 140);
  WriteInput("a.bmp", BmpFileOf(grey, 11811));
  WriteInput("b.png", WritePng(grey, PngAt(11811)));
  WriteInput("c.pgm", WritePnm(grey, false));
  WriteInput("e.tif", WriteTiff({{grey, TiffAt(COMPRESSION_LZW, 300)}, {grey, TiffAt(COMPRESSION_LZW, 300)}}));
  std::vector<std::string> inputs = {"a.bmp", "b.png", "c.pgm", "e.tif"};
  std::vector<std::pair<std::string, std::string>> outputs = {
      {"a.bmp", "bmp"}, {"b.png", "png"}, {"c.pbm", "pbm"}, {"e.tif", "tif"}};
#ifdef TONECUT_JPEG_SAMPLES
  JpegOptions jfif300;
  jfif300.densityUnit = 1;
  jfif300.xDensity = jfif300.yDensity = 300;
  WriteInput("d.jpg", WriteJpeg(grey, jfif300));
  SamplePage greyJpeg;
  ASSERT_TRUE(ReadJpeg(WriteJpeg(grey, jfif300), &greyJpeg));
  inputs.push_back("d.jpg");
#endif
  std::vector<std::string> args;
  for (const std::string& input : inputs) args.push_back(Path(input).string());
  args.insert(args.end(), {"-d", Path("out").string()});
  const ToolResult result = Convert(args);
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const ExpectedPage page = Expect(grey, 11811);
  for (const auto& [input, format] : outputs) {
    SCOPED_TRACE(input);
    // Builds the expected name from the input's first letter and the format: c.pgm becomes c.pbm,
    // and in a directory TIFF files are named .tiff, which is why "tif" is treated apart.
    const std::string name = input.substr(0, 1) + "." + (format == "tif" ? "tiff" : format);
    ExpectOutput(format, ReadFile(Path("out/" + name)),
                 input == "e.tif" ? std::vector<ExpectedPage>{page, page} : std::vector<ExpectedPage>{page});
  }
#ifdef TONECUT_JPEG_SAMPLES
  ExpectOutput("tif", ReadFile(Path("out/d.tiff")), {Expect(greyJpeg, 11811)});
#endif
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(Path("out")))
    written.push_back(entry.path().filename().string());
  // One file for each input, so the two pages of e.tif stayed together and no numbered or
  // temporary files were added.
  EXPECT_EQ(written.size(), inputs.size());

  // Standard output keeps the format of standard input too; -f wins.
  ASSERT_EQ(Run({"-", "-o", "-"}, Path("c.pgm").string(), Path("stdout.pbm").string()).exitCode, 0);
  // A PGM carries no resolution, so both outputs are expected without one, in the PNG as well,
  // which could hold it.
  ExpectOutput("pbm", ReadFile(Path("stdout.pbm")), {Expect(grey, 0)});
  ASSERT_EQ(Run({"-f", "png", "-", "-o", "-"}, Path("c.pgm").string(), Path("stdout.png").string()).exitCode, 0);
  ExpectOutput("png", ReadFile(Path("stdout.png")), {Expect(grey, 0)});
}

// --info shows every page; a page that is refused leaves every output of its
// input unwritten, and names the page; a file of no known format is refused.
TEST_F(ToolFormatsTest, RefusalsAndInfoNameThePage) {
  const SamplePage grey = test::GreyRamp(150, 140), colour = test::ColourField(90, 70);
  const fs::path mixed = WriteInput(
      "mixed.tif", WriteTiff({{grey, TiffAt(COMPRESSION_LZW, 300)}, {colour, TiffAt(COMPRESSION_NONE, 0)}}));
  const fs::path png = WriteInput("page.png", WritePng(grey, PngAt(0)));
  const fs::path unknown = WriteInput("picture.gif", {'G', 'I', 'F', '8', '9', 'a', 0, 0});
  // A JPEG whose frame header says 12-bit samples: refused before decoding.
  std::vector<uint8_t> twelveBit = {0xFF, 0xD8, 0xFF, 0xC1, 0x00, 0x0B, 12, 0, 16, 0, 16, 1, 1, 0x11, 0};
  // The bytes are a start marker and one frame header: length 11, 12 bits a sample, 16 x 16
  // pixels, a single component. There is no image data, so a message about the sample depth shows
  // that the header was enough.
  const fs::path jpeg = WriteInput("deep.jpg", twelveBit);

  const std::string listing = Path("info.txt").string();
  // --rule grey is what makes the colour page of the TIFF unacceptable. The first page of the same
  // file is fine under that rule, so the refusal has to name the second.
  ToolResult result =
      Run({"--rule", "grey", "--info", mixed.string(), png.string(), unknown.string(), jpeg.string()}, "/dev/null",
          listing);
  EXPECT_EQ(result.exitCode, 1);
  const std::vector<uint8_t> bytes = ReadFile(listing);
  const std::string text(bytes.begin(), bytes.end());
  for (const std::string expected :
       {"mixed.tif (TIFF page 1 of 2): 150 x 140, 8 bits, 300 x 300 dpi; adaptive: 2 x 2 blocks",
        "mixed.tif (TIFF page 2 of 2): 90 x 70, 24 bits, resolution not set (a PDF takes 300 dpi); refused: "
        "24-bit pages have no "
        "colour table",
        "page.png (PNG): 150 x 140, 8 bits, resolution not set (a PDF takes 300 dpi); adaptive",
        "picture.gif: refused: not a BMP, TIFF, PNG, PNM or JPEG file",
        "deep.jpg: refused: JPEG: 12-bit JPEG is not supported (only 8-bit samples)"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
  }

  result = Run({"--rule", "grey", "-f", "tiff", mixed.string(), png.string(), unknown.string(), jpeg.string(),
                "-d", Path("out").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errors.find("deep.jpg: JPEG: 12-bit JPEG is not supported"), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("mixed.tif: page 2: 24-bit pages have no colour table"), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("picture.gif: not a BMP, TIFF, PNG, PNM or JPEG file"), std::string::npos)
      << result.errors;
  // Three refusals; the ramp, more than half black and without a
  // resolution, is written with two warnings.
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 5) << result.errors;
  EXPECT_NE(result.errors.find("page.png: warning: 72 % of the page came out black"), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("page.png: warning: no resolution: the TIFF page is written without one; give the "
                               "resolution with --dpi"),
            std::string::npos)
      << result.errors;
  EXPECT_TRUE(fs::exists(Path("out/page.tiff")));
  // Neither the joint file nor a file for the first page may exist, although that page alone would
  // have converted.
  EXPECT_FALSE(fs::exists(Path("out/mixed.tiff")));
  EXPECT_FALSE(fs::exists(Path("out/mixed-p1.tiff")));
}

// The per-page names of a multi-page input never take a file that another
// input writes.
TEST_F(ToolFormatsTest, PageFilesDoNotOverwriteAnotherInputsOutput) {
  const SamplePage grey = test::GreyRamp(40, 30);
  const fs::path two =
      WriteInput("a.tif", WriteTiff({{grey, TiffAt(COMPRESSION_NONE, 0)}, {grey, TiffAt(COMPRESSION_NONE, 0)}}));
  // The name is chosen to collide: its output is a-p1.bmp, which is also what the first page of
  // a.tif would be called.
  const fs::path other = WriteInput("a-p1.pgm", WritePnm(test::ColourField(20, 10), false));
  const ToolResult result =
      Convert({"-f", "bmp", "-j", "1", two.string(), other.string(), "-d", Path("out").string()});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.errors.find("out/a-p1.bmp is already the output of " + other.string()), std::string::npos)
      << result.errors;
  // The file must hold the page of a-p1.pgm, although a.tif comes first on the command line. The
  // second page of the TIFF has a free name and is still written.
  EXPECT_TRUE(ReadFile(Path("out/a-p1.bmp")) == Expect(test::ColourField(20, 10), 0).bmpFile);
  EXPECT_TRUE(fs::exists(Path("out/a-p2.bmp")));
}
#endif  // TONECUT_TOOL_FORMAT_TESTS

}  // namespace
}  // namespace tonecut::test

#endif  // TONECUT_TOOL_PATH
