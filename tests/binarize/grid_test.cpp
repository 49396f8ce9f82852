/*
 * Checks how block estimates become final thresholds, one block row at a time. ScanNeighbourRow
 * folds a stretch of a row into a running minimum and a flag for differing values;
 * CompleteThresholdRow fills undetermined blocks and limits determined ones. The results of one
 * row are input to the next as previousFinal, so rows have to be completed in order.
 */
#include "binarize/grid.h"

#include <gtest/gtest.h>

#include <vector>

namespace tonecut {
namespace {

constexpr int16_t U = 255;  // undetermined

using Row = std::vector<int16_t>;

// An estimate is held to one above the lowest around it: in {9, 4, 3, U} the 9 becomes 4 + 1 = 5,
// while 4 may stay beside 3. The final U copies 3, the only estimate next to it. Between 5 and 7
// the values differ, so a gap gets 5 + 1 = 6.
struct CompletionCase {
  const char* name;
  RowPosition position;
  Row estimates;
  // Scanned only as far as the nearest estimates in the block's own row: with 3 and 9 at columns 2
  // and 5, the 1 at either end does not reach columns 3 and 4, which get 3 + 1 = 4.
  Row next;           // zeros where the call passes a guard row
  Row previous;       // likewise
  // Matters in these cases only when no estimate is in reach: {3, 9, 2} gives 3, then min(3, 9) =
  // 3, then min(3, 2) = 2. A first row ignores it and falls back to 8.
  Row previousFinal;  // likewise
  Row expected;
};

// clang-format off
const CompletionCase kCases[] = {
    {"held_to_one_above_lowest_neighbour", FirstRow,
     {9, 4, 3, U}, {U, U, U, U}, {0, 0, 0, 0}, {0, 0, 0, 0},
     {5, 4, 3, 3}},
    {"between_two_estimates_takes_lower_plus_one", MiddleRow,
     {U, 5, U, U, 7}, {U, U, U, U, U}, {U, U, U, U, U}, {1, 1, 1, 1, 1},
     {5, 5, 6, 6, 6}},
    {"lone_estimate_first_row", FirstRow,
     {U, 5, U}, {U, U, U}, {0, 0, 0}, {0, 0, 0},
     {5, 5, 5}},
    {"lone_estimate_middle_row", MiddleRow,
     {U, 5, U}, {U, U, U}, {U, U, U}, {1, 1, 1},
     {5, 5, 5}},
    {"lone_estimate_last_row", LastRow,
     {U, 5, U}, {0, 0, 0}, {U, U, U}, {1, 1, 1},
     {5, 5, 5}},
    {"nothing_anywhere_first_row_gives_8", FirstRow,
     {U, U, U}, {U, U, U}, {0, 0, 0}, {0, 0, 0},
     {8, 8, 8}},
    {"nothing_anywhere_middle_row_follows_left_and_previous", MiddleRow,
     {U, U, U}, {U, U, U}, {U, U, U}, {3, 9, 2},
     {3, 3, 2}},
    {"nothing_anywhere_last_row_follows_left_and_previous", LastRow,
     {U, U, U}, {0, 0, 0}, {U, U, U}, {3, 9, 2},
     {3, 3, 2}},
    {"next_row_scanned_between_own_estimates", FirstRow,
     {U, U, 3, U, U, 9, U}, {1, U, U, U, U, U, 1}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0},
     {2, 2, 2, 4, 4, 2, 2}},
    {"capped_at_10", FirstRow,
     {11, 11, U}, {U, U, U}, {0, 0, 0}, {0, 0, 0},
     {10, 10, 10}},
    {"first_row_ignores_previous_row", FirstRow,
     {U, U, U}, {U, 4, U}, {1, 1, 1}, {1, 1, 1},
     {4, 4, 4}},
    {"last_row_ignores_next_row", LastRow,
     {U, U, U}, {1, 1, 1}, {U, 4, U}, {1, 1, 1},
     {4, 4, 4}},
    {"disagreeing_neighbour_rows_add_one", MiddleRow,
     {U, U, U}, {U, 4, U}, {U, 6, U}, {1, 1, 1},
     {5, 5, 5}},
};
// clang-format on

TEST(CompleteThresholdRowTest, CompletesOneBlockRow) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // No case expects -1, so a column left unwritten fails the comparison.
    Row final(c.estimates.size(), -1);
    const auto columns = static_cast<int32_t>(c.estimates.size());
    EXPECT_EQ(CompleteThresholdRow(final.data(), c.previousFinal.data(), columns, c.position, c.estimates.data(),
                                   c.next.data(), c.previous.data()),
              1);
    EXPECT_EQ(final, c.expected);
  }
}

TEST(CompleteThresholdRowTest, NoColumnsWritesNothing) {
  int16_t final[1] = {-1};
  const int16_t row[1] = {U};
  EXPECT_EQ(CompleteThresholdRow(final, row, 0, MiddleRow, row, row, row), 1);
  EXPECT_EQ(final[0], -1);
}

TEST(ScanNeighbourRowTest, FoldsDeterminedValues) {
  struct Case {
    const char* name;
    int16_t minimum;
    // Both ends are inclusive: 1 to 1 reads one value, 2 to 1 reads none and leaves minimum and
    // flag alone.
    int32_t first, last;
    Row row;
    int16_t expectedMinimum;
    int32_t expectedDiffers;
  } const cases[] = {
      {"undetermined_values_ignored", U, 0, 2, {U, 4, 4}, 4, 0},
      {"lower_after_higher", U, 0, 1, {6, 4}, 4, 1},
      {"higher_after_lower", U, 0, 1, {4, 6}, 4, 1},
      {"first_value_replaces_empty_minimum_quietly", U, 1, 1, {3, 7}, 7, 0},
      {"equal_to_minimum_changes_nothing", 5, 0, 1, {5, 5}, 5, 0},
      {"empty_range", 5, 2, 1, {1, 1, 1}, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int16_t minimum = c.minimum;
    int32_t differs = 0;
    ScanNeighbourRow(c.first, c.last, minimum, differs, c.row.data());
    EXPECT_EQ(minimum, c.expectedMinimum);
    EXPECT_EQ(differs, c.expectedDiffers);
  }
}

}  // namespace
}  // namespace tonecut
