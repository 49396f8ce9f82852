/*
 * Builds small RLE-compressed DIB blocks, passes them to ExpandRle and checks either the exact
 * bytes of the uncompressed copy or a null result with the input's lock count as it was. Cases
 * that can be stated as a DibRecipe go through Expand, which deals with the handles; tests that
 * arm faults or damage raw bytes manage the global blocks themselves. An expected copy is a
 * 40-byte header, the colour table, then the rows in stream order, each padded to a multiple of
 * four bytes. MakePageRows and EncodePage work as a pair: their pages are first expanded and
 * compared whole, then cut and corrupted. Faults armed through testhooks outlive the call they
 * hit, so each test that arms one clears it again.
 */
#include "dib/rle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dib/dib_header.h"
#include "dib/layout.h"
#include "platform/test_hooks.h"
#include "support/dib_builder.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using Bytes = std::vector<uint8_t>;
using RleTest = test::LeakCheckedTest;

constexpr size_t kTableSize = 8;  // two entries in every stream case

// The compression follows the bit count: 8 gives RLE8, any other value RLE4. A test that wants the
// two to disagree has to change one of them afterwards.
test::DibRecipe RleRecipe(uint16_t bitCount, int32_t width, int32_t height, const Bytes& stream) {
  test::DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = bitCount;
  recipe.compression = bitCount == 8 ? kBiRle8 : kBiRle4;
  // Two entries whatever the bit count, so the table is 8 bytes. Streams still use values such as
  // 7 or 0x0A that have no entry, because the rows hold indices and the expected bytes are those
  // indices unchanged.
  recipe.palette = {{0, 0, 0}, {255, 255, 255}};
  recipe.data = stream;
  return recipe;
}

// Expands `recipe` and returns the copy's bytes, or nothing when ExpandRle
// yields null. The input must come back unlocked and the copy unlocked.
std::optional<Bytes> Expand(const test::DibRecipe& recipe) {
  // Ownership stays in here: both handles are freed on every path, and callers get plain bytes.
  HGLOBAL input = test::MakeDibBlock(recipe);
  HGLOBAL copy = ExpandRle(input);
  // Checked before the null test below, so that a refusal too must leave the input unlocked.
  EXPECT_EQ(testhooks::LockCount(input), 0);
  // Freed before the copy is read, so the copy has to be a block of its own that does not lean on
  // the input.
  GlobalFree(input);
  if (copy == nullptr) return std::nullopt;
  EXPECT_EQ(testhooks::LockCount(copy), 0);
  Bytes bytes = test::ReadBlock(copy);
  GlobalFree(copy);
  return bytes;
}

// Each case is a whole page small enough to follow by hand. In rle4_absolute_4k1_keeps_a_non_zero,
// 00 05 gives the five pixels 1 2 3 4 5 from 12 34 50. The next byte is 07, not 0, so it is not
// skipped but starts a run of seven, 8 9 8 9 8 9 8. The first of these fills the low half of the
// byte left open by the 5, which makes the row 12 34 58 98 98 98.
TEST_F(RleTest, DecodesEveryKindOfCode) {
  struct Case {
    const char* name;
    uint16_t bitCount;
    // Widths are often no multiple of the row alignment: five pixels of 8 bits take a stride of 8,
    // so each expected row ends in three zero bytes.
    int32_t width, height;
    Bytes stream;
    Bytes rows;                                       // every byte of the copy's pixel rows
    // The limit is looked at between codes, not inside one. With 4, two runs of two bytes are
    // carried out and the third is not; with 3, an absolute run that starts at byte 0 and takes
    // six bytes is still written whole, and nothing after it. Zero or a negative value decodes
    // nothing and leaves every pixel 0. Values of 1000 lie beyond the block, whose end then limits
    // the reading.
    std::optional<int32_t> sizeImage = std::nullopt;  // default: the stream's length
  };
  // clang-format off
  const Case kCases[] = {
      // 8 bits.
      {"rle8_runs_and_end_of_line", 8, 5, 2,
       {0x03, 0x07, 0x02, 0x09, 0x00, 0x00, 0x01, 0x05},  // run, run, end of line, run
       {7, 7, 7, 9, 9, 0, 0, 0, /*row 1*/ 5, 0, 0, 0, 0, 0, 0, 0}},
      {"rle8_odd_absolute_skips_one_byte", 8, 8, 1,
       {0x00, 0x03, 0x0A, 0x0B, 0x0C, 0x00, 0x01, 0x0D},
       {0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 0}},
      {"rle8_even_absolute_skips_nothing", 8, 8, 1,
       {0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x01, 0x05},
       {1, 2, 3, 4, 5, 0, 0, 0}},
      // Where lines go: each from the start of its row, whatever the line
      // before held; a delta moves right and up, leaving 0 behind.
      {"rle8_line_ended_early_leaves_the_rest_of_its_row_0", 8, 8, 2,
       {0x04, 0x07, 0x00, 0x00, 0x08, 0x09, 0x00, 0x01},
       {7, 7, 7, 7, 0, 0, 0, 0, /*row 1*/ 9, 9, 9, 9, 9, 9, 9, 9}},
      {"rle8_delta_moves_right_and_up", 8, 8, 3,
       {0x01, 0x05, 0x00, 0x02, 0x02, 0x01, 0x01, 0x06,  // run, delta (2, 1), run
        0x00, 0x00, 0x01, 0x07, 0x00, 0x01},             // end of line, run, end of bitmap
       {5, 0, 0, 0, 0, 0, 0, 0, /*row 1*/ 0, 0, 0, 6, 0, 0, 0, 0, /*row 2*/ 7, 0, 0, 0, 0, 0, 0, 0}},
      {"rle8_delta_beyond_the_width_drops_the_rest_of_the_line", 8, 4, 2,
       {0x00, 0x02, 0x09, 0x00, 0x01, 0x05, 0x00, 0x00, 0x01, 0x06},
       {0, 0, 0, 0, /*row 1*/ 6, 0, 0, 0}},
      {"rle8_delta_past_the_last_row_ends_decoding", 8, 4, 2,
       {0x01, 0x05, 0x00, 0x02, 0x00, 0x02, 0x01, 0x06},
       {5, 0, 0, 0, 0, 0, 0, 0}},
      {"rle8_delta_counts_four_bytes", 8, 8, 1,
       {0x01, 0x05, 0x00, 0x02, 0x01, 0x00, 0x01, 0x06},
       {5, 0, 0, 0, 0, 0, 0, 0}, 6},
      {"rle8_delta_cut_by_the_block", 8, 4, 1,
       {0x01, 0x05, 0x00, 0x02, 0x01},
       {5, 0, 0, 0}, 1000},
      {"rle8_end_of_line_on_the_last_row_ends_decoding", 8, 5, 1,
       {0x07, 0x01, 0x00, 0x00, 0x01, 0x09},
       {1, 1, 1, 1, 1, 0, 0, 0}},
      {"rle8_end_of_bitmap", 8, 4, 2,
       {0x02, 0x01, 0x00, 0x01, 0x02, 0x02},
       {1, 1, 0, 0, 0, 0, 0, 0}},
      {"rle8_size_image_ends_after_a_whole_code", 8, 8, 1,
       {0x03, 0x07, 0x03, 0x08, 0x03, 0x09, 0x00, 0x01},
       {7, 7, 7, 8, 8, 8, 0, 0}, 4},
      {"rle8_code_started_before_size_image_is_whole", 8, 8, 1,
       {0x00, 0x03, 0x0A, 0x0B, 0x0C, 0x00, 0x01, 0x0D},
       {0x0A, 0x0B, 0x0C, 0, 0, 0, 0, 0}, 3},
      {"rle8_size_image_zero", 8, 4, 1, {0x03, 0x07}, {0, 0, 0, 0}, 0},
      {"rle8_size_image_negative", 8, 4, 1, {0x03, 0x07}, {0, 0, 0, 0}, -5},
      // 4 bits.
      {"rle4_odd_run", 4, 8, 1, {0x05, 0xAB}, {0xAB, 0xAB, 0xA0, 0}},
      {"rle4_even_run", 4, 8, 1, {0x04, 0x12}, {0x12, 0x12, 0, 0}},
      {"rle4_run_after_pending_pixel_starts_high", 4, 8, 1,
       {0x03, 0x12, 0x03, 0x34},
       {0x12, 0x13, 0x43, 0}},
      {"rle4_end_of_line_completes_the_pixel", 4, 5, 2,
       {0x05, 0x12, 0x00, 0x00, 0x02, 0x34},
       {0x12, 0x12, 0x10, 0x00, /*row 1*/ 0x34, 0, 0, 0}},
      {"rle4_absolute_4k_skips_nothing", 4, 8, 1,
       {0x00, 0x04, 0x12, 0x34, 0x02, 0x56},
       {0x12, 0x34, 0x56, 0}},
      {"rle4_absolute_4k1_skips_a_zero", 4, 8, 1,
       {0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x02, 0x67},
       {0x12, 0x34, 0x56, 0x70}},
      {"rle4_absolute_4k1_keeps_a_non_zero", 4, 16, 1,
       {0x00, 0x05, 0x12, 0x34, 0x50, 0x07, 0x89},  // 07 89: a run of seven
       {0x12, 0x34, 0x58, 0x98, 0x98, 0x98, 0, 0}},
      {"rle4_absolute_4k2_skips_any_byte", 4, 8, 1,
       {0x00, 0x06, 0x12, 0x34, 0x56, 0x07, 0x02, 0x89},
       {0x12, 0x34, 0x56, 0x89}},
      {"rle4_absolute_4k2_skips_a_zero_too", 4, 8, 1,
       {0x00, 0x06, 0x12, 0x34, 0x56, 0x00, 0x02, 0x89},
       {0x12, 0x34, 0x56, 0x89}},
      {"rle4_absolute_4k3_skips_nothing", 4, 8, 1,
       {0x00, 0x03, 0x12, 0x30, 0x02, 0x45},
       {0x12, 0x34, 0x50, 0}},
      {"rle4_absolute_run_starts_on_a_fresh_byte", 4, 8, 1,
       {0x00, 0x03, 0x12, 0x30, 0x00, 0x04, 0x56, 0x78},
       {0x12, 0x35, 0x67, 0x80}},
      {"rle4_line_ended_early_leaves_the_rest_of_its_row_0", 4, 8, 2,
       {0x03, 0x12, 0x00, 0x00, 0x02, 0x34},
       {0x12, 0x10, 0, 0, /*row 1*/ 0x34, 0, 0, 0}},
      {"rle4_delta_to_an_odd_column", 4, 8, 1,
       {0x03, 0x12, 0x00, 0x02, 0x02, 0x00, 0x02, 0x34},  // columns 0 to 2, then 5 and 6
       {0x12, 0x10, 0x03, 0x40}},
      {"rle4_absolute_run_at_an_odd_column", 4, 8, 1,
       {0x01, 0x90, 0x00, 0x05, 0x12, 0x34, 0x50, 0x00},
       {0x91, 0x23, 0x45, 0}},
      {"rle4_size_image_reached_with_a_pending_pixel", 4, 8, 1,
       {0x03, 0x12, 0x03, 0x34},
       {0x12, 0x10, 0, 0}, 2},
      {"rle4_end_of_bitmap_with_a_pending_pixel", 4, 8, 1,
       {0x01, 0x90, 0x00, 0x01, 0x02, 0x34},
       {0x90, 0, 0, 0}},
      {"rle4_size_image_zero", 4, 8, 1, {0x04, 0x12}, {0, 0, 0, 0}, 0},
      // Lines longer than the width: the pixels beyond it are dropped, and
      // the next line still starts its own row. An absolute run's data are
      // read whole.
      {"rle8_run_beyond_the_width_stays_in_its_row", 8, 4, 2,
       {0x06, 0x01, 0x00, 0x00, 0x06, 0x02},
       {1, 1, 1, 1, /*row 1*/ 2, 2, 2, 2}},
      {"rle8_absolute_beyond_the_width_is_read_whole", 8, 4, 2,
       {0x02, 0x01, 0x00, 0x05, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x05},
       {1, 1, 0x0A, 0x0B, /*row 1*/ 5, 0, 0, 0}},
      {"rle4_run_beyond_the_width", 4, 8, 1,
       {0x07, 0x12, 0x05, 0x34},
       {0x12, 0x12, 0x12, 0x13}},
      {"rle4_absolute_beyond_the_width", 4, 8, 1,
       {0x03, 0x12, 0x00, 0x07, 0x34, 0x56, 0x78, 0x90},
       {0x12, 0x13, 0x45, 0x67}},
      // Streams cut inside a code by the end of the block, whatever
      // biSizeImage claims: that code is not carried out.
      {"rle8_absolute_cut_by_the_block", 8, 8, 1,
       {0x03, 0x07, 0x00, 0x05, 0x0A, 0x0B},
       {7, 7, 7, 0, 0, 0, 0, 0}, 1000},
      {"rle8_alignment_byte_cut_by_the_block", 8, 4, 1,
       {0x01, 0x07, 0x00, 0x03, 0x0A, 0x0B, 0x0C},
       {7, 0, 0, 0}, 1000},
      {"rle8_lone_byte_at_the_end", 8, 4, 1, {0x02, 0x07, 0x05}, {7, 7, 0, 0}, 1000},
      {"rle4_run_cut_by_the_block", 4, 8, 1,
       {0x03, 0x12, 0x00, 0x05, 0x12},
       {0x12, 0x10, 0, 0}, 1000},
      {"rle4_skipped_byte_cut_by_the_block", 4, 8, 1,
       {0x00, 0x06, 0x12, 0x34, 0x56},
       {0, 0, 0, 0}, 1000},
      {"rle4_absolute_4k1_at_the_end_of_the_block", 4, 8, 1,
       {0x00, 0x05, 0x12, 0x34, 0x50},
       {0x12, 0x34, 0x50, 0}, 1000},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::DibRecipe recipe = RleRecipe(c.bitCount, c.width, c.height, c.stream);
    recipe.sizeImage = c.sizeImage;
    const std::optional<Bytes> copy = Expand(recipe);
    ASSERT_TRUE(copy.has_value());
    // Must hold before the comparison below, which forms iterators past the header and table. For
    // five pixels by two rows the size is 40 + 8 + 16 = 64.
    ASSERT_EQ(copy->size(), 40 + kTableSize + c.rows.size());
    EXPECT_EQ(Bytes(copy->begin() + 40 + kTableSize, copy->end()), c.rows);
  }
}

// The copy drops the extra header bytes but keeps the colours and the resolution, so table and
// rows lie at other offsets than in the input.
TEST_F(RleTest, LongHeaderGivesAFortyByteCopy) {
  test::DibRecipe recipe = RleRecipe(8, 101, 3, {0x03, 0x01, 0x00, 0x01});
  recipe.headerSize = 124;
  recipe.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  // Marks the fourth byte of each input entry, so that the zeros expected in the copy's table show
  // it was cleared and not carried over.
  recipe.paletteReserved = 0xEE;
  recipe.xPelsPerMeter = 2835;
  const std::optional<Bytes> copy = Expand(recipe);
  ASSERT_TRUE(copy.has_value());
  // Three entries take 12 bytes. A row of 101 pixels is padded to 104 bytes, and three rows make
  // 312.
  ASSERT_EQ(copy->size(), 40u + 12 + 312);
  const DibHeader header = ReadDibHeader(copy->data());
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biCompression, kBiRgb);
  EXPECT_EQ(header.biSizeImage, 312);
  EXPECT_EQ(header.biClrUsed, 3u);
  EXPECT_EQ(header.biXPelsPerMeter, 2835);
  // Table entries are stored blue, green, red, reserved, so the recipe's {10, 20, 30} appears as
  // 30, 20, 10, 0.
  EXPECT_EQ(Bytes(copy->begin() + 40, copy->begin() + 52), (Bytes{30, 20, 10, 0, 60, 50, 40, 0, 90, 80, 70, 0}));
  // The rows begin at 40 + 12 = 52. The stream writes three pixels and ends the bitmap, so the
  // fourth is 0.
  EXPECT_EQ(Bytes(copy->begin() + 52, copy->begin() + 56), (Bytes{1, 1, 1, 0}));
}

// Every recipe starts from the same small page and changes what its name says, so that the null
// can be put down to that change.
TEST_F(RleTest, RefusesBlocksItCannotExpandSafely) {
  struct Case {
    const char* name;
    test::DibRecipe recipe;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change) {
    // A run of four and an end of bitmap, on a page of 4 x 2. Each call builds a new recipe, so
    // changes do not add up from case to case.
    test::DibRecipe recipe = RleRecipe(8, 4, 2, {0x04, 0x01, 0x00, 0x01});
    change(recipe);
    cases.push_back({name, recipe});
  };
  add("uncompressed", [](test::DibRecipe& s) { s.compression = kBiRgb; });
  add("rle4_with_8_bits", [](test::DibRecipe& s) { s.compression = kBiRle4; });
  // Only the bit count changes here: RleRecipe has already set RLE8 for the 8 bits it was given.
  add("rle8_with_4_bits", [](test::DibRecipe& s) { s.bitCount = 4; });
  add("rle8_with_24_bits", [](test::DibRecipe& s) { s.bitCount = 24; });
  add("zero_width", [](test::DibRecipe& s) { s.width = 0; });
  add("zero_height", [](test::DibRecipe& s) { s.height = 0; });
  add("top_down", [](test::DibRecipe& s) { s.height = -2; });
  // 300 entries would need 1200 bytes, while the block holds a table of two and four bytes of
  // stream.
  add("table_beyond_block", [](test::DibRecipe& s) { s.clrUsed = 300; });
  add("data_start_beyond_block", [](test::DibRecipe& s) {
    s.clrUsed = 3;  // 12 bytes of table, but the block ends 4 bytes after 8
    s.data = Bytes{0x04, 0x01};
  });
  add("16384_entries", [](test::DibRecipe& s) {
    s.clrUsed = 16384;  // the table is there, but 4 x 16384 does not fit 16 bits
    s.extraBytes = 65536;
  });
  // The rows would take 65536 x 32768 = 2147483648 bytes, one more than an int32_t can hold. The
  // stream stays four bytes long, so the size comes from the header fields alone.
  add("copy_beyond_32_bits", [](test::DibRecipe& s) {
    s.width = 65536;
    s.height = 32768;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Expand(c.recipe).has_value());
  }

  // Thirty bytes cannot hold the 40-byte header, so its fields must not be relied on before the
  // block's size is known.
  HGLOBAL tooSmall = test::MakeBlock(Bytes(30, 0));
  EXPECT_EQ(ExpandRle(tooSmall), nullptr);
  GlobalFree(tooSmall);

  // A biSize below 40, with the rest of the header as an RLE page's.
  for (uint8_t biSize : {uint8_t{12}, uint8_t{39}}) {
    Bytes core = test::BuildDib(RleRecipe(8, 4, 2, {0x04, 0x01, 0x00, 0x01}));
    // biSize is stored low byte first and was 40, so its other three bytes are already 0 and
    // changing the first sets the whole field. 39 is the largest value still too small; 12 is the
    // size of a BITMAPCOREHEADER.
    core[0] = biSize;
    HGLOBAL block = test::MakeBlock(core);
    EXPECT_EQ(ExpandRle(block), nullptr) << int{biSize};
    GlobalFree(block);
  }

  HGLOBAL input = test::MakeDibBlock(RleRecipe(8, 4, 2, {0x04, 0x01}));
  // The page itself is well formed, so the refused lock is what leads to the null. The fault is
  // cleared before the handle is freed and before other tests run.
  testhooks::RefuseLock(input);
  EXPECT_EQ(ExpandRle(input), nullptr);
  testhooks::ClearFaults();
  GlobalFree(input);
}

// Fails one step of the expansion at a time and checks that everything done before it is undone.
TEST_F(RleTest, FailedAllocationOrLockLeavesNothingBehind) {
  HGLOBAL input = test::MakeDibBlock(RleRecipe(4, 8, 2, {0x08, 0x12, 0x00, 0x00, 0x08, 0x34}));
  ASSERT_NE(GlobalLock(input), nullptr);  // the caller's lock stays as it is
  // Counted after the input was made, so the input is included and an unchanged count means that
  // no copy was left allocated.
  const size_t blocks = testhooks::LiveGlobalBlocks();
  struct Fault {
    const char* name;
    void (*arm)();
  };
  // The numbers count lock calls from the moment of arming, so this table depends on the order in
  // which ExpandRle locks: the input twice, then the copy. A change to that order needs a change
  // here.
  const Fault kFaults[] = {
      {"copy allocation", [] { testhooks::FailGlobalAllocation(1); }},
      {"first input lock", [] { testhooks::FailLock(1); }},
      {"second input lock", [] { testhooks::FailLock(2); }},
      {"copy lock", [] { testhooks::FailLock(3); }},
  };
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    // Starts each round without the previous fault, so that FaultFired below speaks of this
    // round's.
    testhooks::ClearFaults();
    fault.arm();
    EXPECT_EQ(ExpandRle(input), nullptr);
    // Without this a null returned for another reason would pass, and so would a fault whose step
    // is no longer reached.
    EXPECT_TRUE(testhooks::FaultFired());
    EXPECT_EQ(testhooks::LiveGlobalBlocks(), blocks);
    // One is the caller's own lock. Zero would mean that ExpandRle released a lock it did not
    // take, two that it kept one.
    EXPECT_EQ(testhooks::LockCount(input), 1);
  }
  testhooks::ClearFaults();
  // The same input expands once no fault is armed, which shows that the nulls above came from the
  // faults and not from the page.
  HGLOBAL copy = ExpandRle(input);
  EXPECT_NE(copy, nullptr);
  EXPECT_EQ(testhooks::LockCount(input), 1);
  GlobalFree(copy);
  GlobalUnlock(input);
  GlobalFree(input);
}

// Pseudo-random page rows of runs and literal stretches of many lengths, with
// an occasional run longer than one code can hold.
std::vector<Bytes> MakePageRows(int32_t width, int32_t height, int levels) {
  std::vector<Bytes> rows(static_cast<size_t>(height));
  // A fixed seed gives the same pages on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    // The product wraps modulo 2^32, which is well defined for unsigned values. The result is
    // taken from the upper 16 bits because the low bits of such a generator repeat after short
    // periods.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  for (Bytes& row : rows) {
    while (row.size() < static_cast<size_t>(width)) {
      // One stretch in twenty is 280 pixels long, more than the 255 a count byte can hold. Such a
      // run, if the row has room for it, must be encoded as 255 and 25.
      const uint32_t length = next(20) == 0 ? 280 : 1 + next(9);
      const bool run = next(2) == 0;
      const auto value = static_cast<uint8_t>(next(static_cast<uint32_t>(levels)));
      // The width also stops a stretch, so each row has exactly `width` pixels and later code may
      // index it without a check.
      for (uint32_t i = 0; i < length && row.size() < static_cast<size_t>(width); ++i) {
        row.push_back(run ? value : static_cast<uint8_t>(next(static_cast<uint32_t>(levels))));
      }
    }
  }
  return rows;
}

// Encodes rows as an RLE stream in the way common writers do: repeats of
// three or more as encoded runs, other stretches of three or more as absolute
// runs with their alignment, shorter ones as runs of one. `absoluteLengths`
// collects the length of every absolute run modulo 4.
Bytes EncodePage(const std::vector<Bytes>& rows, int bitCount, std::set<int>& absoluteLengths) {
  Bytes out;
  for (const Bytes& row : rows) {
    const size_t width = row.size();
    // Counts the equal pixels from x onwards, x included. It stops at the row's end, since no code
    // may run into the next line, and at 255, the largest count.
    auto repeatAt = [&](size_t x) {
      size_t n = 1;
      while (x + n < width && n < 255 && row[x + n] == row[x]) ++n;
      return n;
    };
    size_t x = 0;
    while (x < width) {
      const size_t repeat = repeatAt(x);
      if (repeat >= 3) {
        out.push_back(static_cast<uint8_t>(repeat));
        // A four-bit run alternates between the two halves of its byte, so a run of one colour
        // needs the value in both: 5 becomes 0x55.
        out.push_back(static_cast<uint8_t>(bitCount == 8 ? row[x] : row[x] << 4 | row[x]));
        x += repeat;
        continue;
      }
      // Gathers literal pixels up to the next repeat of three or more, the row's end or 255
      // pixels. The repeat at x is below three here, so the stretch holds at least one pixel and
      // the outer loop moves on.
      size_t end = x;
      while (end < width && end - x < 255 && repeatAt(end) < 3) ++end;
      const size_t n = end - x;
      // An absolute run cannot be one or two pixels long: after a zero byte, 1 means end of bitmap
      // and 2 a delta. Such pixels are written as runs of one instead.
      if (n < 3) {
        for (; x < end; ++x) {
          out.push_back(1);
          // With four bits a run of one uses only the high half of the byte.
          out.push_back(static_cast<uint8_t>(bitCount == 8 ? row[x] : row[x] << 4));
        }
        continue;
      }
      absoluteLengths.insert(static_cast<int>(n % 4));
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(n));
      if (bitCount == 8) {
        out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(x),
                   row.begin() + static_cast<std::ptrdiff_t>(end));
        // Absolute data take an even number of bytes, so an odd count of 8-bit pixels is followed
        // by one more.
        if (n % 2 != 0) out.push_back(0);
      } else {
        // Packs two pixels to a byte, the first in the high half. An odd last pixel leaves the low
        // half 0. Six pixels take three bytes and need one more to be even, as do five; seven take
        // four bytes and eight take four, which need none.
        for (size_t i = x; i < end; i += 2) {
          out.push_back(static_cast<uint8_t>(row[i] << 4 | (i + 1 < end ? row[i + 1] : 0)));
        }
        if (n % 4 == 2) out.push_back(0xEE);  // skipped whatever it holds
        if (n % 4 == 1) out.push_back(0x00);  // skipped because it is 0
      }
      x = end;
    }
    // The last row gets an end of line as well, which by the cases above already ends the
    // decoding.
    out.push_back(0);  // end of line
    out.push_back(0);
  }
  out.push_back(0);  // end of bitmap
  out.push_back(1);
  return out;
}

TEST_F(RleTest, CompressedPagesExpandToTheUncompressedPage) {
  struct Page {
    uint16_t bitCount;
    int32_t width, height;
  };
  // Odd widths leave padding in every row, with strides of 304 and 152 bytes, and make each
  // four-bit line end on a half-filled byte.
  for (const Page& page : {Page{8, 301, 12}, Page{4, 299, 13}}) {
    SCOPED_TRACE(std::to_string(page.bitCount) + " bits");
    const int levels = page.bitCount == 8 ? 256 : 16;
    const std::vector<Bytes> rows = MakePageRows(page.width, page.height, levels);
    std::set<int> absoluteLengths;
    // The set starts empty for each page, so the check below has to hold for each bit count by
    // itself.
    const Bytes stream = EncodePage(rows, page.bitCount, absoluteLengths);
    // Every alignment rule is exercised: absolute runs of each length modulo 4.
    ASSERT_EQ(absoluteLengths, (std::set<int>{0, 1, 2, 3}));

    test::DibRecipe plain;
    plain.width = page.width;
    plain.height = page.height;
    plain.bitCount = page.bitCount;
    plain.palette = test::GreyPalette(levels);
    // Refers to `rows` without copying it, so `rows` must live until the page has been built.
    plain.pixel = [&rows](int32_t x, int32_t y) { return uint32_t{rows[y][x]}; };
    Bytes expected = test::BuildDib(plain);
    const int32_t stride = RowStride(page.bitCount, page.width);
    const int32_t sizeImage = stride * page.height;
    // Offset 20 is biSizeImage, which the copy carries as the exact size of its rows: 304 x 12 =
    // 3648 for the 8-bit page. The field is set here so that whole blocks can be compared.
    std::memcpy(expected.data() + 20, &sizeImage, 4);

    test::DibRecipe compressed = plain;
    compressed.compression = page.bitCount == 8 ? kBiRle8 : kBiRle4;
    // Taken over from `plain` with the other fields; it is cleared so that the data come from the
    // stream alone.
    compressed.pixel = nullptr;
    compressed.data = stream;
    const std::optional<Bytes> copy = Expand(compressed);
    ASSERT_TRUE(copy.has_value());
    ASSERT_EQ(copy->size(), expected.size());
    const size_t rowsStart = 40 + 4 * static_cast<size_t>(levels);
    // Compares header, table, pixels and row padding, and stops at the first difference to report
    // where it lies.
    for (size_t i = 0; i < expected.size(); ++i) {
      if ((*copy)[i] == expected[i]) continue;
      if (i < rowsStart) FAIL() << "header or colour table differs at byte " << i;
      const size_t offset = i - rowsStart;
      // Turns a byte offset into a pixel position. With four bits, byte 10 of a row is reported as
      // column 20, the first of its two pixels.
      FAIL() << "first difference at (" << offset % stride * 8 / page.bitCount << ", " << offset / stride << ")";
    }
  }
}

TEST_F(RleTest, CutAndCorruptedStreamsStayInsideBothBlocks) {
  // Every prefix of a small page's block, and the block with each byte of the
  // header's sizes and of the stream flipped: expansion may refuse or decode
  // garbage, but the copy always has its exact size (a sanitizer build also
  // sees every access).
  for (uint16_t bitCount : {uint16_t{4}, uint16_t{8}}) {
    SCOPED_TRACE(std::to_string(bitCount) + " bits");
    const int levels = bitCount == 8 ? 256 : 16;
    const std::vector<Bytes> rows = MakePageRows(37, 5, levels);
    std::set<int> unused;
    test::DibRecipe recipe = RleRecipe(bitCount, 37, 5, EncodePage(rows, bitCount, unused));
    const Bytes whole = test::BuildDib(recipe);
    // Rows of 37 pixels take 40 bytes at 8 bits and 20 at 4 bits, so the copies are 248 and 148
    // bytes long, whatever the stream says.
    const size_t copySize = 40 + 8 + static_cast<size_t>(RowStride(bitCount, 37)) * 5;
    auto expandBytes = [&](const Bytes& bytes) {
      HGLOBAL input = test::MakeBlock(bytes);
      HGLOBAL copy = ExpandRle(input);
      EXPECT_EQ(testhooks::LockCount(input), 0);
      GlobalFree(input);
      // A refusal gives a null copy, which is counted as size 0.
      const size_t size = GlobalSize(copy);
      GlobalFree(copy);
      return size;
    };
    // Runs from an empty block up to and including the whole one. Short prefixes lack part of the
    // header or table and may be refused; longer ones only cut the stream.
    for (size_t keep = 0; keep <= whole.size(); ++keep) {
      const size_t size = expandBytes(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
      EXPECT_TRUE(size == 0 || size == copySize) << "kept " << keep;
    }
    for (size_t at = 20; at < whole.size(); ++at) {
      // Bytes 24 to 47 are left alone: they hold the resolution, the colour counts and the table,
      // and another count of colours could change the size of the copy. The stream starts at 40 +
      // 8 = 48.
      if (at == 24) at = 48;  // past biSizeImage, then the stream itself
      // The flips turn codes into other codes: in an end of line, 00 00, changing the second byte
      // by 0x01 gives an end of bitmap and by 0xFF an absolute run of 255. In the top byte of
      // biSizeImage, 0x80 makes the value negative.
      for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
        Bytes bytes = whole;
        bytes[at] ^= flip;
        // Unlike a cut block, a flipped one may not be refused: width, height and table are
        // intact, so damage to the stream or biSizeImage may change pixels but not the size.
        EXPECT_EQ(expandBytes(bytes), copySize) << "byte " << at;
      }
    }
  }
}

}  // namespace
}  // namespace tonecut
