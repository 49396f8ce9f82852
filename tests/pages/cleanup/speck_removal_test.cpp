/*
 * Checks that RemoveSpecks clears small ink components in place in packed 1-bit rows. Each test
 * builds a page as Rows, hands its raw bytes, size and stride to the call, and compares what is
 * left with a drawn result, with a slow flood fill, or with a copy taken beforehand. The drawn
 * cases pin the connectivity and size rule, and the flood fill extends the same rule to pages too
 * large to draw. Where the return value is checked, it must be the number of pixels cleared, or -1
 * when working memory runs out.
 */
#include "cleanup/speck_removal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

// 1-bit rows as the output bitmap holds them (a clear bit is ink), drawn from
// text: '#' ink, anything else paper. Padding bits are set, as in a white page.
struct Rows {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  std::vector<uint8_t> bytes;

  bool Ink(int32_t x, int32_t y) const {
    // The leftmost pixel is the top bit of its byte: x = 10 lies in byte 1 under mask 0x20.
    // Nothing checks the range, so callers must keep x and y inside the page, or they reach
    // padding bits or another row.
    return (bytes[static_cast<size_t>(y) * stride + x / 8] & (0x80 >> (x % 8))) == 0;
  }
  void SetInk(int32_t x, int32_t y) {
    bytes[static_cast<size_t>(y) * stride + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
  }
  std::string Text() const {
    std::string text;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) text += Ink(x, y) ? '#' : '.';
      text += '\n';
    }
    return text;
  }
};

Rows BlankRows(int32_t width, int32_t height) {
  Rows rows;
  rows.width = width;
  rows.height = height;
  // Rows are padded to whole 32-bit words: 130 pixels round up to 5 words, a stride of 20 bytes.
  rows.stride = (width + 31) / 32 * 4;
  rows.bytes.assign(static_cast<size_t>(rows.stride) * height, 0xFF);
  return rows;
}

// The first line sets the width, so there must be at least one line and none may be shorter than
// the first.
Rows FromText(const std::vector<std::string>& lines) {
  Rows rows = BlankRows(static_cast<int32_t>(lines[0].size()), static_cast<int32_t>(lines.size()));
  for (int32_t y = 0; y < rows.height; ++y) {
    for (int32_t x = 0; x < rows.width; ++x) {
      if (lines[y][x] == '#') rows.SetInk(x, y);
    }
  }
  return rows;
}

// The plain statement of the rule: flood-fill every 8-connected component and
// clear it when it has at most `largest` pixels.
Rows ReferenceSpeckRemoval(const Rows& in, int32_t largest) {
  // Ink is looked up in `in` and cleared only in `out`, so the search sees the page as it was
  // throughout.
  Rows out = in;
  std::vector<int> seen(static_cast<size_t>(in.width) * in.height, 0);
  for (int32_t y0 = 0; y0 < in.height; ++y0) {
    for (int32_t x0 = 0; x0 < in.width; ++x0) {
      if (!in.Ink(x0, y0) || seen[static_cast<size_t>(y0) * in.width + x0]) continue;
      std::vector<std::pair<int32_t, int32_t>> component, stack = {{x0, y0}};
      seen[static_cast<size_t>(y0) * in.width + x0] = 1;
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        component.push_back({x, y});
        for (int32_t dy = -1; dy <= 1; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= in.width || ny >= in.height || !in.Ink(nx, ny)) continue;
            int& mark = seen[static_cast<size_t>(ny) * in.width + nx];
            if (mark == 0) {
              // Marked when pushed, not when popped: a pixel reached from several neighbours would
              // otherwise be stacked twice and inflate the component's size.
              mark = 1;
              stack.push_back({nx, ny});
            }
          }
        }
      }
      // With `largest` at 0 this skips every component, since each holds at least its starting
      // pixel.
      if (static_cast<int32_t>(component.size()) > largest) continue;
      for (const auto& [x, y] : component) {
        out.bytes[static_cast<size_t>(y) * out.stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return out;
}

class SpeckRemovalTest : public test::LeakCheckedTest {};

TEST_F(SpeckRemovalTest, RemovesComponentsUpToTheSizeAndKeepsLargerOnes) {
  struct Case {
    const char* name;
    int32_t largest;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  // clang-format off
  const Case kCases[] = {
      {"lone_pixels_go_a_stroke_stays", 1,
       {"#.....", "..####", "......", "#....#"},
       {"......", "..####", "......", "......"}},
      {"diagonal_neighbours_are_one_component", 1,
       {"#.....", ".#....", "......", "....#."},
       {"#.....", ".#....", "......", "......"}},
      {"diagonal_pair_goes_at_two", 2,
       {"#.....", ".#....", "......", "....##"},
       {"......", "......", "......", "......"}},
      // The two arms meet only in the last row: the labelling must join the
      // components it first saw apart (9 pixels in all).
      {"u_shape_counted_as_one", 8,
       {"#...#.", "#...#.", "#...#.", ".###.."},
       {"#...#.", "#...#.", "#...#.", ".###.."}},
      {"u_shape_removed_at_its_size", 9,
       {"#...#.", "#...#.", "#...#.", ".###.."},
       {"......", "......", "......", "......"}},
      {"zero_keeps_everything", 0,
       {"#.....", "......", "..#..."},
       {"#.....", "......", "..#..."}},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rows rows = FromText(c.before);
    const Rows expected = FromText(c.after);
    RemoveSpecks(rows.bytes.data(), rows.width, rows.height, rows.stride, c.largest);
    // Text() leaves out the padding bits, so this compares pixels only, and a failure prints both
    // pages as drawings.
    EXPECT_EQ(rows.Text(), expected.Text());
  }
}

TEST_F(SpeckRemovalTest, RunsAcrossWordAndByteBoundariesAndTheRowEnd) {
  // 130 pixels: runs that cross the 64-pixel words, end at the last pixel, and
  // a two-row speck at the right edge; the padding bits must stay set.
  Rows rows = BlankRows(130, 3);
  for (int32_t x = 60; x < 70; ++x) rows.SetInk(x, 0);    // 10 pixels over a word boundary
  for (int32_t x = 120; x < 130; ++x) rows.SetInk(x, 1);  // 10 pixels to the row end
  rows.SetInk(129, 2);                                    // joins the row-end run
  rows.SetInk(0, 2);                                      // lone pixel
  const Rows expected = ReferenceSpeckRemoval(rows, 10);
  const int64_t removed = RemoveSpecks(rows.bytes.data(), rows.width, rows.height, rows.stride, 10);
  EXPECT_EQ(rows.Text(), expected.Text());
  // The run of 10 in row 0 plus the lone pixel; the other component has 10 + 1 = 11 pixels, one
  // above the limit.
  EXPECT_EQ(removed, 11);
  EXPECT_FALSE(rows.Ink(60, 0)) << "a run of 10 goes at 10";
  EXPECT_TRUE(rows.Ink(125, 1)) << "the run of 11 with its corner stays";
  for (int32_t y = 0; y < rows.height; ++y) {
    // Byte 16 holds pixels 128 and 129 in its top two bits, so its low six bits are padding.
    EXPECT_EQ(rows.bytes[static_cast<size_t>(y) * rows.stride + 16] & 0x3F, 0x3F) << "padding of row " << y;
    EXPECT_EQ(rows.bytes[static_cast<size_t>(y) * rows.stride + 17], 0xFF) << "padding of row " << y;
  }
}

TEST_F(SpeckRemovalTest, AgreesWithFloodFillOnRandomPages) {
  // The fixed seed makes every run draw the same pages. The pages share one sequence, so adding a
  // width or density changes those drawn after it.
  std::mt19937 random(20261223);
  // Widths below one byte, on either side of a 64-pixel word, and across several words.
  for (const int32_t width : {1, 7, 63, 64, 65, 200}) {
    for (const int density : {10, 45, 70}) {
      Rows rows = BlankRows(width, 37);
      for (int32_t y = 0; y < rows.height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          if (static_cast<int>(random() % 100) < density) rows.SetInk(x, y);
        }
      }
      // At 500 the pages of width 1 and 7 must come out blank, as they have only 37 and 259
      // pixels.
      for (const int32_t largest : {1, 3, 12, 500}) {
        SCOPED_TRACE("width " + std::to_string(width) + ", density " + std::to_string(density) + "%, largest " +
                     std::to_string(largest));
        Rows cleaned = rows;
        const Rows expected = ReferenceSpeckRemoval(rows, largest);
        const int64_t before = CountInk(rows.bytes.data(), width, rows.height, rows.stride);
        const int64_t removed = RemoveSpecks(cleaned.bytes.data(), width, rows.height, rows.stride, largest);
        // Compares whole bytes, so a changed padding bit fails here too.
        ASSERT_EQ(cleaned.bytes, expected.bytes) << cleaned.Text();
        EXPECT_EQ(removed, before - CountInk(cleaned.bytes.data(), width, rows.height, rows.stride));
      }
    }
  }
}

TEST_F(SpeckRemovalTest, WorkingMemoryFailureLeavesTheRowsUnchanged) {
  Rows rows = FromText({"#.#", "...", "#.#"});
  // The four corners are separate one-pixel components, all within the limit of 4, so a call that
  // went through would change the rows.
  const std::vector<uint8_t> before = rows.bytes;
  // The bound must follow the number of working arrays: a round in which no allocation fails would
  // not return -1.
  for (long k = 1; k <= 3; ++k) {  // each of the three working arrays
    SCOPED_TRACE(k);
    testhooks::FailHeapAllocation(k);
    EXPECT_EQ(RemoveSpecks(rows.bytes.data(), rows.width, rows.height, rows.stride, 4), -1);
    EXPECT_EQ(rows.bytes, before);
    testhooks::ClearFaults();
  }
}

}  // namespace
}  // namespace tonecut
