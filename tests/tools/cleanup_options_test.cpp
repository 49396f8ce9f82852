// The tool's options for cleaner pages (--dropout, --method auto with
// --flat-share, --despeckle, and the warnings about degenerate results), run
// end to end on small BMP files made here.
#ifdef TONECUT_TOOL_PATH

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/convert_page.h"
#include "support/dib_builder.h"
#include "support/tool_runner.h"

namespace tonecut::test {
namespace {

namespace fs = std::filesystem;

// The file header stands in front of the DIB in a BMP file; BmpFile puts it there and Convert cuts
// it off again.
constexpr size_t kFileHeader = 14;

// A BMP file around the DIB of `recipe`.
std::vector<uint8_t> BmpFile(const DibRecipe& recipe) {
  const std::vector<uint8_t> dib = BuildDib(recipe);
  std::vector<uint8_t> file(kFileHeader, 0);
  file[0] = 'B';
  file[1] = 'M';
  const uint32_t size = static_cast<uint32_t>(kFileHeader + dib.size());
  // The pixels start after both headers and the four-byte palette entries: 14 + 40 + 4 x 256 =
  // 1078 for a page of 256 greys, 54 for a 24-bit page without a palette.
  const uint32_t offBits = static_cast<uint32_t>(kFileHeader + recipe.headerSize + 4 * recipe.palette.size());
  // Both fields are written low byte first whatever the host's byte order; the four bytes between
  // them stay zero.
  for (int i = 0; i < 4; ++i) {
    file[2 + i] = static_cast<uint8_t>(size >> (8 * i));
    file[10 + i] = static_cast<uint8_t>(offBits >> (8 * i));
  }
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

// With 256 entries the palette maps index i to grey i, so `grey` returns the grey value itself and
// must stay within 0 to 255.
DibRecipe GreyRecipe(int32_t width, int32_t height, std::function<uint32_t(int32_t, int32_t)> grey) {
  DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = 8;
  recipe.palette = GreyPalette(256);
  recipe.pixel = std::move(grey);
  return recipe;
}

// Mock text: bars two pixels wide and seven high, repeated every 9 columns and 11 rows, which is
// 14 of every 99 pixels. The same function draws the pages and serves as a mask for Ink, so
// drawing and counting agree pixel for pixel.
bool Stroke(int32_t x, int32_t y) { return x % 9 < 2 && y % 11 < 7; }

// Unlike ProgramResult, this also holds what the tool wrote to standard output, which RunProgram
// leaves in a file.
struct ToolRun {
  int exitCode = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Gives each test a directory of its own and the steps most tests go through: WriteBmp puts a
// recipe on disk and returns its path, Convert runs the tool on that path and hands back the
// resulting DIB, and Ink then counts black pixels in it. Tests that expect no page, or a failure,
// call Run directly.
class CleanupOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDirectory("tonecut-cleanup-test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string WriteBmp(const std::string& name, const DibRecipe& recipe) {
    WriteFile(Path(name), BmpFile(recipe));
    return Path(name);
  }

  // Runs the tool with `args` (no shell), standard input from /dev/null.
  ToolRun Run(const std::vector<std::string>& args) {
    // The same file serves every run of a test: RunProgram truncates it at the start, so it holds
    // the last run's output only.
    const std::string out = Path(".stdout");
    const ProgramResult result = RunProgram(TONECUT_TOOL_PATH, args, "/dev/null", out, Path(".stderr"));
    ToolRun run;
    run.exitCode = result.exitCode;
    run.errors = result.errors;
    const std::vector<uint8_t> output = ReadFile(out);
    run.output.assign(output.begin(), output.end());
    return run;
  }

  // Converts `input` with `options` into a BMP file and returns its DIB.
  std::vector<uint8_t> Convert(const std::string& input, std::vector<std::string> options,
                               ToolRun* run = nullptr) {
    // Without this, a run that writes nothing would hand back the page of the run before it.
    fs::remove(Path("out.bmp"));
    options.insert(options.end(), {input, "-o", Path("out.bmp")});
    const ToolRun result = Run(options);
    if (run != nullptr) *run = result;
    // Not fatal, so the caller goes on after a failed run and then gets an empty DIB when no file
    // was written.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::vector<uint8_t> file = ReadFile(Path("out.bmp"));
    if (file.size() <= kFileHeader) return {};
    return std::vector<uint8_t>(file.begin() + kFileHeader, file.end());
  }

  fs::path dir_;
};

// Counts the black pixels at which `where` holds. Width and height are read from the low 16 bits
// of their header fields, enough for pages below 65536 pixels a side. The DIB must hold at least
// its header, so an empty one must not be passed.
int64_t Ink(const std::vector<uint8_t>& dib, const std::function<bool(int32_t, int32_t)>& where) {
  const int32_t width = static_cast<int32_t>(dib[4] | dib[5] << 8);
  const int32_t height = static_cast<int32_t>(dib[8] | dib[9] << 8);
  int64_t ink = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) ink += where(x, y) && !IsWhite(dib, x, y) ? 1 : 0;
  }
  return ink;
}

TEST_F(CleanupOptionsTest, DefaultsGiveTheLibrarysPageBitForBit) {
  DibRecipe colour;
  colour.width = 200;
  colour.height = 150;
  colour.bitCount = 24;
  colour.pixel = [](int32_t x, int32_t y) -> uint32_t {
    return Stroke(x, y) ? 0x302020u : (x > 120 ? 0xD02020u : 0xE8E0D0u);
  };
  const std::string input = WriteBmp("colour.bmp", colour);
  // The expected page comes from calling ConvertPage in this process with a default request, on
  // the same recipe that the tool reads from its file.
  HGLOBAL block = MakeDibBlock(colour);
  ConversionRequest request;
  WORD err = 0;
  HGLOBAL page = ConvertPage(block, request, nullptr, &err);
  ASSERT_NE(page, nullptr);
  // The bytes are copied out before the page is freed; input block and page are two allocations,
  // and each is released here.
  const std::vector<uint8_t> expected = ReadBlock(page);
  GlobalFree(page);
  GlobalFree(block);
  // Naming the switched-off values outright has to give the same bytes as leaving the options out.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--dropout", "none", "--despeckle", "0"}}) {
    const std::vector<uint8_t> actual = Convert(input, options);
    EXPECT_EQ(actual, expected) << FirstDifference(expected, actual);
  }
}

TEST_F(CleanupOptionsTest, DropoutRemovesAStamp) {
  DibRecipe page;
  page.width = 200;
  page.height = 150;
  page.bitCount = 24;
  // Diagonal stripes, 10 of every 30 diagonals, over the right half of the page. Stroke pixels are
  // excluded, so the stamp and text masks never overlap and can be counted apart.
  const auto stamp = [](int32_t x, int32_t y) { return !Stroke(x, y) && x >= 100 && (x + y) % 30 < 10; };
  page.pixel = [stamp](int32_t x, int32_t y) -> uint32_t {
    return Stroke(x, y) ? 0x181820u : (stamp(x, y) ? 0xD82828u : 0xF4F0E8u);
  };
  const std::string input = WriteBmp("stamp.bmp", page);
  // Shows first that the stamp does turn black without the option; otherwise the zero below would
  // prove nothing.
  EXPECT_GT(Ink(Convert(input, {}), stamp), 500);
  ToolRun run;
  const std::vector<uint8_t> dropped = Convert(input, {"--dropout", "max", "-v"}, &run);
  EXPECT_EQ(Ink(dropped, stamp), 0);
  // Equal counts inside the strokes and over the whole page mean that no black lies outside the
  // text. Together with the count of `text` below, the black pixels are exactly the stroke pixels.
  EXPECT_EQ(Ink(dropped, Stroke), Ink(dropped, [](int32_t, int32_t) { return true; })) << "only the text";
  int64_t text = 0;
  for (int32_t y = 0; y < page.height; ++y) {
    for (int32_t x = 0; x < page.width; ++x) text += Stroke(x, y) ? 1 : 0;
  }
  EXPECT_EQ(Ink(dropped, Stroke), text) << "all of the text";
  EXPECT_NE(run.errors.find("; dropout max"), std::string::npos) << run.errors;

  // A grey page has no colour to drop: the same page as without the option.
  // clang-format off
  const std::string grey = WriteBmp("grey.bmp", GreyRecipe(150, 140, [](int32_t x, int32_t y) {
    return Stroke(x, y) ? 40u : 200u + (x + y) % 40;
  }));
  // clang-format on
  EXPECT_EQ(Convert(grey, {"--dropout", "red", "-v"}, &run), Convert(grey, {}));
  EXPECT_NE(run.errors.find("no colour to drop"), std::string::npos) << run.errors;
}

TEST_F(CleanupOptionsTest, AutoSwitchesFaintPagesToTheGlobalMethod) {
  // Ink 150 on paper 200: every block is flat and the block method loses the text.
  const std::string faint =
      WriteBmp("faint.bmp", GreyRecipe(256, 192, [](int32_t x, int32_t y) { return Stroke(x, y) ? 150u : 200u; }));
  // The default method has to lose the text here, or the switch to the global one would not be
  // what brings it back.
  EXPECT_EQ(Ink(Convert(faint, {}), Stroke), 0);
  ToolRun run;
  const std::vector<uint8_t> automatic = Convert(faint, {"--method", "auto", "-v"}, &run);
  EXPECT_EQ(Ink(automatic, Stroke), Ink(automatic, [](int32_t, int32_t) { return true; }));
  // The strokes cover 58 columns by 124 rows, 7192 pixels, so this asks for well over half of the
  // text.
  EXPECT_GT(Ink(automatic, Stroke), 5000);
  EXPECT_NE(run.errors.find("auto chose global: 12 of 12 blocks flat (100.0 %, flat share 95 %)"),
            std::string::npos)
      << run.errors;

  // A blank line crop, too small for blocks: the one computed threshold
  // turns it black, the largest fixed one the page supports leaves it white.
  const std::string line =
      WriteBmp("line.bmp", GreyRecipe(1000, 40, [](int32_t x, int32_t y) { return 243u + (x * 3 + y * 5) % 5; }));
  const auto everywhere = [](int32_t, int32_t) { return true; };
  // Every one of the 40000 pixels is black, though the greys only run from 243 to 247.
  EXPECT_EQ(Ink(Convert(line, {}), everywhere), 1000 * 40);
  ToolRun kept;
  EXPECT_EQ(Ink(Convert(line, {"--method", "auto", "-v"}, &kept), everywhere), 0);
  EXPECT_NE(
      kept.errors.find("computed threshold blackens far more than the page's ink: fixed threshold 14 instead"),
      std::string::npos)
      << kept.errors;

  // One block in twelve with contrast: 91.7 % flat, below a share of 95 %.
  // clang-format off
  const std::string mostly = WriteBmp("mostly.bmp", GreyRecipe(256, 192, [](int32_t x, int32_t y) {
    if (x < 64 && y < 64) return Stroke(x, y) ? 20u : 240u;
    return Stroke(x, y) ? 150u : 200u;
  }));
  // clang-format on
  for (const auto& [share, chosen] :
       {std::pair<const char*, const char*>{"0.95", "auto kept the blocks: 11 of 12"},
        {"0.9", "auto chose global: 11 of 12"}}) {
    // The flat part, 11 / 12 = 0.917, lies between the two shares, so one and the same page must
    // give both answers.
    SCOPED_TRACE(share);
    // With --info the choice is reported on standard output, so the check looks at `output` and
    // not at `errors`.
    run = Run({"--info", "--method", "auto", "--flat-share", share, mostly});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find(chosen), std::string::npos) << run.output;
  }
}

TEST_F(CleanupOptionsTest, DespeckleRemovesDust) {
  // Bars 4 pixels wide and 40 high, starting at x = 0, 30, ... 240: nine of them on a page 256
  // wide.
  const auto stroke = [](int32_t x, int32_t y) { return y >= 40 && y < 80 && x % 30 < 4; };
  // clang-format off
  const std::string dusty = WriteBmp("dusty.bmp", GreyRecipe(256, 128, [stroke](int32_t x, int32_t y) {
    if (stroke(x, y)) return 40u;
    // About one pixel in 97 becomes dust. Modulo 97 the factors are 62 and 66, so no step to a
    // direct or diagonal neighbour comes back to 0: every dust pixel stands alone and is a speck
    // of size 1, within the limit of 4 used below.
    return (x * 7919u + y * 104729u) % 97 == 0 ? 90u : 235u;
  }));
  // clang-format on
  const auto paper = [stroke](int32_t x, int32_t y) { return !stroke(x, y) && (y < 38 || y > 81); };
  // The 84 rows counted hold 21504 pixels, so about 221 specks are expected before cleaning.
  EXPECT_GT(Ink(Convert(dusty, {}), paper), 150);
  ToolRun run;
  const std::vector<uint8_t> cleaned = Convert(dusty, {"--despeckle", "4", "-v"}, &run);
  EXPECT_EQ(Ink(cleaned, paper), 0);
  // All 1440 bar pixels are still black, so the cleaning took nothing from the strokes.
  EXPECT_EQ(Ink(cleaned, stroke), 9 * 4 * 40);
  EXPECT_NE(run.errors.find(" speck pixels removed"), std::string::npos) << run.errors;

  // A page that is already 1-bit is copied as it is: no step applies to it,
  // and -v says nothing of specks or colour it never looked at.
  DibRecipe binary;
  binary.width = 64;
  binary.height = 16;
  binary.bitCount = 1;
  binary.palette = {{0, 0, 0}, {255, 255, 255}};
  // Value 0 is black here and falls on lone pixels, about one in 37. Despeckling would remove
  // them, so the comparison below fails if the step is run on this page after all.
  binary.pixel = [](int32_t x, int32_t y) -> uint32_t { return (x * 7 + y * 3) % 37 != 0; };
  const std::vector<uint8_t> copied =
      Convert(WriteBmp("binary.bmp", binary), {"--despeckle", "4", "--dropout", "max", "-v"}, &run);
  EXPECT_EQ(copied, BuildDib(binary));
  EXPECT_NE(run.errors.find("copy: already 1-bit\n"), std::string::npos) << run.errors;
}

TEST_F(CleanupOptionsTest, DegenerateResultsAreWrittenWithAWarning) {
  // The greys run 243, 246, 244, 247, 245 across and repeat, and are the same in every row because
  // y * 5 vanishes modulo 5. By the rule in ReferenceBlack, AdjoinDiffLevel 4 gives a margin of
  // -1, so a pixel turns black when one two rows away is just as light; here that holds for all of
  // them, hence the 100 % in margin_below_5.
  const std::string blank =
      WriteBmp("blank.bmp", GreyRecipe(150, 140, [](int32_t x, int32_t y) { return 243u + (x * 3 + y * 5) % 5; }));
  const std::string text =
      WriteBmp("text.bmp", GreyRecipe(150, 140, [](int32_t x, int32_t y) { return Stroke(x, y) ? 60u : 230u; }));
  const std::string faint =
      WriteBmp("faint.bmp", GreyRecipe(256, 192, [](int32_t x, int32_t y) { return Stroke(x, y) ? 195u : 222u; }));
  DibRecipe tinted;  // red paper, which the mean of red, green and blue makes dark
  tinted.width = 150;
  tinted.height = 140;
  tinted.bitCount = 24;
  // The mean is (200 + 30 + 30) / 3, about 87, while the largest channel is 200; that is why the
  // expected hint names --dropout max.
  tinted.pixel = [](int32_t, int32_t) { return 0xC81E1Eu; };
  const std::string red = WriteBmp("red.bmp", tinted);
  // Too small for blocks: a blank line crop, a blotchy corner, faint text.
  const std::string line =
      WriteBmp("line.bmp", GreyRecipe(1000, 40, [](int32_t x, int32_t y) { return 243u + (x * 3 + y * 5) % 5; }));
  // Four round blotches of radius 12, centred at 25 and 75 in both directions. Each is 18 greys
  // darker than the paper at its centre and fades to 1 at its rim: at (25, 25) the grey is 222 -
  // 18 + 0 = 204. There is no text, so the cases that use it expect a page without a warning.
  const std::string blotchy = WriteBmp("blotchy.bmp", GreyRecipe(100, 100, [](int32_t x, int32_t y) {
                                         const int32_t dx = x % 50 - 25, dy = y % 50 - 25;
                                         const int32_t blotch =
                                             dx * dx + dy * dy < 144 ? 18 - (dx * dx + dy * dy) / 8 : 0;
                                         return static_cast<uint32_t>(222 - blotch + (x * 3 + y * 5) % 5);
                                       }));
  const std::string note =
      WriteBmp("note.bmp", GreyRecipe(100, 100, [](int32_t x, int32_t y) { return Stroke(x, y) ? 195u : 222u; }));
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    // Starts at the file's bare name, since the directory differs from run to run; the loop puts
    // "tonecut: " and the directory in front.
    std::string warning;  // empty: none
  };
  // clang-format off
  const Case kCases[] = {
      {"margin_below_5", blank, {"--adjoin-diff-level", "4"},
       "blank.bmp: warning: 100 % of the page came out black (--method adaptive, BWLevel 5, AdjoinDiffLevel 4); "
       "AdjoinDiffLevel 5 and below turn the paper's noise into specks\n"},
      {"threshold_1", text, {"--method", "fixed", "--threshold", "1"},
       "text.bmp: warning: came out nearly blank although it has text-like contrast (--method fixed "
       "--threshold 1, BWLevel 5); try a higher --threshold\n"},
      {"threshold_1_cleaned", text, {"--method", "fixed", "--threshold", "1", "--clean"},
       "text.bmp: warning: came out nearly blank although it has text-like contrast (--method fixed "
       "--threshold 1, BWLevel 5, --clean); try a higher --threshold\n"},
      {"mostly_black", text, {"--method", "fixed", "--threshold", "15", "--bw-level", "10"},
       "text.bmp: warning: 100 % of the page came out black (--method fixed --threshold 15, BWLevel 10); "
       "BWLevel above 5 darkens every threshold\n"},
      {"mostly_black_without_a_setting_to_blame", text, {"--method", "fixed", "--threshold", "15"},
       "text.bmp: warning: 100 % of the page came out black (--method fixed --threshold 15, BWLevel 5); "
       "try a lower --threshold\n"},
      {"faint_ink", faint, {},
       "faint.bmp: warning: came out nearly blank although it has text-like contrast (--method adaptive, "
       "BWLevel 5, AdjoinDiffLevel 8); try --clean or --method auto\n"},
      {"tinted_paper", red, {},
       "red.bmp: warning: 100 % of the page came out black (--method adaptive, BWLevel 5, AdjoinDiffLevel 8); "
       "try --dropout max or --clean\n"},
      {"level_above_10", text, {"--bw-level", "12"},
       "text.bmp: warning: 100 % of the page came out black (--method adaptive, BWLevel 12 (acts as 10), "
       "AdjoinDiffLevel 8); BWLevel above 5 darkens every threshold\n"},
      {"global_on_blank_paper", blank, {"--method", "global"},
       "blank.bmp: warning: 100 % of the page came out black (--method global, BWLevel 5); try --clean or "
       "--shift -3\n"},
      {"shift_not_made", blank, {"--method", "global", "--shift", "5"},
       "blank.bmp: warning: 100 % of the page came out black (--method global --shift 5 (not made on this page), "
       "BWLevel 5); try --clean or --shift -3\n"},
      {"quiet", blank, {"-q", "--adjoin-diff-level", "4"}, ""},
      {"blank_paper_without_ink", blank, {"--method", "fixed", "--threshold", "1"}, ""},
      {"usual_page", text, {}, ""},
      {"small_blank", line, {},
       "line.bmp: warning: 100 % of the page came out black (--method adaptive, BWLevel 5, AdjoinDiffLevel 8); "
       "try --method auto or --clean\n"},
      {"small_blank_auto", line, {"--method", "auto"}, ""},
      {"small_blank_clean", line, {"--clean"}, ""},
      {"small_blotchy_auto", blotchy, {"--method", "auto"}, ""},
      {"small_blotchy_clean", blotchy, {"--clean"}, ""},
      {"small_text_auto", note, {"--method", "auto"}, ""},
      {"small_text_clean", note, {"--clean"}, ""},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ToolRun run;
    EXPECT_FALSE(Convert(c.input, c.options, &run).empty()) << "the page is written all the same";
    // An exact comparison of all of standard error: a second message fails the case, and a case
    // with an empty warning must print nothing. The part of the input up to its last slash
    // supplies the directory.
    EXPECT_EQ(run.errors,
              c.warning.empty() ? "" : "tonecut: " + c.input.substr(0, c.input.rfind('/') + 1) + c.warning);
  }
}

TEST_F(CleanupOptionsTest, MisusedOptionsAreUsageErrors) {
  const std::string input = WriteBmp("page.bmp", GreyRecipe(20, 20, [](int32_t, int32_t) { return 200u; }));
  const std::string out = Path("out.bmp");
  // Three kinds of misuse: options that do not go with --call, --flat-share without --method auto,
  // and values that are out of range, not a number or not a known word.
  const std::vector<std::vector<std::string>> kCases = {
      {"--call", "ColorToBinary", "--despeckle", "2", input, "-o", out},
      {"--call", "GrayToBinary", "--dropout", "max", input, "-o", out},
      {"--call", "GrayToBinary", "--method", "auto", input, "-o", out},
      {"--flat-share", "0.5", input, "-o", out},
      {"--method", "auto", "--flat-share", "1.5", input, "-o", out},
      {"--method", "auto", "--flat-share", "half", input, "-o", out},
      {"--dropout", "purple", input, "-o", out},
      {"--despeckle", "-1", input, "-o", out},
  };
  for (const auto& args : kCases) {
    // Reads four words without a check, so a new case needs at least that many; the shortest now
    // has five.
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2] + " " + args[3]);
    const ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 2);
    // Searching backwards from position 0 can match only there, so this tests that the message
    // starts with the tool's name.
    EXPECT_EQ(run.errors.rfind("tonecut: ", 0), 0u) << run.errors;
  }
  // One check after the loop covers every case, because all of them name the same output and
  // nothing removes it in between.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tonecut::test

#endif  // TONECUT_TOOL_PATH
