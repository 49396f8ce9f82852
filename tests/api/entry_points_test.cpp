/*
 * Drives the three entry points, ColorToBinary, GrayToBinary and MakeBinaryImage, with bitmaps
 * held in global memory blocks, and checks the returned block, the error word and the reported
 * progress. A recipe is built into a block, handed to an entry point and compared as raw bytes,
 * and the test frees both the input and the result. Injected faults are armed after the input
 * exists and cleared before it is read back. The window and progress callbacks receive no context
 * argument, so they report through namespace-level variables that a test resets before it
 * converts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/convert_page.h"
#include "progress/progress.h"
#include "platform/test_hooks.h"
#include "support/dib_builder.h"
#include "support/platform_fixture.h"
#include "tonecut/tonecut.h"

namespace tonecut {
namespace {

using test::DibRecipe;

// A page with paper, ink strokes and a shaded panel, at any depth.
DibRecipe Page(int32_t width, int32_t height, uint16_t bitCount) {
  DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = bitCount;
  if (bitCount <= 8) recipe.palette = test::GreyPalette(1 << bitCount);
  // Pixel values scale with the depth. At 8 bits top is 255, so paper runs from 191 to 216,
  // strokes are 42 and the panel is two thirds of what it covers. At 1 bit top is 1 and the
  // integer divisions leave index 0 everywhere, which is enough for pages that are copied or
  // refused.
  const uint32_t top = bitCount == 24 ? 255 : (1u << bitCount) - 1;
  recipe.pixel = [top, bitCount](int32_t x, int32_t y) -> uint32_t {
    uint32_t v = top * 3 / 4 + (static_cast<uint32_t>(x + y) % 5) * top / 40;     // paper
    if ((x / 3 + y / 11) % 13 == 0 || (y % 17 == 3 && x % 29 < 20)) v = top / 6;  // strokes
    if (x > 60 && x < 100 && y > 40 && y < 90) v = v * 2 / 3;                     // shaded panel
    // Green is nine tenths and blue eight tenths of red, so paper of 191 is stored as 191, 171,
    // 152 and the channels differ.
    if (bitCount == 24) return v << 16 | (v * 9 / 10) << 8 | (v * 8 / 10);
    return v;
  };
  return recipe;
}

// What one call gave back. A block that is not null belongs to the test and has to go to
// GlobalFree.
struct Result {
  HGLOBAL block = nullptr;
  WORD err = 0;
};

using EntryPointTest = test::LeakCheckedTest;

enum class Entry { kColour, kGrey, kMake };

// Seeds the error word with errOnEntry, because some outcomes depend on what the word held before
// the call and a nonzero seed shows whether success clears it. mode and value reach
// MakeBinaryImage alone. No window or callback is passed, so nothing listens for progress.
Result Call(Entry entry, HGLOBAL dib, WORD errOnEntry, uint32_t mode = 2, int32_t value = 0) {
  Result result;
  result.err = errOnEntry;
  switch (entry) {
    case Entry::kColour: result.block = ColorToBinary(dib, nullptr, &result.err); break;
    case Entry::kGrey: result.block = GrayToBinary(dib, nullptr, &result.err); break;
    case Entry::kMake: result.block = MakeBinaryImage(dib, mode, value, nullptr, &result.err); break;
  }
  return result;
}

// Each situation of the failure table, for each entry point: the error word
// and whether a block comes back.
TEST_F(EntryPointTest, FailureTable) {
  struct Case {
    const char* name;
    DibRecipe page;
    std::function<void(HGLOBAL)> arrange;  // injects the failure
    Entry entry;
    uint32_t mode;
    WORD errOnEntry;
    WORD expectedErr;
    bool expectBlock;
  };
  DibRecipe rle8;
  rle8.width = 4;
  rle8.height = 2;
  rle8.bitCount = 8;
  rle8.compression = 1;
  rle8.palette = test::GreyPalette(256);
  // Two encoded rows: 04 20 is four pixels of index 0x20, 00 00 ends the row, 04 F0 is four pixels
  // of index 0xF0, and 00 01 ends the bitmap.
  rle8.data = std::vector<uint8_t>{0x04, 0x20, 0x00, 0x00, 0x04, 0xF0, 0x00, 0x01};
  const auto none = [](HGLOBAL) {};
  const auto refuseLock = [](HGLOBAL dib) { testhooks::RefuseLock(dib); };
  // The number given to a counting hook picks the failing allocation or lock by its order, so
  // these values depend on the sequence of steps inside the converter. Adding or moving an
  // allocation or a lock there can make a fault hit a different step.
  const auto failFirstAllocation = [](HGLOBAL) { testhooks::FailGlobalAllocation(1); };
  const auto failLevelBuffer = [](HGLOBAL) { testhooks::FailHeapAllocation(1); };
  const auto failOutputLockInMethod = [](HGLOBAL) { testhooks::FailLock(4); };
  const auto failGrid = [](HGLOBAL) { testhooks::FailHeapAllocation(2); };

  // The entry words are chosen to be telling. Successful rows start at 9 and must end at 0. A
  // refused depth leaves 0 at 0 for ColorToBinary and GrayToBinary, but a held 1 comes back as
  // 101, whereas MakeBinaryImage turns a held 1 into 0 for the 16-bit page. An unlockable input is
  // 101 for the first two and 1 for MakeBinaryImage.
  const Case cases[] = {
      {"converted_colour", Page(40, 30, 8), none, Entry::kColour, 2, 9, 0, true},
      {"converted_grey", Page(40, 30, 4), none, Entry::kGrey, 2, 9, 0, true},
      {"converted_make", Page(40, 30, 24), none, Entry::kMake, 2, 9, 0, true},
      {"unlockable_colour", Page(8, 8, 8), refuseLock, Entry::kColour, 2, 0, 101, false},
      {"unlockable_grey", Page(8, 8, 8), refuseLock, Entry::kGrey, 2, 0, 101, false},
      {"unlockable_make", Page(8, 8, 8), refuseLock, Entry::kMake, 2, 0, 1, false},
      {"one_bit_colour", Page(8, 8, 1), none, Entry::kColour, 2, 0, 0, false},
      {"one_bit_colour_word_held_1", Page(8, 8, 1), none, Entry::kColour, 2, 1, 101, false},
      {"one_bit_make_copies", Page(8, 8, 1), none, Entry::kMake, 2, 9, 0, true},
      {"one_bit_make_mode_3_copies", Page(8, 8, 1), none, Entry::kMake, 3, 9, 0, true},
      {"one_bit_copy_unallocatable", Page(8, 8, 1), failFirstAllocation, Entry::kMake, 2, 0, 1, false},
      {"mode_3", Page(8, 8, 8), none, Entry::kMake, 3, 0, 101, false},
      {"rle_unexpandable_colour", rle8, failFirstAllocation, Entry::kColour, 2, 0, 101, false},
      {"rle_unexpandable_make", rle8, failFirstAllocation, Entry::kMake, 2, 0, 101, false},
      {"grey_call_24_bit", Page(8, 8, 24), none, Entry::kGrey, 2, 0, 0, false},
      {"grey_call_24_bit_word_held_1", Page(8, 8, 24), none, Entry::kGrey, 2, 1, 101, false},
      {"sixteen_bit_make", Page(8, 8, 16), none, Entry::kMake, 2, 1, 0, false},
      {"level_buffer_unallocatable", Page(8, 8, 8), failLevelBuffer, Entry::kColour, 2, 0, 0, false},
      {"output_unallocatable_colour", Page(8, 8, 8), failFirstAllocation, Entry::kColour, 2, 0, 101, false},
      {"output_unallocatable_make", Page(8, 8, 8), failFirstAllocation, Entry::kMake, 2, 0, 101, false},
      {"output_unlockable_in_method", Page(128, 128, 8), failOutputLockInMethod, Entry::kColour, 2, 0, 101, false},
      {"grid_unallocatable", Page(128, 128, 8), failGrid, Entry::kMake, 2, 0, 101, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HGLOBAL dib = test::MakeDibBlock(c.page);
    // The snapshot is taken before the fault is armed, since a refused lock would get in the way
    // of reading the block.
    const std::vector<uint8_t> before = test::ReadBlock(dib);
    c.arrange(dib);
    Result result = Call(c.entry, dib, c.errOnEntry, c.mode);
    // Faults have to be gone before the input is read again below. Otherwise a refused lock, or a
    // count that has not been used up, would hit the checks instead of the conversion.
    testhooks::ClearFaults();
    EXPECT_EQ(result.err, c.expectedErr);
    EXPECT_EQ(result.block != nullptr, c.expectBlock);
    EXPECT_EQ(test::ReadBlock(dib), before) << "the input was written";
    // A conversion must balance its locks on failure paths too, because the caller frees the block
    // straight afterwards.
    EXPECT_EQ(testhooks::LockCount(dib), 0);
    if (result.block != nullptr) {
      EXPECT_EQ(testhooks::LockCount(result.block), 0);
      GlobalFree(result.block);
    }
    GlobalFree(dib);
  }
}

TEST_F(EntryPointTest, NullErrorPointerIsNotWrittenThrough) {
  HGLOBAL dib = test::MakeDibBlock(Page(8, 8, 8));
  HGLOBAL oneBit = test::MakeDibBlock(Page(8, 8, 1));
  // The results go straight to GlobalFree, which ignores null, so these calls test only that a
  // null error pointer is survived.
  GlobalFree(ColorToBinary(dib, nullptr, nullptr));
  GlobalFree(GrayToBinary(dib, nullptr, nullptr));
  GlobalFree(MakeBinaryImage(dib, 0, 0, nullptr, nullptr));
  EXPECT_EQ(MakeBinaryImage(dib, 3, 0, nullptr, nullptr), nullptr);
  GlobalFree(MakeBinaryImage(oneBit, 2, 0, nullptr, nullptr));
  // Comes after the calls that need a readable page; the refusal then covers both calls that
  // follow.
  testhooks::RefuseLock(dib);
  EXPECT_EQ(ColorToBinary(dib, nullptr, nullptr), nullptr);
  EXPECT_EQ(MakeBinaryImage(dib, 2, 0, nullptr, nullptr), nullptr);
  GlobalFree(dib);
  GlobalFree(oneBit);
}

TEST_F(EntryPointTest, BlocksTooShortForAHeaderAreRefusedUnread) {
  // The header takes 40 bytes, so 39 is the longest block that is still too short.
  for (size_t size : {size_t{0}, size_t{1}, size_t{39}}) {
    SCOPED_TRACE(size);
    // A fixed block, since a movable one of 0 bytes cannot even be locked.
    HGLOBAL dib = GlobalAlloc((size == 0 ? GMEM_FIXED : GMEM_MOVEABLE) | GMEM_ZEROINIT, size);
    for (Entry entry : {Entry::kColour, Entry::kGrey, Entry::kMake}) {
      Result result = Call(entry, dib, 0);
      EXPECT_EQ(result.block, nullptr);
      // A short block that can be locked leaves the word at 0, unlike the unlockable block below,
      // which gives 101 or 1.
      EXPECT_EQ(result.err, 0);
    }
    GlobalFree(dib);
  }
  // That one is a block that cannot be locked, as on Windows.
  HGLOBAL discarded = GlobalAlloc(GMEM_MOVEABLE, 0);
  EXPECT_EQ(Call(Entry::kColour, discarded, 0).err, 101);
  EXPECT_EQ(Call(Entry::kGrey, discarded, 0).err, 101);
  EXPECT_EQ(Call(Entry::kMake, discarded, 0).err, 1);
  GlobalFree(discarded);
}

// A few bytes of RLE data that announce a page too large to convert are
// refused as not ready before any copy is allocated.
TEST_F(EntryPointTest, OversizedRlePagesAreRefusedBeforeExpansion) {
  struct Case {
    const char* name;
    int32_t width, height;
  } cases[] = {
      {"level_buffer_beyond_32_bits", 16449664, 128},
      {"block_columns_beyond_16_bits", 2096641, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DibRecipe rle;
    rle.width = c.width;
    rle.height = c.height;
    rle.bitCount = 8;
    rle.compression = 1;
    rle.palette = test::GreyPalette(2);
    // Four bytes in all: a run of 16 pixels of index 1, then the end-of-bitmap mark.
    rle.data = std::vector<uint8_t>{0x10, 0x01, 0x00, 0x01};
    HGLOBAL dib = test::MakeDibBlock(rle);
    testhooks::FailGlobalAllocation(1);  // would turn an attempted copy into error 101
    Result result = Call(Entry::kColour, dib, 0);
    // Asked before ClearFaults: an unfired fault proves that the refusal came before any global
    // allocation was tried.
    EXPECT_FALSE(testhooks::FaultFired());
    EXPECT_EQ(result.block, nullptr);
    EXPECT_EQ(result.err, 0);
    testhooks::ClearFaults();
    GlobalFree(dib);
  }
}

TEST_F(EntryPointTest, OneBitCopyHasTheBlocksExactSizeAndBytes) {
  DibRecipe recipe = Page(13, 5, 1);
  recipe.extraBytes = 7;  // bytes past the bitmap are copied too
  std::vector<uint8_t> bytes = test::BuildDib(recipe);
  // Marks the very last extra byte, so that a copy stopping at the end of the bitmap would differ.
  bytes.back() = 0xA5;
  HGLOBAL dib = test::MakeBlock(bytes);
  // Mode 3 is refused for deeper pages, yet a 1-bit page is copied before the mode matters.
  Result result = Call(Entry::kMake, dib, 0, 3);
  ASSERT_NE(result.block, nullptr);
  EXPECT_EQ(GlobalSize(result.block), GlobalSize(dib));
  EXPECT_EQ(test::ReadBlock(result.block), bytes);
  GlobalFree(result.block);
  GlobalFree(dib);
}

// Returns the converted bytes, or an empty vector when no block came back. Two refusals therefore
// compare equal, so callers first assert that their reference output is not empty.
std::vector<uint8_t> Output(Entry entry, const DibRecipe& page, uint32_t mode = 2, int32_t value = 0) {
  HGLOBAL dib = test::MakeDibBlock(page);
  Result result = Call(entry, dib, 0, mode, value);
  std::vector<uint8_t> bytes = result.block != nullptr ? test::ReadBlock(result.block) : std::vector<uint8_t>{};
  GlobalFree(result.block);
  GlobalFree(dib);
  return bytes;
}

TEST_F(EntryPointTest, ModesThatConvertLikeTheBlockAdaptiveMode) {
  const DibRecipe page = Page(150, 140, 8);
  const std::vector<uint8_t> colour = Output(Entry::kColour, page);
  ASSERT_FALSE(colour.empty());
  EXPECT_EQ(Output(Entry::kMake, page, 2, 0), colour);
  // The value is ignored outside modes 0 and 1: 9, -3 and 12 all leave the output unchanged, and
  // modes above 3 behave like mode 2.
  EXPECT_EQ(Output(Entry::kMake, page, 2, 9), colour);
  EXPECT_EQ(Output(Entry::kMake, page, 4, -3), colour);
  EXPECT_EQ(Output(Entry::kMake, page, 0xFFFFFFFFu, 12), colour);
  // Mode 1 with value 0 is the computed threshold, like mode 0 unshifted.
  EXPECT_EQ(Output(Entry::kMake, page, 1, 0), Output(Entry::kMake, page, 0, 0));
}

std::vector<unsigned> progressSeen;
void WINAPI RecordProgress(unsigned int percent) { progressSeen.push_back(percent); }

// Pages below 128 in either direction take the global method, which reports
// no progress; 128 x 128 takes the block-adaptive one.
TEST_F(EntryPointTest, PageSizeChoosesTheMethod) {
  // The callback sees no closing 100, whereas the window tests below expect the same five steps
  // followed by 100.
  struct Case {
    int32_t width, height;
    std::vector<unsigned> progress;
  } cases[] = {
      {128, 128, {0, 0, 1, 2, 3}},
      {127, 128, {}},
      {128, 127, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    HGLOBAL dib = test::MakeDibBlock(Page(c.width, c.height, 8));
    progressSeen.clear();
    WORD err = 5;
    HGLOBAL out = MakeBinaryImage(dib, 2, 0, RecordProgress, &err);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(progressSeen, c.progress);
    GlobalFree(out);
    GlobalFree(dib);
  }
}

// An RLE8 stream that spells out the rows of a plain 8-bit page converts to
// the same output.
TEST_F(EntryPointTest, RleInputConvertsLikeTheSamePageUncompressed) {
  const DibRecipe plain = Page(131, 129, 8);
  const std::vector<uint8_t> plainBytes = test::BuildDib(plain);
  // Pixels start after the 40-byte header and 256 palette entries of 4 bytes. A row of 131 bytes
  // is padded to a stride of 132, and the padding byte must stay out of the stream.
  const size_t pixelStart = 40 + 1024;
  const size_t stride = (131 + 3) / 4 * 4;
  std::vector<uint8_t> stream;
  // Rows are taken in stored order, which is also the order of rows in an RLE stream, so nothing
  // is flipped.
  for (int32_t y = 0; y < plain.height; ++y) {
    const uint8_t* row = plainBytes.data() + pixelStart + y * stride;
    for (int32_t x = 0; x < plain.width;) {
      // A run stops at 255 because its length is one byte, and it is never 0 because a zero count
      // introduces an escape.
      int32_t run = 1;
      while (x + run < plain.width && run < 255 && row[x + run] == row[x]) ++run;
      stream.push_back(static_cast<uint8_t>(run));
      stream.push_back(row[x]);
      x += run;
    }
    stream.push_back(0);
    stream.push_back(0);
  }
  stream.push_back(0);
  stream.push_back(1);
  DibRecipe rle = plain;
  rle.compression = 1;
  rle.data = stream;
  for (Entry entry : {Entry::kColour, Entry::kGrey, Entry::kMake}) {
    const std::vector<uint8_t> expected = Output(entry, plain);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(test::FirstDifference(expected, Output(entry, rle)), "");
  }
}

TEST_F(EntryPointTest, ConcurrentCallsGiveTheSameBytesAsOneAtATime) {
  std::vector<DibRecipe> pages;
  // Sizes run from 120 x 100 to 379 x 261. The first two pages are below 128 in one direction and
  // take the global method, the other six the block method, with 8 and 24 bits alternating.
  for (int i = 0; i < 8; ++i) pages.push_back(Page(120 + 37 * i, 100 + 23 * i, i % 2 == 0 ? 8 : 24));
  std::vector<std::vector<uint8_t>> alone;
  for (const DibRecipe& page : pages) alone.push_back(Output(Entry::kColour, page));
  std::vector<std::vector<uint8_t>> together(pages.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < pages.size(); ++i) {
    // i is captured by value because the loop goes on changing it. The vector already has its full
    // size, so a thread writes its own element without moving the others.
    threads.emplace_back([&, i] {
      for (int repeat = 0; repeat < 3; ++repeat) together[i] = Output(Entry::kColour, pages[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(test::FirstDifference(alone[i], together[i]), "");
  }
}

// A window procedure that converts a page of its own when it gets kConvertNow;
// the outer conversion's progress step dispatches that message midway.
constexpr UINT kConvertNow = WM_USER + 7;
HGLOBAL innerDib = nullptr;
std::vector<uint8_t> innerResult;
std::vector<LPARAM> outerProgress;

LRESULT CALLBACK ConvertingWindow(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kConvertNow) {
    // A failed inner call leaves innerResult empty, which the comparison in the test then reports
    // as a difference.
    WORD err = 9;
    HGLOBAL out = GrayToBinary(innerDib, nullptr, &err);
    innerResult = out != nullptr && err == 0 ? test::ReadBlock(out) : std::vector<uint8_t>{};
    GlobalFree(out);
  } else if (message == kProgressMessage && wParam == kProgressWParam) {
    outerProgress.push_back(lParam);
  }
  return 0;
}

TEST_F(EntryPointTest, ConversionStartedFromAWindowProcedureDuringAnotherConversion) {
  const DibRecipe outerPage = Page(200, 150, 24);
  const DibRecipe innerPage = Page(160, 130, 8);
  const std::vector<uint8_t> outerAlone = Output(Entry::kColour, outerPage);
  const std::vector<uint8_t> innerAlone = Output(Entry::kGrey, innerPage);

  HWND window = CreateTestWindow(ConvertingWindow);
  ASSERT_NE(window, nullptr);
  innerDib = test::MakeDibBlock(innerPage);
  innerResult.clear();
  outerProgress.clear();
  // The message waits in the queue until the outer conversion dispatches it. If no progress step
  // did so, innerResult would stay empty and the test would fail.
  ASSERT_TRUE(PostMessageA(window, kConvertNow, 0, 0));
  HGLOBAL outerDib = test::MakeDibBlock(outerPage);
  WORD err = 9;
  HGLOBAL out = ColorToBinary(outerDib, window, &err);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(test::FirstDifference(outerAlone, test::ReadBlock(out)), "");
  EXPECT_EQ(test::FirstDifference(innerAlone, innerResult), "");
  // The inner call reported to no window; the outer one's sequence is whole.
  EXPECT_EQ(outerProgress, (std::vector<LPARAM>{0, 0, 1, 2, 3, 100}));
  GlobalFree(out);
  GlobalFree(outerDib);
  GlobalFree(innerDib);
  DestroyTestWindow(window);
}

// Shares its name with the percent callback above; the parameter type at the place of use selects
// the overload.
LRESULT CALLBACK RecordProgress(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kProgressMessage && wParam == kProgressWParam) outerProgress.push_back(lParam);
  return 0;
}

// A host that asked to quit while a page converts still finds its WM_QUIT,
// with its exit code, once the call returns.
TEST_F(EntryPointTest, HostsQuitMessageOutlivesTheConversion) {
  HWND window = CreateTestWindow(RecordProgress);
  ASSERT_NE(window, nullptr);
  outerProgress.clear();
  HGLOBAL dib = test::MakeDibBlock(Page(200, 150, 8));
  // Posted before the call, so the quit request is already pending when the conversion starts
  // handling messages.
  PostQuitMessage(23);
  WORD err = 9;
  HGLOBAL out = ColorToBinary(dib, window, &err);
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(err, 0);
  // The pending quit must not cut the progress sequence short.
  EXPECT_EQ(outerProgress, (std::vector<LPARAM>{0, 0, 1, 2, 3, 100}));
  MSG message{};
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 23u);
  // A second look finds nothing, so the quit message was put back once and no progress message was
  // left behind.
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  GlobalFree(out);
  GlobalFree(dib);
  DestroyTestWindow(window);
}

}  // namespace
}  // namespace tonecut
