/*
 * Gives tests their scratch directories and whole-file access, and starts a program with its three
 * standard streams tied to files. A run builds the argument and environment arrays, spawns the
 * child, waits for it and only then reads back its standard error, so there is no pipe that could
 * fill up and stall the child. Exit code, peak memory and error text come back together in one
 * ProgramResult.
 */
#include "support/tool_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

extern char** environ;

namespace tonecut::test {

namespace fs = std::filesystem;

fs::path MakeScratchDirectory(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp replaces the six X's in place, so the pattern has to be a writable string that ends
  // with them.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, const std::string& output, const fs::path& errorsFile,
                         const std::vector<std::string>& extraEnvironment) {
  const std::string errors = errorsFile.string();
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  // These pointers reach into `words`, which must neither grow nor go away before the spawn; the
  // null entry ends the list.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = extraEnvironment;
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ProgramResult result;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return result;
  }
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, because it also fills in the resource usage of this one child, peak
  // memory included.
  wait4(pid, &status, 0, &usage);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.peakKb = usage.ru_maxrss;
  const std::vector<uint8_t> text = ReadFile(errors);
  result.errors.assign(text.begin(), text.end());
  fs::remove(errors);
  return result;
}

}  // namespace tonecut::test
