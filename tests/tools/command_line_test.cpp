// The tool's command line: its option table against the lists that the
// bash completion and the man page keep of it, the walk that fills the
// settings, and how often a run opens each input.
#ifdef TONECUT_TOOL_PATH

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/bmp_file.h"
#include "help.h"
#include "options.h"
#include "settings.h"
#include "support/dib_bytes.h"
#include "support/tool_runner.h"

namespace tonecut::tool {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Whether `word` stands in `text` as a word of its own, not as the start of
// a longer one ("--dropout" is not in "--dropouts").
bool HasWord(const std::string& text, const std::string& word) {
  const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !part(text[at - 1]) || word[0] == '-') && (end == text.size() || !part(text[end])))
      return true;
  }
  return false;
}

// Every option and every word of each name table is in the completion
// script and on the man page (which spells "-" as "\-").
TEST(CommandLineTest, CompletionAndManPageListEveryOption) {
  const std::string completion = ReadText(TONECUT_SOURCE_DIR "/tools/tonecut-completion.bash");
  const std::string manPage = ReadText(TONECUT_SOURCE_DIR "/tools/tonecut.1");
  ASSERT_FALSE(completion.empty());
  ASSERT_FALSE(manPage.empty());
  const auto onManPage = [&](std::string word) {
    std::string escaped;
    for (char c : word) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return manPage.find(escaped) != std::string::npos;
  };
  for (const OptionEntry& entry : OptionTable()) {
    SCOPED_TRACE(entry.longName);
    EXPECT_TRUE(HasWord(completion, entry.longName));
    EXPECT_TRUE(onManPage(entry.longName));
    if (entry.shortName != nullptr) {
      EXPECT_TRUE(HasWord(completion, entry.shortName));
    }
  }
  std::vector<std::string> words;
  for (const auto& name : pages::kMethodNames) words.push_back(name.word);
  for (const auto& name : pages::kDropoutNames) words.push_back(name.word);
  for (const auto& name : pages::kCallNames) words.push_back(name.word);
  words.push_back(pages::NameOf(pages::kRuleNames, pages::Rule::kColour));
  words.push_back(pages::NameOf(pages::kRuleNames, pages::Rule::kGrey));
  for (formats::OutputFormat format : formats::kOutputFormats) words.push_back(formats::OutputFormatName(format));
  const std::string help = HelpText();
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(HasWord(completion, word));
    EXPECT_TRUE(onManPage(word));
    EXPECT_TRUE(HasWord(help, word));
  }
  for (const OptionEntry& entry : OptionTable()) EXPECT_TRUE(HasWord(help, entry.longName)) << entry.longName;
  // The settings' messages name each setting by an option the tool has.
  for (const pages::SettingName& name : pages::kSettingNames) {
    bool known = false;
    for (const OptionEntry& entry : OptionTable()) known = known || name.option == std::string(entry.longName);
    EXPECT_TRUE(known) << name.option;
  }
}

ParseOutcome Parse(std::vector<std::string> words, Options* options, std::string* error) {
  words.insert(words.begin(), "tonecut");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error);
}

// The walk over the table: attached and separate values, the settings and
// the tool's own fields, and the check after it.
TEST(CommandLineTest, TheWalkFillsTheSettings) {
  Options options;
  std::string error;
  ASSERT_EQ(Parse({"--method=auto", "--flat-share", "0.5", "-j2", "-q", "--dpi", "300,150", "a.png", "-obook.pbm",
                   "--", "-b", "-o"},
                  &options, &error),
            ParseOutcome::kRun)
      << error;
  EXPECT_EQ(options.settings.UsedMethod(), pages::Method::kAuto);
  EXPECT_EQ(options.settings.flatShare, 0.5);
  EXPECT_EQ(options.settings.dpiX, 300);
  EXPECT_EQ(options.settings.dpiY, 150);
  EXPECT_FALSE(options.settings.checkResult);  // -q: no warnings to look for
  EXPECT_EQ(options.jobs, 2u);
  EXPECT_EQ(options.inputs, (std::vector<std::string>{"a.png", "-b", "-o"}));
  EXPECT_EQ(options.output, "book.pbm");

  Options misspelt;
  EXPECT_EQ(Parse({"--despekle", "2", "a.png", "-o", "b.png"}, &misspelt, &error), ParseOutcome::kUsageError);
  EXPECT_EQ(error, "unknown option '--despekle'; did you mean '--despeckle'?");
  Options combined;
  EXPECT_EQ(Parse({"--shift", "1", "a.png", "-o", "b.png"}, &combined, &error), ParseOutcome::kUsageError);
  EXPECT_EQ(error, "--shift belongs to --method global");
}

class ToolRunTest : public test::ScratchDirectoryTest {
 protected:
  ToolRunTest() : ScratchDirectoryTest("tonecut_tool_run_") {}
};

// With -d each input is opened once, whether its output's name comes from
// -f or from the format read; the kernel tells every open (inotify).
TEST_F(ToolRunTest, DirectoryOutputsOpenEachInputOnce) {
  std::vector<std::string> inputs;
  for (const char* name : {"a.pgm", "b.pgm", "c.pgm"}) {
    std::vector<uint8_t> bytes = {'P', '5', '\n', '9', ' ', '7', '\n', '2', '5', '5', '\n'};
    for (int i = 0; i < 63; ++i) bytes.push_back(uint8_t(i % 9 < 4 ? 30 : 220));
    test::WriteFile(Path(name), bytes);
    inputs.push_back(Path(name).string());
  }
  for (const std::vector<std::string>& format : {std::vector<std::string>{}, {"-f", "bmp"}}) {
    SCOPED_TRACE(format.empty() ? "kept formats" : "-f bmp");
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    std::map<int, std::string> watched;
    for (const std::string& input : inputs) watched[inotify_add_watch(watcher, input.c_str(), IN_OPEN)] = input;
    std::vector<std::string> args = {"-j", "2"};
    args.insert(args.end(), format.begin(), format.end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-d", Path(format.empty() ? "kept" : "fixed").string()});
    const test::ProgramResult ran =
        test::RunProgram(TONECUT_TOOL_PATH, args, "/dev/null", "/dev/null", Path("errors"));
    EXPECT_EQ(ran.exitCode, 0) << ran.errors;
    std::map<std::string, int> opens;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(watcher, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_OPEN) != 0) ++opens[watched[event->wd]];
        at += sizeof(inotify_event) + event->len;
      }
    }
    close(watcher);
    for (const std::string& input : inputs) EXPECT_EQ(opens[input], 1) << input;
  }
}

// --info gives the resolution that the writers use: the whole number a
// header was rounded from, else the exact value (2000 pixels per metre is
// 50.8 dpi, which a PDF page takes).
TEST_F(ToolRunTest, InfoGivesTheExactResolution) {
  struct Case {
    int32_t pixelsPerMetre;
    const char* shown;
  };
  const Case kCases[] = {{11811, "300 x 300 dpi"}, {3780, "96 x 96 dpi"}, {2000, "50.8 x 50.8 dpi"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shown);
    test::DibRecipe recipe;
    recipe.width = 16;
    recipe.height = 4;
    recipe.palette = test::GreyPalette(256);
    recipe.pixel = [](int32_t x, int32_t) { return uint32_t(x * 16); };
    recipe.xPelsPerMeter = recipe.yPelsPerMeter = c.pixelsPerMetre;
    std::vector<uint8_t> file;
    std::string error;
    const std::vector<uint8_t> dib = test::BuildDib(recipe);
    ASSERT_TRUE(pages::WriteBmpFile(dib.data(), dib.size(), &file, &error)) << error;
    test::WriteFile(Path("page.bmp"), file);
    const test::ProgramResult ran = test::RunProgram(TONECUT_TOOL_PATH, {"--info", Path("page.bmp").string()},
                                                     "/dev/null", Path("info").string(), Path("errors"));
    EXPECT_EQ(ran.exitCode, 0) << ran.errors;
    const std::vector<uint8_t> info = test::ReadFile(Path("info"));
    EXPECT_NE(std::string(info.begin(), info.end()).find(std::string(", ") + c.shown + ";"), std::string::npos)
        << std::string(info.begin(), info.end());
  }
}

}  // namespace
}  // namespace tonecut::tool

#endif  // TONECUT_TOOL_PATH
