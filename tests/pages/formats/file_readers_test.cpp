// The seeds and kept findings of the file readers' fuzz target, replayed
// through its checks in every build, not only in the fuzzing stage.
#ifdef TONECUT_FILE_READER_CHECKS

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/file_readers.h"

namespace tonecut::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FileReaderFuzzInputsTest, EverySeedAndKeptFindingRunsClean) {
  std::vector<fs::path> inputs;
  ASSERT_TRUE(fs::is_directory(TONECUT_READER_CORPUS_DIR)) << TONECUT_READER_CORPUS_DIR;
  for (const auto& entry : fs::directory_iterator(TONECUT_READER_CORPUS_DIR)) inputs.push_back(entry.path());
  const size_t seeds = inputs.size();
  ASSERT_GT(seeds, 0u) << "no seed to replay";
  for (const auto& entry : fs::directory_iterator(TONECUT_TEST_DATA_DIR "/crashers")) {
    if (entry.path().filename().string().rfind("file_readers-", 0) == 0) inputs.push_back(entry.path());
  }
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const std::vector<uint8_t> bytes = ReadBytes(input);
    EXPECT_EQ(fuzz::CheckFileReaders(bytes.data(), bytes.size()), "");
  }
}

}  // namespace
}  // namespace tonecut::test

#endif  // TONECUT_FILE_READER_CHECKS
