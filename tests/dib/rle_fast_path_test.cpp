// The RLE decoders write runs in whole 16-byte pieces where there is room,
// copy four-bit absolute runs byte by byte when they start on a byte, and
// keep a half-written byte between runs; here they are compared with a
// pixel-at-a-time statement of the same rules on random streams: runs and
// absolute runs of every length, ends of line, deltas, lines shorter and
// longer than the page, streams cut short, and biSizeImage ending the
// decoding early.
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

// The pixel rows that `stream` decodes to, one pixel at a time on a grid of
// width x height pixels, then packed into rows of the stride; pixels that the
// stream never writes are 0.
Bytes ReferenceRows(const Bytes& stream, int64_t sizeImage, int bitCount, int32_t width, int32_t height) {
  std::vector<Bytes> grid(static_cast<size_t>(height), Bytes(static_cast<size_t>(width), 0));
  int64_t row = 0, column = 0;
  auto put = [&](int64_t x, uint8_t value) {
    if (row < height && x < width) grid[static_cast<size_t>(row)][static_cast<size_t>(x)] = value;
  };
  auto nibble = [](const uint8_t* bytes, int i) -> uint8_t {
    return i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 15;
  };
  size_t consumed = 0;
  while (stream.size() - consumed >= 2) {
    const uint8_t first = stream[consumed], second = stream[consumed + 1];
    if (first != 0) {
      for (int i = 0; i < first; ++i) put(column + i, bitCount == 8 ? second : nibble(&second, i % 2));
      column += first;
      consumed += 2;
    } else if (second == 0) {
      ++row;
      column = 0;
      consumed += 2;
    } else if (second == 1) {
      break;
    } else if (second == 2) {
      if (stream.size() - consumed < 4) break;
      column += stream[consumed + 2];
      row += stream[consumed + 3];
      consumed += 4;
    } else {
      const size_t dataBytes = bitCount == 8 ? second : (second + 1u) / 2;
      const size_t skipped = bitCount == 8 ? (second & 1u) : (second % 4 == 2 ? 1 : 0);
      size_t length = 2 + dataBytes + skipped;
      if (stream.size() - consumed < length) break;
      if (bitCount == 4 && second % 4 == 1 && stream.size() - consumed > length &&
          stream[consumed + length] == 0) {
        ++length;
      }
      const uint8_t* data = &stream[consumed + 2];
      for (int i = 0; i < second; ++i) put(column + i, bitCount == 8 ? data[i] : nibble(data, i));
      column += second;
      consumed += length;
    }
    if (row >= height || static_cast<int64_t>(consumed) >= sizeImage) break;
  }

  const auto stride = static_cast<size_t>(RowStride(bitCount, width));
  Bytes rows(stride * static_cast<size_t>(height), 0);
  for (size_t y = 0; y < grid.size(); ++y) {
    for (size_t x = 0; x < grid[y].size(); ++x) {
      uint8_t& byte = rows[y * stride + (bitCount == 8 ? x : x / 2)];
      byte = static_cast<uint8_t>(bitCount == 8 ? grid[y][x] : byte | grid[y][x] << (x % 2 == 0 ? 4 : 0));
    }
  }
  return rows;
}

// Random codes: runs and absolute runs of lengths 1 to 255 (short ones most
// often, as on scanned pages), ends of line and deltas now and then. No end
// of bitmap: the cut, biSizeImage or the last row end the decoding.
Bytes RandomStream(std::mt19937& random, int bitCount, size_t codes) {
  Bytes stream;
  for (size_t i = 0; i < codes; ++i) {
    const unsigned kind = random() % 16;
    const auto length = static_cast<uint8_t>(kind < 12 ? 1 + random() % 40 : 1 + random() % 255);
    if (kind % 3 == 0 && length >= 3) {
      stream.push_back(0);
      stream.push_back(length);
      const size_t dataBytes = bitCount == 8 ? length + (length & 1u) : (length + 1u) / 2 + (length % 4 == 2);
      for (size_t k = 0; k < dataBytes; ++k) stream.push_back(static_cast<uint8_t>(random()));
    } else if (kind == 13) {
      stream.insert(stream.end(), {0, 0});
    } else if (kind == 14) {
      stream.insert(stream.end(), {0, 2, static_cast<uint8_t>(random() % 24), static_cast<uint8_t>(random() % 3)});
    } else {
      stream.push_back(length);
      stream.push_back(static_cast<uint8_t>(1 + random() % 255));
    }
  }
  return stream;
}

TEST_F(RleFastPathTest, BothDecodersAgreeWithPixelAtATimeDecoding) {
  for (int bitCount : {8, 4}) {
    std::mt19937 random(17);
    for (int trial = 0; trial < 300; ++trial) {
      const auto width = static_cast<int32_t>(1 + random() % 300);
      const auto height = static_cast<int32_t>(1 + random() % 40);
      Bytes stream = RandomStream(random, bitCount, 1 + random() % 400);
      // Cut the stream anywhere, inside a code too, in a third of the trials.
      if (trial % 3 == 1) stream.resize(random() % (stream.size() + 1));
      // biSizeImage at the stream's end, or anywhere before it.
      const auto sizeImage =
          static_cast<int32_t>(trial % 4 == 2 ? 1 + random() % (stream.size() + 1) : stream.size() + 1);
      SCOPED_TRACE(testing::Message() << bitCount << " bits, trial " << trial << ", " << width << " x " << height
                                      << ", stream " << stream.size() << " bytes, biSizeImage " << sizeImage);
      test::DibRecipe recipe;
      recipe.width = width;
      recipe.height = height;
      recipe.bitCount = static_cast<uint16_t>(bitCount);
      recipe.compression = bitCount == 8 ? kBiRle8 : kBiRle4;
      recipe.palette = test::GreyPalette(1 << bitCount);
      recipe.data = stream;
      recipe.sizeImage = sizeImage;
      HGLOBAL input = test::MakeDibBlock(recipe);
      ASSERT_NE(input, nullptr);
      HGLOBAL copy = ExpandRle(input);
      GlobalFree(input);
      ASSERT_NE(copy, nullptr);
      const Bytes bytes = test::ReadBlock(copy);
      GlobalFree(copy);

      const size_t rowsStart = 40 + 4 * (size_t{1} << bitCount);
      const Bytes expected = ReferenceRows(stream, sizeImage, bitCount, width, height);
      ASSERT_EQ(bytes.size(), rowsStart + expected.size());
      const auto mismatch = std::mismatch(expected.begin(), expected.end(), bytes.begin() + rowsStart);
      const auto at = static_cast<size_t>(mismatch.first - expected.begin());
      const auto stride = static_cast<size_t>(RowStride(bitCount, width));
      ASSERT_TRUE(mismatch.first == expected.end())
          << "first difference at (" << at % stride * 8 / static_cast<size_t>(bitCount) << ", " << at / stride
          << "): byte " << int{*mismatch.second} << " instead of " << int{*mismatch.first};
    }
  }
}

}  // namespace
}  // namespace tonecut
