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

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".bin") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Replay(fuzz::Target target, const fs::path& file) {
  const std::vector<uint8_t> bytes = ReadFile(file);
  return fuzz::RunInput(target, bytes.data(), bytes.size());
}

using CrasherTest = test::LeakCheckedTest;

TEST_F(CrasherTest, EveryKeptCrasherRunsClean) {
  for (const fs::path& file : FilesIn(TONECUT_CRASHER_DIR)) {
    SCOPED_TRACE(file.filename().string());
    // The name before the first '-' is the target that found it.
    const std::string name = file.filename().string();
    fuzz::Target target;
    ASSERT_TRUE(fuzz::FindTarget(name.substr(0, name.find('-')), &target)) << "unknown target";
    EXPECT_EQ(Replay(target, file), "");
  }
}

TEST_F(CrasherTest, SeedCorpusRunsCleanThroughEveryTarget) {
  const fs::path corpus = TONECUT_FUZZ_CORPUS_DIR;
  const std::vector<fs::path> convert = FilesIn(corpus / "convert");
  const std::vector<fs::path> rle = FilesIn(corpus / "expand_rle");
  ASSERT_FALSE(convert.empty());
  ASSERT_FALSE(rle.empty());
  for (fuzz::Target target : {fuzz::Target::kColorToBinary, fuzz::Target::kGrayToBinary,
                              fuzz::Target::kMakeBinaryImage}) {
    for (const fs::path& file : convert) {
      SCOPED_TRACE(std::string(fuzz::TargetName(target)) + " " + file.filename().string());
      EXPECT_EQ(Replay(target, file), "");
    }
  }
  for (const fs::path& file : rle) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_EQ(Replay(fuzz::Target::kExpandRle, file), "");
  }
}

}  // namespace
}  // namespace tonecut
