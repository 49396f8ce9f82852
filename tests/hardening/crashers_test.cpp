// Every input that once broke a fuzz target is kept in tests/data/crashers/
// as <target>-<what>.bin and replayed here through the fuzzers' own checks;
// the seed corpus is replayed too, so that the checks hold in every build,
// not only in the fuzzing stage.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One input and the target it goes through.
struct KeptInput {
  fuzz::Target target;
  fs::path file;
};

// The .bin files of `folder`, in name order. Any other file except a README
// is reported: an input kept under a wrong name would never be replayed.
std::vector<fs::path> BinFilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().extension() == ".bin") {
      files.push_back(entry.path());
    } else if (entry.path().filename() != "README.md") {
      ADD_FAILURE() << entry.path() << " is not replayed: name it <target>-<what>.bin";
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every kept crasher through the target named before the first '-' of its
// name, every conversion seed through the three entry points, every RLE seed
// through the decoder.
std::vector<KeptInput> InputsToReplay() {
  std::vector<KeptInput> inputs;
  for (const fs::path& file : BinFilesIn(TONECUT_CRASHER_DIR)) {
    const std::string name = file.filename().string();
    // The file readers' findings need the tool's readers: the formats tests
    // replay them (tests/pages/formats/file_readers_test.cpp).
    if (name.rfind("file_readers-", 0) == 0) continue;
    fuzz::Target target;
    if (!fuzz::FindTarget(name.substr(0, name.find('-')), &target)) {
      ADD_FAILURE() << name << ": no fuzz target of that name";
      continue;
    }
    inputs.push_back({target, file});
  }
  const fs::path corpus = TONECUT_FUZZ_CORPUS_DIR;
  for (const fs::path& file : BinFilesIn(corpus / "convert")) {
    for (fuzz::Target target :
         {fuzz::Target::kColorToBinary, fuzz::Target::kGrayToBinary, fuzz::Target::kMakeBinaryImage}) {
      inputs.push_back({target, file});
    }
  }
  for (const fs::path& file : BinFilesIn(corpus / "expand_rle")) {
    inputs.push_back({fuzz::Target::kExpandRle, file});
  }
  return inputs;
}

std::string Replay(const KeptInput& input) {
  const std::vector<uint8_t> bytes = ReadFile(input.file);
  return fuzz::RunInput(input.target, bytes.data(), bytes.size());
}

using CrasherTest = test::LeakCheckedTest;

TEST_F(CrasherTest, EveryKeptCrasherAndSeedRunsClean) {
  // A folder that moved or a corpus that went missing must not turn this
  // into a test that replays nothing and passes.
  ASSERT_TRUE(fs::is_directory(TONECUT_CRASHER_DIR)) << TONECUT_CRASHER_DIR;
  ASSERT_TRUE(fs::is_directory(fs::path(TONECUT_FUZZ_CORPUS_DIR) / "convert"));
  ASSERT_TRUE(fs::is_directory(fs::path(TONECUT_FUZZ_CORPUS_DIR) / "expand_rle"));
  const std::vector<KeptInput> inputs = InputsToReplay();
  ASSERT_FALSE(inputs.empty()) << "nothing to replay";
  bool anyRle = false;
  bool anyConversion = false;
  for (const KeptInput& input : inputs) {
    SCOPED_TRACE(std::string(fuzz::TargetName(input.target)) + " " + input.file.filename().string());
    EXPECT_EQ(Replay(input), "");
    (input.target == fuzz::Target::kExpandRle ? anyRle : anyConversion) = true;
  }
  EXPECT_TRUE(anyRle) << "no input for the RLE decoder";
  EXPECT_TRUE(anyConversion) << "no input for the entry points";
}

}  // namespace
}  // namespace tonecut
