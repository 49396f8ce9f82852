// What the tool tells a user who slips: one table of command lines, each with
// its exit status and a part of what it prints, run end to end on small pages
// made here.
#ifdef TONECUT_TOOL_PATH

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/dib_builder.h"
#include "support/tool_runner.h"

namespace tonecut::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTool = TONECUT_TOOL_PATH;

// A BMP file around the DIB of `recipe`.
std::vector<uint8_t> BmpFile(const DibRecipe& recipe) {
  const std::vector<uint8_t> dib = BuildDib(recipe);
  std::vector<uint8_t> file = {'B', 'M'};
  const size_t size = 14 + dib.size();
  const size_t offBits = 14 + recipe.headerSize + 4 * recipe.palette.size();
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(size >> (8 * i)));
  file.insert(file.end(), 4, 0);
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(offBits >> (8 * i)));
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

// An 8-bit grey page: dark strokes on light paper.
DibRecipe TextPage(int32_t width, int32_t height) {
  DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = 8;
  recipe.palette = GreyPalette(256);
  recipe.pixel = [](int32_t x, int32_t y) { return x % 9 < 2 && y % 11 < 7 ? 40u : 210u; };
  return recipe;
}

class ToolMessagesTest : public ScratchDirectoryTest {
 protected:
  ToolMessagesTest() : ScratchDirectoryTest("tonecut-tool-messages-test") {}

  std::string Write(const std::string& name, const DibRecipe& recipe) {
    WriteFile(Path(name), BmpFile(recipe));
    return Path(name).string();
  }

  ProgramResult Run(const std::vector<std::string>& args) {
    return RunProgram(kTool, args, "/dev/null", "/dev/null", Path(".stderr"));
  }
};

TEST_F(ToolMessagesTest, EachSlipIsToldInTheUsersWords) {
  const std::string page = Write("page.bmp", TextPage(30, 20));
  const std::string out = Path("out.bmp").string();
  const std::string written = Path("written.bmp").string();  // the runs that convert
  const std::string missing = Path("nodir").string();
  const std::string absent = Path("absent.png").string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // part of standard error; empty: nothing on it
  };
  // clang-format off
  std::vector<Case> cases = {
      // One output, one format: a second one is not taken silently.
      {{page, "-o", out, "-o", written}, 2, "-o is given twice ('" + out + "' and '" + written + "'); give it once"},
      {{page, "-d", missing, "--output-dir", Path("d2").string()}, 2, "-d is given twice"},
      {{page, "-f", "png", "-f", "tiff", "-o", "-"}, 2, "-f is given twice ('png' and 'tiff')"},
      // An output named where an input would be, as other tools take it.
      {{page, absent}, 2, absent + " does not exist; to write it, use -o " + absent},
      {{page, page}, 2, "no output given"},
      // A shift that no page could take, and one that this page does not.
      {{"--method", "global", "--shift", "12", page, "-o", out}, 2,
       "--shift takes a whole number from -17 to 11, not '12'"},
      {{"--method", "global", "--shift", "-18", page, "-o", out}, 2, "from -17 to 11, not '-18'"},
      {{"-v", "--method", "global", "--shift", "11", page, "-o", written}, 0,
       "; --shift 11 not made: it would take the page's threshold 9 to 20, outside 1 to 14"},
      {{"-v", "--method", "global", "--shift", "-1", page, "-o", written}, 0,
       "global: threshold from the page's histogram, shifted by -1 where the result stays within 1 to 14; "
       "BWLevel 5\n"},
      // Levels above 10 are taken, and act as 10.
      {{"-v", "--bw-level", "12", "--adjoin-diff-level", "11", page, "-o", written}, 0,
       "BWLevel 12 (acts as 10), AdjoinDiffLevel 11 (acts as 10)"},
      // Short options bundle as in GNU tools.
      {{"-qj4", page, "-o", written}, 0, ""},
      {{"-vj2", page, "-o", written}, 0, page + " -> " + written + ": global: page smaller than 128 x 128"},
      {{"-vx", page, "-o", out}, 2, "unknown option '-x' in '-vx'"},
      {{"-vq", page, "-o", out}, 2, "-q (no messages but errors) and -v"},
      // Where an output cannot go, and a page over the size limit.
      {{page, "-o", missing + "/x.bmp"}, 3, "cannot write " + missing + "/x.bmp: directory " + missing +
                                               " does not exist"},
      {{page, "-d", missing + "/sub"}, 3, missing + "/sub: cannot create it: directory " + missing +
                                              " does not exist"},
      {{page, "-o", page + "/x.bmp"}, 3, page + " is not a directory"},
      {{"--max-pixels", "100", page, "-o", out}, 1, "30 x 20 pixels is more than the page-size limit of 100 pixels"},
  };
  // clang-format on
#ifdef TONECUT_HAVE_PNG
  // A PNG of the page, written by the tool itself.
  const std::string png = Path("page.png").string();
  ASSERT_EQ(Run({page, "-o", png}).exitCode, 0);
  cases.push_back({{"--max-pixels", "100", png, "-o", out},
                   1,
                   "PNG: 30 x 20 pixels is more than the page-size limit of 100 pixels"});
#endif
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    const ProgramResult result = Run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
    if (c.message.empty()) {
      EXPECT_EQ(result.errors, "");
    } else {
      EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    }
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(absent));
  EXPECT_TRUE(fs::exists(written));
}

}  // namespace
}  // namespace tonecut::test

#endif  // TONECUT_TOOL_PATH
