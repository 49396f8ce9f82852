/*
 * Runs ConvertFile on small pages written to a scratch directory and checks what it returns, what
 * it tells its observer and what it leaves on disk. Each test writes its inputs, calls Run, then
 * compares the JobOutcome with the lists the Recorder gathered and the bytes of the output. The
 * recorder belongs to the fixture and adds up over jobs, so a test that runs more than one job
 * must reset it in between.
 */
#include "convert_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/tool_runner.h"

namespace tonecut::pages {
namespace {

namespace fs = std::filesystem;

// Everything a job tells, in order.
class Recorder : public FileJobObserver {
 public:
  void PageConverted(bool) override { ++converted; }
  void InputEnded(const InputEnd& end) override { ends.push_back(end); }
  void Problem(const std::string& subject, const std::string& reason) override {
    problems.emplace_back(subject, reason);
  }
  void Warning(const std::string&, const std::string& warning) override { warnings.push_back(warning); }
  void PageWritten(const std::string&, size_t, size_t, const std::string& path, const std::string&) override {
    written.push_back(path);
  }
  int converted = 0;
  std::vector<InputEnd> ends;
  std::vector<std::pair<std::string, std::string>> problems;
  std::vector<std::string> warnings;
  std::vector<std::string> written;
};

class ConvertFileTest : public test::ScratchDirectoryTest {
 protected:
  ConvertFileTest() : ScratchDirectoryTest("tonecut_convert_file_") {}

  // A grey page with a dark bar: it converts to a page with ink.
  std::string WriteGreyPage(const std::string& name) {
    // The header reads "P5", "40 30", "255": a binary greymap with one byte per pixel, so exactly
    // 40 x 30 = 1200 bytes must follow these 13.
    std::vector<uint8_t> bytes = {'P', '5', '\n', '4', '0', ' ', '3', '0', '\n', '2', '5', '5', '\n'};
    for (int y = 0; y < 30; ++y) {
      // Rows 10 to 13 get grey 20 and the others 230, which makes 160 dark pixels.
      for (int x = 0; x < 40; ++x) bytes.push_back(y >= 10 && y < 14 ? 20 : 230);
    }
    test::WriteFile(Path(name), bytes);
    return Path(name).string();
  }

  // The bytes start like a BMP but stop after five, short of the 14-byte file header, so there is
  // no page to read.
  std::string WriteDamaged(const std::string& name) {
    test::WriteFile(Path(name), {'B', 'M', 1, 2, 3});
    return Path(name).string();
  }

  // The claims last for one job, so a name claimed in one run cannot block the next. inputsWord is
  // the phrase a refusal uses for the inputs.
  JobOutcome Run(const FileJob& job, const std::string& inputsWord = "the input") {
    OutputClaims claims(job.inputs, inputsWord);
    return ConvertFile(job, ConversionSettings{}, TuningLevels{}, &claims, &recorder_);
  }

  Recorder recorder_;
};

TEST_F(ConvertFileTest, WritesTheOutputAndTellsItsPage) {
  const std::string input = WriteGreyPage("page.pgm");
  const std::string output = Path("out.bmp").string();
  const JobOutcome outcome = Run({{input}, 0, output, "", formats::OutputFormat::kBmp});
  EXPECT_EQ(outcome.status, JobStatus::kConverted);
  EXPECT_FALSE(outcome.outOfMemory);
  EXPECT_EQ(outcome.output, output);
  EXPECT_EQ(recorder_.converted, 1);
  EXPECT_TRUE(recorder_.problems.empty());
  EXPECT_EQ(recorder_.written, std::vector<std::string>{output});
  const std::vector<uint8_t> file = test::ReadFile(output);
  // 62 bytes are the file header (14), the info header (40) and two colours (2 x 4), so a larger
  // file also holds pixel rows.
  ASSERT_GT(file.size(), 62u);
  EXPECT_EQ(file[0], 'B');
  // The bit count lies 14 bytes into the info header, hence 14 + 14 = 28.
  EXPECT_EQ(file[28], 1);  // a 1-bit page
}

// With a directory and no format, the output is named from the bytes read:
// a PGM keeps its kind as PBM.
TEST_F(ConvertFileTest, NamesTheOutputFromTheInputsBytes) {
  const std::string input = WriteGreyPage("scan.pgm");
  const JobOutcome outcome = Run({{input}, 0, "", dir_.string(), std::nullopt});
  EXPECT_EQ(outcome.status, JobStatus::kConverted);
  EXPECT_EQ(outcome.output, Path("scan.pbm").string());
  const std::vector<uint8_t> file = test::ReadFile(Path("scan.pbm"));
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 2), "P4");
}

// What fails is told with its subject, and nothing is written.
TEST_F(ConvertFileTest, RefusalsAreToldAndLeaveNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> inputs;  // in the scratch directory; "damaged" is not a page
    std::string output;
    JobStatus status;
    // An empty entry matches whatever reason is given, but a problem must still have been told.
    std::vector<std::string> reasons;  // their start, in order
  };
  const Case kCases[] = {
      {"damaged_input", {"damaged.bmp"}, "out.bmp", JobStatus::kRefused, {""}},
      {"output_is_the_input", {"page.pgm"}, "page.pgm", JobStatus::kNotWritten, {"not written: "}},
      {"one_input_of_a_document_fails",
       {"page.pgm", "damaged.bmp"},
       "book.pdf",
       JobStatus::kRefused,
       {"", "not written: not every input converted"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A build that cannot write PDF would refuse this job for another reason. The std::string
    // makes the comparison one of text, not of pointers.
    if (c.name == std::string("one_input_of_a_document_fails") &&
        !formats::CanWrite(formats::OutputFormat::kPdf)) {
      continue;
    }
    recorder_ = Recorder();
    std::vector<std::string> inputs;
    for (const std::string& name : c.inputs) {
      inputs.push_back(name == "damaged.bmp" ? WriteDamaged(name) : WriteGreyPage(name));
    }
    const std::string output = Path(c.output).string();
    // Must be read before the job: when the output is the input, these are the page's own bytes.
    const std::vector<uint8_t> before = test::ReadFile(output);
    const JobOutcome outcome =
        Run({inputs, 0, output, "", FixedOutputFormat(std::nullopt, output)}, "one of the inputs");
    EXPECT_EQ(outcome.status, c.status);
    // ASSERT, because the loop below indexes problems by the reasons' count.
    ASSERT_EQ(recorder_.problems.size(), c.reasons.size());
    for (size_t i = 0; i < c.reasons.size(); ++i) {
      EXPECT_EQ(recorder_.problems[i].second.rfind(c.reasons[i], 0), 0u) << recorder_.problems[i].second;
    }
    EXPECT_TRUE(recorder_.written.empty());
    EXPECT_EQ(test::ReadFile(output), before);  // untouched, or still missing
    // In the second case this removes the input itself; the next case writes page.pgm anew.
    fs::remove(Path(c.output));
  }
}

}  // namespace
}  // namespace tonecut::pages
