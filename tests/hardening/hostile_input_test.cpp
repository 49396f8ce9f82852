// Hostile bitmaps through the three entry points: each is refused (null with
// the error word the failure table gives) or converted as a well-formed page
// would be, never read beyond its block (the sanitizer stage proves that part).
// The layout check and the RLE decoders have their own tables; this one shows
// that every way in applies them, with the right error word.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dib/dib_header.h"
#include "hardening/hardening_pages.h"
#include "platform/test_hooks.h"
#include "support/dib_builder.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using test::Call;
using test::Entry;
using test::Outcome;

enum class Expect {
  kRefused,       // the not-ready case: null, error word left alone (0, or 101 when it held 1)
  kUnexpandable,  // RLE input whose copy cannot be made: null and 101 from every entry point
  kConverted,     // a 1-bit page of the input's size
};

void Put32(std::vector<uint8_t>& dib, size_t offset, uint32_t value) {
  std::memcpy(dib.data() + offset, &value, 4);
}
void Put16(std::vector<uint8_t>& dib, size_t offset, uint16_t value) {
  std::memcpy(dib.data() + offset, &value, 2);
}

// Header field offsets.
constexpr size_t kSize = 0, kWidth = 4, kHeight = 8, kBitCount = 14, kCompression = 16, kSizeImage = 20,
                 kClrUsed = 32;

// An 8-bit 16 x 8 page with a 16-entry grey table; pixel (x, y) is index
// (x + y) % 16.
test::DibRecipe GreyPage() {
  test::DibRecipe recipe;
  recipe.width = 16;
  recipe.height = 8;
  recipe.bitCount = 8;
  recipe.palette = test::GreyPalette(16);
  recipe.pixel = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x + y) % 16; };
  return recipe;
}

std::vector<uint8_t> Patched(std::vector<uint8_t> dib, const std::function<void(std::vector<uint8_t>&)>& patch) {
  patch(dib);
  return dib;
}

// An RLE8 block of `width` x `height` with the given stream and a 16-entry table.
std::vector<uint8_t> Rle8(int32_t width, int32_t height, std::vector<uint8_t> stream,
                          std::optional<int32_t> sizeImage = std::nullopt) {
  test::DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = 8;
  recipe.compression = kBiRle8;
  recipe.palette = test::GreyPalette(16);
  recipe.data = std::move(stream);
  recipe.sizeImage = sizeImage;
  return test::BuildDib(recipe);
}

struct HostileCase {
  const char* name;
  std::vector<uint8_t> dib;
  Expect colour, grey, make;
  // For converted pages: a well-formed input that must convert to the same
  // bytes (empty: only the size and header are checked).
  std::vector<uint8_t> sameAs = {};
};

const Call kColour{"ColorToBinary", Entry::kColour, 2, 0};
const Call kGrey{"GrayToBinary", Entry::kGrey, 2, 0};
// A fixed threshold and no neighbour rule, so that a pixel is black exactly
// when its level is below 8.
const Call kMakeFixed8{"MakeBinaryImage_mode1_fixed8", Entry::kMake, 1, 8};

std::vector<uint8_t> Convert(const Call& call, const std::vector<uint8_t>& dib) {
  HGLOBAL input = test::MakeBlock(dib);
  const Outcome outcome = test::Invoke(call, input);
  std::vector<uint8_t> out;
  if (outcome.block != nullptr) {
    out = test::ReadBlock(outcome.block);
    GlobalFree(outcome.block);
  }
  GlobalFree(input);
  return out;
}

void CheckCall(const Call& call, Expect expect, const HostileCase& c) {
  SCOPED_TRACE(call.name);
  HGLOBAL input = test::MakeBlock(c.dib);
  ASSERT_NE(input, nullptr);
  // The word on entry shows through only in the not-ready case, and only for
  // the two calls that do not clear it first.
  const WORD entryWords[] = {0, 1};
  for (WORD onEntry : entryWords) {
    SCOPED_TRACE("error word on entry " + std::to_string(onEntry));
    const Outcome outcome = test::Invoke(call, input, onEntry);
    EXPECT_EQ(test::ReadBlock(input), c.dib) << "the input was written";
    EXPECT_EQ(testhooks::LockCount(input), 0);
    switch (expect) {
      case Expect::kRefused:
        EXPECT_EQ(outcome.block, nullptr);
        EXPECT_EQ(outcome.err, call.entry != Entry::kMake && onEntry == 1 ? 101 : 0);
        break;
      case Expect::kUnexpandable:
        EXPECT_EQ(outcome.block, nullptr);
        EXPECT_EQ(outcome.err, 101);
        break;
      case Expect::kConverted: {
        ASSERT_NE(outcome.block, nullptr);
        EXPECT_EQ(outcome.err, 0);
        const std::vector<uint8_t> out = test::ReadBlock(outcome.block);
        GlobalFree(outcome.block);
        const DibHeader in = ReadDibHeader(c.dib.data());
        const DibHeader header = ReadDibHeader(out.data());
        EXPECT_EQ(header.biWidth, in.biWidth);
        EXPECT_EQ(header.biHeight, in.biHeight);
        EXPECT_EQ(header.biBitCount, 1);
        EXPECT_EQ(out.size(), 48u + static_cast<size_t>((in.biWidth + 31) / 32 * 4) * in.biHeight);
        if (!c.sameAs.empty()) {
          EXPECT_EQ(test::FirstDifference(Convert(call, c.sameAs), out), "");
        }
        break;
      }
    }
  }
  GlobalFree(input);
}

using HostileInputTest = test::LeakCheckedTest;

TEST_F(HostileInputTest, EachIsRefusedOrConvertedAsAWellFormedPage) {
  const std::vector<uint8_t> page = test::BuildDib(GreyPage());
  const size_t rowsStart = 40 + 64;

  test::DibRecipe longHeader = GreyPage();
  longHeader.headerSize = 124;
  test::DibRecipe fourBit = GreyPage();
  fourBit.bitCount = 4;
  test::DibRecipe twoEntries = GreyPage();
  twoEntries.palette = test::GreyPalette(2);
  // Index 1 is white; every index past the two entries reads as level 0.
  test::DibRecipe twoEntriesAsRead = twoEntries;
  twoEntriesAsRead.pixel = [](int32_t x, int32_t y) { return (x + y) % 16 == 1 ? 1u : 0u; };
  // What the RLE cases below decode to: eight pixels of index 12, then `rest`
  // up to the end of row 0, and 0 in the rows the stream never reaches (9 is
  // white and 0 black at threshold 8).
  auto paperThen = [](uint32_t rest) {
    test::DibRecipe recipe = GreyPage();
    recipe.pixel = [rest](int32_t x, int32_t y) { return y != 0 ? 0u : x < 8 ? 12u : rest; };
    return test::BuildDib(recipe);
  };
  test::DibRecipe all0 = GreyPage();
  all0.pixel = [](int32_t, int32_t) { return 0u; };

  const Expect R = Expect::kRefused, U = Expect::kUnexpandable, C = Expect::kConverted;
  // clang-format off
  const HostileCase kCases[] = {
      // Pixel data and header sizes that lie.
      {"rows_one_byte_short", std::vector<uint8_t>(page.begin(), page.end() - 1), R, R, R},
      {"rows_missing", std::vector<uint8_t>(page.begin(), page.begin() + rowsStart), R, R, R},
      {"biSize_past_the_block", Patched(page, [&](auto& d) { Put32(d, kSize, static_cast<uint32_t>(d.size() + 1)); }), R, R, R},
      {"biSize_4_gigabytes", Patched(page, [](auto& d) { Put32(d, kSize, 0xFFFFFFFFu); }), R, R, R},
      {"biSize_39", Patched(page, [](auto& d) { Put32(d, kSize, 39); }), R, R, R},
      {"biSize_12_core_form", Patched(page, [](auto& d) { Put32(d, kSize, 12); }), R, R, R},
      {"biSize_124_long_header", test::BuildDib(longHeader), C, C, C, page},
      // Sizes: zero, negative, and products beyond 32 bits.
      {"width_0", Patched(page, [](auto& d) { Put32(d, kWidth, 0); }), R, R, R},
      {"height_0", Patched(page, [](auto& d) { Put32(d, kHeight, 0); }), R, R, R},
      {"width_negative", Patched(page, [](auto& d) { Put32(d, kWidth, static_cast<uint32_t>(-16)); }), R, R, R},
      {"height_negative_top_down", Patched(page, [](auto& d) { Put32(d, kHeight, static_cast<uint32_t>(-8)); }), R, R, R},
      {"width_most_negative", Patched(page, [](auto& d) { Put32(d, kWidth, 0x80000000u); }), R, R, R},
      {"stride_beyond_32_bits", Patched(page, [](auto& d) { Put32(d, kWidth, 0x7FFFFFFFu); }), R, R, R},
      {"stride_times_height_beyond_32_bits", Patched(page, [](auto& d) {
         Put32(d, kWidth, 0x10000);
         Put32(d, kHeight, 0x10000);
       }), R, R, R},
      {"stride_times_height_wraps_to_the_block", Patched(page, [](auto& d) {
         // 2^28 rows of 16 bytes: 2^32 bytes, 0 in 32 bits.
         Put32(d, kHeight, 0x10000000);
       }), R, R, R},
      // Colour tables.
      {"biClrUsed_all_ones", Patched(page, [](auto& d) { Put32(d, kClrUsed, 0xFFFFFFFFu); }), R, R, R},
      {"biClrUsed_16384_wraps_to_0", Patched(page, [](auto& d) { Put32(d, kClrUsed, 16384); }), R, R, R},
      {"biClrUsed_past_the_block", Patched(page, [](auto& d) { Put32(d, kClrUsed, 200); }), R, R, R},
      {"24_bit_biClrUsed_skips_past_the_block",
       Patched(test::TextPage(test::PageKind::kPlain24, 8, 4), [](auto& d) { Put32(d, kClrUsed, 0x40000000); }),
       R, R, R},
      {"palette_indexes_beyond_the_table", test::BuildDib(twoEntries), C, C, C},
      // Depths the calls do not convert (1 bit: see the entry points' own tests).
      {"2_bit", Patched(page, [](auto& d) { Put16(d, kBitCount, 2); }), R, R, R},
      {"16_bit", Patched(page, [](auto& d) { Put16(d, kBitCount, 16); }), R, R, R},
      {"32_bit", Patched(page, [](auto& d) { Put16(d, kBitCount, 32); }), R, R, R},
      {"0_bit", Patched(page, [](auto& d) { Put16(d, kBitCount, 0); }), R, R, R},
      {"24_bit_in_a_grey_call", test::TextPage(test::PageKind::kPlain24, 8, 4), C, R, C},
      // Compressions other than the two RLE pairs read the rows as stored.
      {"bitfields_compression", Patched(page, [](auto& d) { Put32(d, kCompression, 3); }), C, C, C, page},
      {"unknown_compression", Patched(page, [](auto& d) { Put32(d, kCompression, 0xFFFFFFFFu); }), C, C, C, page},
      {"4_bit_marked_rle8", Patched(test::BuildDib(fourBit), [](auto& d) { Put32(d, kCompression, kBiRle8); }),
       C, C, C, test::BuildDib(fourBit)},
      // RLE streams that overrun, stop early or lie about their length.
      {"rle_biSize_12_core_form", Patched(Rle8(16, 8, {8, 12, 0, 1}), [](auto& d) { Put32(d, kSize, 12); }), R, R, R},
      {"rle_runs_overrun_the_row_and_the_bitmap", Rle8(16, 8, {8, 12, 255, 9, 255, 9, 0, 0, 0, 1}), C, C, C,
       paperThen(9)},
      {"rle_absolute_run_past_the_block", Rle8(16, 8, {8, 12, 0, 200, 1, 2, 3}, 4000), C, C, C, paperThen(0)},
      {"rle_biSizeImage_negative", Rle8(16, 8, {128, 12, 0, 1}, -2), C, C, C, test::BuildDib(all0)},
      {"rle_biSizeImage_past_the_block", Rle8(16, 8, {8, 12, 120, 9, 0, 0}, 0x7FFFFFFF), C, C, C, paperThen(9)},
      {"rle_table_past_the_block", Patched(Rle8(16, 8, {}), [](auto& d) { Put32(d, kClrUsed, 256); }), U, U, U},
      {"rle_copy_beyond_32_bits", Patched(Rle8(16, 8, {0, 1}), [](auto& d) {
         Put32(d, kWidth, 0x10000);
         Put32(d, kHeight, 0x10000);
       }), U, U, U},
      {"rle_height_negative", Patched(Rle8(16, 8, {0, 1}), [](auto& d) { Put32(d, kHeight, static_cast<uint32_t>(-8)); }),
       U, U, U},
  };
  // clang-format on
  for (const HostileCase& c : kCases) {
    SCOPED_TRACE(c.name);
    CheckCall(kColour, c.colour, c);
    CheckCall(kGrey, c.grey, c);
    CheckCall(kMakeFixed8, c.make, c);
  }

  // Past the two entries every index reads as level 0: black at threshold 8,
  // exactly like the page with those indexes replaced by 0.
  const std::vector<uint8_t> out = Convert(kMakeFixed8, test::BuildDib(twoEntries));
  EXPECT_EQ(test::FirstDifference(Convert(kMakeFixed8, test::BuildDib(twoEntriesAsRead)), out), "");
}

}  // namespace
}  // namespace tonecut
