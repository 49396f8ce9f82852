// The RLE8 decoder writes runs in whole 16-byte pieces where there is room;
// here it is compared with a byte-at-a-time statement of the same rules on
// random streams: runs and absolute runs of every length, streams cut short,
// biSizeImage ending the decoding early, and rows too small for the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "dib/dib_header.h"
#include "dib/layout.h"
#include "dib/rle.h"
#include "support/dib_builder.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using Bytes = std::vector<uint8_t>;
using RleFastPathTest = test::LeakCheckedTest;

// The pixel rows that `stream` decodes to, one byte at a time; bytes that
// the stream never writes are 0.
Bytes ReferenceRows(const Bytes& stream, int64_t sizeImage, int32_t width, size_t rowBytes) {
  Bytes rows;
  const size_t padding = RowStride(8, width) - static_cast<size_t>(width);
  size_t consumed = 0;
  // False once a write is cut at the end of the rows.
  auto put = [&](uint8_t value) {
    if (rows.size() == rowBytes) return false;
    rows.push_back(value);
    return true;
  };
  while (stream.size() - consumed >= 2) {
    const uint8_t first = stream[consumed], second = stream[consumed + 1];
    bool fits = true;
    if (first != 0) {
      for (int i = 0; i < first && fits; ++i) fits = put(second);
      consumed += 2;
    } else if (second == 0) {
      for (size_t i = 0; i < padding && fits; ++i) fits = put(0);
      consumed += 2;
    } else if (second == 1) {
      break;
    } else {
      const size_t length = 2 + size_t{second} + (second & 1u);
      if (stream.size() - consumed < length) break;
      for (int i = 0; i < second && fits; ++i) fits = put(stream[consumed + 2 + static_cast<size_t>(i)]);
      consumed += length;
    }
    if (!fits || static_cast<int64_t>(consumed) >= sizeImage) break;
  }
  rows.resize(rowBytes, 0);
  return rows;
}

// Random codes: runs and absolute runs of lengths 1 to 255 (short ones most
// often, as on scanned pages), with an end of line now and then. No end of
// bitmap: the cut, biSizeImage or the rows end the decoding.
Bytes RandomStream(std::mt19937& random, size_t codes) {
  Bytes stream;
  for (size_t i = 0; i < codes; ++i) {
    const unsigned kind = random() % 8;
    const auto length = static_cast<uint8_t>(kind < 6 ? 1 + random() % 40 : 1 + random() % 255);
    if (kind % 3 == 0 && length >= 3) {
      stream.push_back(0);
      stream.push_back(length);
      for (int k = 0; k < length; ++k) stream.push_back(static_cast<uint8_t>(random()));
      if (length % 2 != 0) stream.push_back(static_cast<uint8_t>(random()));
    } else if (kind == 7) {
      stream.push_back(0);
      stream.push_back(0);
    } else {
      stream.push_back(length);
      stream.push_back(static_cast<uint8_t>(1 + random() % 255));
    }
  }
  return stream;
}

TEST_F(RleFastPathTest, Rle8AgreesWithByteAtATimeDecoding) {
  std::mt19937 random(17);
  for (int trial = 0; trial < 300; ++trial) {
    const auto width = static_cast<int32_t>(1 + random() % 300);
    const auto height = static_cast<int32_t>(1 + random() % 40);
    Bytes stream = RandomStream(random, 1 + random() % 400);
    // Cut the stream anywhere, inside a code too, in a third of the trials.
    if (trial % 3 == 1) stream.resize(random() % (stream.size() + 1));
    // biSizeImage at the stream's end, or anywhere before it.
    const auto sizeImage =
        static_cast<int32_t>(trial % 4 == 2 ? 1 + random() % (stream.size() + 1) : stream.size() + 1);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << width << " x " << height << ", stream "
                                    << stream.size() << " bytes, biSizeImage " << sizeImage);
    test::DibRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.bitCount = 8;
    recipe.compression = kBiRle8;
    recipe.palette = test::GreyPalette(256);
    recipe.data = stream;
    recipe.sizeImage = sizeImage;
    HGLOBAL input = test::MakeDibBlock(recipe);
    ASSERT_NE(input, nullptr);
    HGLOBAL copy = ExpandRle(input);
    GlobalFree(input);
    ASSERT_NE(copy, nullptr);
    const Bytes bytes = test::ReadBlock(copy);
    GlobalFree(copy);

    const size_t rowsStart = 40 + 4 * 256;
    const size_t rowBytes = static_cast<size_t>(RowStride(8, width)) * static_cast<size_t>(height);
    ASSERT_EQ(bytes.size(), rowsStart + rowBytes);
    const Bytes expected = ReferenceRows(stream, sizeImage, width, rowBytes);
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), bytes.begin() + rowsStart);
    ASSERT_TRUE(mismatch.first == expected.end())
        << "first difference at row byte " << (mismatch.first - expected.begin()) << ": "
        << int{*mismatch.second} << " instead of " << int{*mismatch.first};
  }
}

}  // namespace
}  // namespace tonecut
