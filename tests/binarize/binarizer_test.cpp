/*
 * Checks what the Binarizer constructor and SetMode write into the mode and level fields, without
 * converting an image. FieldsOf copies the five mode fields into a ModeFields, so one comparison
 * covers them together and a failure prints them by name. The two levels are checked apart,
 * because they are stored the same way whichever of the tested modes is passed.
 */
#include "binarize/binarizer.h"

#include <gtest/gtest.h>

#include <climits>

namespace tonecut {
namespace {

struct ModeFields {
  int32_t useBlocks, useAdjoin, fixedThreshold, thresholdOffset, unsupported;
  bool operator==(const ModeFields& o) const {
    return useBlocks == o.useBlocks && useAdjoin == o.useAdjoin && fixedThreshold == o.fixedThreshold &&
           thresholdOffset == o.thresholdOffset && unsupported == o.unsupported;
  }
};

std::ostream& operator<<(std::ostream& os, const ModeFields& f) {
  return os << "{useBlocks " << f.useBlocks << ", useAdjoin " << f.useAdjoin << ", fixedThreshold "
            << f.fixedThreshold << ", thresholdOffset " << f.thresholdOffset << ", unsupported " << f.unsupported
            << "}";
}

ModeFields FieldsOf(const Binarizer& b) {
  return {b.useBlocks, b.useAdjoin, b.fixedThreshold, b.thresholdOffset, b.unsupported};
}

TEST(BinarizerTest, ConstructorSetsTheFieldsOfModeTwo) {
  // A made-up address will do because the test only compares the pointer; the constructor must
  // store it without calling through it.
  ProgressSink* progress = reinterpret_cast<ProgressSink*>(0x1234);
  const Binarizer binarizer(progress);
  EXPECT_EQ(FieldsOf(binarizer), (ModeFields{1, 1, 0, 0, 0}));
  EXPECT_EQ(binarizer.progress, progress);
}

TEST(BinarizerTest, EachModeSetsOnlyItsOwnFields) {
  // Every field starts at a value no mode writes, so a field that a mode
  // should keep shows up unchanged.
  const ModeFields start{11, 12, 13, 14, 15};
  // clang-format off
  struct Case {
    const char* name;
    uint32_t mode;
    ModeFields expected;
  } const kCases[] = {
      {"global_offset", 0, {0, 0, 13, 9, 15}},
      {"global_fixed", 1, {0, 0, 9, 14, 15}},
      {"blocks_value_ignored", 2, {1, 1, 13, 14, 15}},
      {"refused_keeps_adjoin", 3, {0, 12, 9, 14, 1}},
      {"mode_4_keeps_everything", 4, start},
      {"mode_all_ones_keeps_everything", 0xFFFFFFFFu, start},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Binarizer binarizer(nullptr);
    binarizer.useBlocks = start.useBlocks;
    binarizer.useAdjoin = start.useAdjoin;
    binarizer.fixedThreshold = start.fixedThreshold;
    binarizer.thresholdOffset = start.thresholdOffset;
    binarizer.unsupported = start.unsupported;
    // The value 9 differs from the start values, so the field it lands in shows: thresholdOffset
    // in mode 0, fixedThreshold in modes 1 and 3, none in modes 2, 4 and 0xFFFFFFFF.
    binarizer.SetMode(c.mode, 9, 8, 5);
    EXPECT_EQ(FieldsOf(binarizer), c.expected);
  }
}

TEST(BinarizerTest, ModesAboveThreeOnAFreshBinarizerMatchModeTwo) {
  Binarizer modeTwo(nullptr);
  modeTwo.SetMode(2, 0, 8, 5);
  // These modes write no mode field, so the constructor's values must already equal those of mode
  // 2. 0x80000000 is negative when read as signed, which would show up a signed comparison.
  for (uint32_t mode : {4u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(mode);
    Binarizer binarizer(nullptr);
    binarizer.SetMode(mode, -7, 8, 5);
    EXPECT_EQ(FieldsOf(binarizer), FieldsOf(modeTwo));
  }
}

TEST(BinarizerTest, LevelsAreStoredUnboundedForEveryMode) {
  for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(mode);
    Binarizer binarizer(nullptr);
    // The extremes would reveal clamping on storage; the second call shows that later levels
    // replace them.
    binarizer.SetMode(mode, 0, INT_MIN, INT_MAX);
    EXPECT_EQ(binarizer.adjoinDiffLevel, INT_MIN);
    EXPECT_EQ(binarizer.bwLevel, INT_MAX);
    binarizer.SetMode(mode, 0, -3, 30);
    EXPECT_EQ(binarizer.adjoinDiffLevel, -3);
    EXPECT_EQ(binarizer.bwLevel, 30);
  }
}

}  // namespace
}  // namespace tonecut
