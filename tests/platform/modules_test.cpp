/*
 * Tests how the layer loads libraries, looks up functions and modules, and reports module paths. A
 * separately built probe library is loaded, called through looked-up functions and freed; the
 * running executable serves as the module that is present from the start. Expected paths come from
 * the test module's build-time path or from the process's own link under /proc, not from the layer
 * itself. Function pointers from the probe are valid just between its load and its FreeLibrary.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tonecut {
namespace {

// The shared library built by tests/platform/CMakeLists.txt.
constexpr const char* kTestModule = TONECUT_TEST_MODULE;

// Gives an empty string when the path did not fit: a cut name returns the full buffer size, so a
// length below the size is what marks a complete one.
std::string FileName(HMODULE module) {
  char path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return std::string(path, length < sizeof path ? length : 0);
}

// A looked-up function as its real type (through void (*)(), the one cast
// between function types that the compiler accepts without a warning).
template <typename Function>
Function* AsFunction(FARPROC proc) {
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(proc));
}

std::string ExecutablePath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(ModulesTest, LoadedLibraryGivesItsFunctionsAndIsFoundByNameUntilFreed) {
  const std::string moduleFileName = std::filesystem::path(kTestModule).filename().string();
  // Also a precondition: if the module were already loaded, the single FreeLibrary at the end
  // would not unload it.
  ASSERT_EQ(GetModuleHandleA(moduleFileName.c_str()), nullptr);  // not loaded yet

  HMODULE module = LoadLibraryExA(kTestModule, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(module, nullptr);
  auto answer = AsFunction<int()>(GetProcAddress(module, "ProbeAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
  // An ordinal arrives as a small number in place of the name pointer, so it has to be refused
  // without reading memory at address 1.
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<const char*>(1)), nullptr);  // an ordinal

  EXPECT_EQ(GetModuleHandleA(moduleFileName.c_str()), module);
  EXPECT_EQ(GetModuleHandleA(kTestModule), module);
  EXPECT_EQ(FileName(module), kTestModule);

  // Inside a shared object, "tonecut.dll" is that object.
  auto ownFileName = AsFunction<DWORD(char*, DWORD)>(GetProcAddress(module, "ProbeOwnModuleFileName"));
  ASSERT_NE(ownFileName, nullptr);
  char path[MAX_PATH * 4];
  const DWORD length = ownFileName(path, sizeof path);
  ASSERT_LT(length, sizeof path);
  EXPECT_EQ(std::string(path, length), kTestModule);

  EXPECT_EQ(FreeLibrary(module), TRUE);
  // One load and one free are enough, which shows that the GetModuleHandleA lookups above did not
  // add a reference.
  EXPECT_EQ(GetModuleHandleA(moduleFileName.c_str()), nullptr);
}

TEST(ModulesTest, FailuresGiveNullOrFalse) {
  EXPECT_EQ(LoadLibraryExA("/nonexistent/libnothing.so", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
  EXPECT_EQ(LoadLibraryExA(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetModuleHandleA("libnothing.so"), nullptr);
  EXPECT_EQ(GetModuleHandleA(""), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "ProbeAnswer"), nullptr);
  EXPECT_EQ(FreeLibrary(nullptr), FALSE);
  char path[16];
  // With no buffer or no room the result is 0. The array is left uninitialized because nothing
  // reads it.
  EXPECT_EQ(GetModuleFileNameA(nullptr, nullptr, 16), 0u);
  EXPECT_EQ(GetModuleFileNameA(nullptr, path, 0), 0u);
}

TEST(ModulesTest, OwnModuleIsTheExecutableWhenLinkedStatically) {
  HMODULE executable = GetModuleHandleA(nullptr);
  ASSERT_NE(executable, nullptr);
  EXPECT_EQ(GetModuleHandleA("tonecut.dll"), executable);
  // The module name is matched without regard to case.
  EXPECT_EQ(GetModuleHandleA("TONECUT.DLL"), executable);

  const std::string ownPath = FileName(GetModuleHandleA("tonecut.dll"));
  EXPECT_EQ(ownPath, ExecutablePath());
  const size_t separator = ownPath.rfind(kPathSeparator);
  ASSERT_NE(separator, std::string::npos);
  EXPECT_EQ(ownPath.substr(0, separator), std::filesystem::path(ExecutablePath()).parent_path().string());
  EXPECT_EQ(FileName(nullptr), ownPath);

  const std::string executableName = std::filesystem::path(ExecutablePath()).filename().string();
  EXPECT_EQ(GetModuleHandleA(executableName.c_str()), executable);
}

TEST(ModulesTest, FileNameThatDoesNotFitIsCutAndNothingIsWrittenPastTheBuffer) {
  const std::string path = ExecutablePath();
  const DWORD length = static_cast<DWORD>(path.size());
  struct Case {
    const char* name;
    DWORD size;
    DWORD result;
    std::string text;
  };
  // For a path of 20 characters, sizes 28 and 21 return 20 with the whole path, size 20 returns 20
  // with 19 characters, and size 1 returns 1 with an empty string. The terminator takes one place
  // in each case.
  const Case kCases[] = {
      {"room_to_spare", length + 8, length, path},
      {"exactly_fits", length + 1, length, path},
      {"one_short", length, length, path.substr(0, length - 1)},
      {"one_byte", 1, 1, ""},
  };
  constexpr size_t kGuard = 16;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The call is told c.size, but the buffer goes on for 16 more '#' bytes, so a write past the
    // stated end lands in memory the test can inspect.
    std::vector<char> buffer(c.size + kGuard, '#');
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), c.size), c.result);
    EXPECT_EQ(std::string(buffer.data()), c.text);
    for (size_t i = c.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << "written at " << i;
  }
}

}  // namespace
}  // namespace tonecut
