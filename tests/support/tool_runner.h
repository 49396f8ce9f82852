// What the end-to-end tests of the tool share: a scratch directory, whole
// files read and written as bytes, and a program run without a shell.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tonecut::test {

// A new, empty directory under /tmp whose name starts with `prefix`; empty
// when it cannot be made.
std::filesystem::path MakeScratchDirectory(const std::string& prefix);

// A fixture with a scratch directory of its own for each test, removed with
// everything in it afterwards.
class ScratchDirectoryTest : public ::testing::Test {
 protected:
  explicit ScratchDirectoryTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    dir_ = MakeScratchDirectory(prefix_);
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

// The whole of the file at `path`; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes`.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

struct ProgramResult {
  int exitCode = -1;   // -1 when it did not end by exiting
  std::string errors;  // what it wrote to standard error
  long peakKb = 0;     // the largest resident size it reached, in KiB
};

// Runs `program` with `args` and no shell: standard input from `input`,
// standard output into `output`, standard error through `errorsFile` (removed
// afterwards), the test's environment with `extraEnvironment` ("NAME=value")
// added. A program that cannot be started is a test failure.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, const std::string& output,
                         const std::filesystem::path& errorsFile,
                         const std::vector<std::string>& extraEnvironment = {});

}  // namespace tonecut::test
