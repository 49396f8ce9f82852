#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "api/convert_page.h"
#include "settings/profile.h"
#include "support/dib_builder.h"
#include "support/scoped_env.h"
#include "support/shared_library_copy.h"

namespace tonecut {
namespace {

using test::ScopedEnv;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test program is linked statically, so its own directory holds the
// settings library that the lookups load.
TEST(ProfileTest, ReturnsTheSettingsLibrarysValueUntested) {
  ScopedEnv values("TONECUT_DIZIVE_VALUES", "Options/BWLevel=-2147483648;Other/Key=77");
  EXPECT_EQ(ReadProfileInt("Options", "BWLevel", 5), INT32_MIN);
  EXPECT_EQ(ReadProfileInt("Other", "Key", 1), 77);
  EXPECT_EQ(ReadProfileInt("Options", "Missing", 42), 42);
}

TEST(ProfileTest, ReadsAdjoinDiffLevelFirstAndLoadsAfreshForEachLookup) {
  const std::string directory = test::MakeTemporaryDirectory();
  const std::string log = directory + "/lookups";
  ScopedEnv logEnv("TONECUT_DIZIVE_LOG", log);
  ScopedEnv values("TONECUT_DIZIVE_VALUES", "Options/AdjoinDiffLevel=3;Options/BWLevel=9");
  int32_t adjoin = 0, bw = 0;
  ReadTuningLevels(&adjoin, &bw);
  EXPECT_EQ(adjoin, 3);
  EXPECT_EQ(bw, 9);
  EXPECT_EQ(ReadFile(log), "Options/AdjoinDiffLevel\nOptions/BWLevel\n");
}

// A page on which the two levels show: a mid-grey field with a darker stroke.
std::vector<uint8_t> ProbePage() {
  test::DibRecipe recipe;
  recipe.width = 140;
  recipe.height = 130;
  recipe.bitCount = 8;
  recipe.palette = test::GreyPalette(256);
  recipe.pixel = [](int32_t x, int32_t y) -> uint32_t { return (x / 7 + y / 5) % 9 == 0 ? 90 : 150 + (x % 40); };
  return test::BuildDib(recipe);
}

std::vector<uint8_t> ConvertWithLevels(const std::vector<uint8_t>& page, int32_t adjoin, int32_t bw) {
  HGLOBAL block = test::MakeBlock(page);
  ConversionRequest request;
  request.adjoinDiffLevel = adjoin;
  request.bwLevel = bw;
  WORD err = 7;
  HGLOBAL out = ConvertPage(block, request, nullptr, &err);
  EXPECT_EQ(err, 0);
  std::vector<uint8_t> bytes = out != nullptr ? test::ReadBlock(out) : std::vector<uint8_t>{};
  GlobalFree(out);
  GlobalFree(block);
  return bytes;
}

std::vector<uint8_t> ConvertThroughCopy(const test::SharedLibraryCopy& copy, const std::vector<uint8_t>& page) {
  void* block = copy.MakeBlock(page);
  unsigned short err = 7;
  void* out = copy.colorToBinary(block, nullptr, &err);
  EXPECT_EQ(err, 0);
  std::vector<uint8_t> bytes = out != nullptr ? copy.ReadBlock(out) : std::vector<uint8_t>{};
  copy.globalFree(out);
  copy.globalFree(block);
  return bytes;
}

// Beside a copy of the shared library: nothing, a settings library without the
// export, or one with it. Either of the first two gives the defaults 8 and 5.
TEST(ProfileTest, SharedLibraryFindsTheSettingsLibraryBesideItself) {
  const std::vector<uint8_t> page = ProbePage();
  const std::vector<uint8_t> defaults = ConvertWithLevels(page, 8, 5);
  const std::vector<uint8_t> tuned = ConvertWithLevels(page, 5, 10);
  ASSERT_NE(defaults, tuned) << "the probe page must show the levels";
  ScopedEnv values("TONECUT_DIZIVE_VALUES", "Options/AdjoinDiffLevel=5;Options/BWLevel=10");

  struct Case {
    const char* name;
    const char* settingsLibrary;  // copied beside the library, or null
    const std::vector<uint8_t>* expected;
  } cases[] = {
      {"absent", nullptr, &defaults},
      {"without_export", TONECUT_DIZIVE_WITHOUT_EXPORT, &defaults},
      {"with_export", TONECUT_DIZIVE_WITH_EXPORT, &tuned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = test::MakeTemporaryDirectory();
    if (c.settingsLibrary != nullptr) {
      ASSERT_TRUE(test::CopyFile(c.settingsLibrary, directory + "/Dizive.dll"));
    }
    test::SharedLibraryCopy copy(directory);
    ASSERT_TRUE(copy.loaded()) << dlerror();
    EXPECT_EQ(ConvertThroughCopy(copy, page), *c.expected);
    // The settings library is released after every lookup.
    const std::string settingsPath = directory + "/Dizive.dll";
    EXPECT_EQ(dlopen(settingsPath.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  }
}

// A directory whose path with "Dizive.dll" would not fit in 260 characters:
// nothing is loaded, and the defaults hold even though a settings library lies
// there.
TEST(ProfileTest, OverlongDirectoryLoadsNothing) {
  const std::vector<uint8_t> page = ProbePage();
  ScopedEnv values("TONECUT_DIZIVE_VALUES", "Options/AdjoinDiffLevel=5;Options/BWLevel=10");
  std::string directory = test::MakeTemporaryDirectory();
  while (directory.size() < 270) {
    directory += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  }
  ASSERT_TRUE(test::CopyFile(TONECUT_DIZIVE_WITH_EXPORT, directory + "/Dizive.dll"));
  test::SharedLibraryCopy copy(directory);
  ASSERT_TRUE(copy.loaded()) << dlerror();
  EXPECT_EQ(ConvertThroughCopy(copy, page), ConvertWithLevels(page, 8, 5));
}

}  // namespace
}  // namespace tonecut
