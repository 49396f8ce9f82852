#include "support/dib_builder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dib/dib_header.h"
#include "platform/test_hooks.h"

namespace tonecut::test {
namespace {

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

int32_t Stride(int32_t bitCount, int32_t width) {
  return static_cast<int32_t>((int64_t{bitCount} * width + 31) / 32 * 4);
}

}  // namespace

std::vector<Rgb> GreyPalette(int count) {
  std::vector<Rgb> palette;
  for (int i = 0; i < count; ++i) {
    auto v = static_cast<uint8_t>(count > 1 ? i * 255 / (count - 1) : 0);
    palette.push_back({v, v, v});
  }
  return palette;
}

std::vector<uint8_t> BuildDib(const DibRecipe& recipe) {
  std::vector<uint8_t> rows;
  if (recipe.data) {
    rows = *recipe.data;
  } else {
    const int32_t stride = Stride(recipe.bitCount, recipe.width);
    const int32_t height = recipe.height < 0 ? -recipe.height : recipe.height;
    rows.assign(static_cast<size_t>(stride) * height, 0);
    for (int32_t y = 0; y < height && recipe.pixel; ++y) {
      uint8_t* row = rows.data() + static_cast<size_t>(y) * stride;
      for (int32_t x = 0; x < recipe.width; ++x) {
        const uint32_t v = recipe.pixel(x, y);
        switch (recipe.bitCount) {
          case 1:
            if (v & 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            break;
          case 4:
            row[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? (v & 15) << 4 : v & 15);
            break;
          case 8:
            row[x] = static_cast<uint8_t>(v);
            break;
          case 24:
            row[3 * x] = static_cast<uint8_t>(v);            // blue
            row[3 * x + 1] = static_cast<uint8_t>(v >> 8);   // green
            row[3 * x + 2] = static_cast<uint8_t>(v >> 16);  // red
            break;
          default:
            break;
        }
      }
    }
  }

  const size_t headerSize = recipe.headerSize;
  const size_t tableSize = recipe.palette.size() * 4;
  std::vector<uint8_t> out(std::max<size_t>(headerSize, 40) + tableSize + rows.size() + recipe.extraBytes, 0);
  const bool rle = recipe.compression == kBiRle4 || recipe.compression == kBiRle8;
  DibHeader header{};
  header.biSize = recipe.headerSize;
  header.biWidth = recipe.width;
  header.biHeight = recipe.height;
  header.biPlanes = 1;
  header.biBitCount = recipe.bitCount;
  header.biCompression = recipe.compression;
  header.biSizeImage = recipe.sizeImage ? *recipe.sizeImage : (rle ? static_cast<int32_t>(rows.size()) : 0);
  header.biXPelsPerMeter = recipe.xPelsPerMeter;
  header.biYPelsPerMeter = recipe.yPelsPerMeter;
  header.biClrUsed = recipe.clrUsed ? *recipe.clrUsed : static_cast<uint32_t>(recipe.palette.size());
  header.biClrImportant = 0;
  std::memcpy(out.data(), &header, sizeof header);
  if (headerSize > 40) Put32(out, 40, 0);  // extra header fields stay zero
  size_t at = headerSize;
  for (const Rgb& entry : recipe.palette) {
    out[at] = entry.blue;
    out[at + 1] = entry.green;
    out[at + 2] = entry.red;
    out[at + 3] = recipe.paletteReserved;
    at += 4;
  }
  std::copy(rows.begin(), rows.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

HGLOBAL MakeBlock(const std::vector<uint8_t>& bytes) {
  // A movable block of 0 bytes could not be locked at all; a fixed one is
  // the empty block that the code under test should look at and refuse.
  HGLOBAL block = GlobalAlloc(bytes.empty() ? GMEM_FIXED : GMEM_MOVEABLE, bytes.size());
  EXPECT_NE(block, nullptr);
  if (block == nullptr) return nullptr;
  void* data = GlobalLock(block);
  EXPECT_NE(data, nullptr);
  if (data != nullptr && !bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

std::vector<uint8_t> ReadBlock(HGLOBAL block) {
  const size_t size = GlobalSize(block);
  std::vector<uint8_t> bytes(size);
  const void* data = GlobalLock(block);
  if (data == nullptr) {
    ADD_FAILURE() << "block cannot be locked";
    return {};
  }
  if (size != 0) std::memcpy(bytes.data(), data, size);
  GlobalUnlock(block);
  return bytes;
}

bool IsWhite(const std::vector<uint8_t>& dib, int32_t x, int32_t y) {
  const DibHeader header = ReadDibHeader(dib.data());
  const size_t stride = static_cast<size_t>((header.biWidth + 31) / 32 * 4);
  const size_t at = 48 + static_cast<size_t>(y) * stride + static_cast<size_t>(x / 8);
  return (dib.at(at) & (0x80 >> (x % 8))) != 0;
}

std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
  if (expected.size() < 48 || actual.size() < 48) return "(block too small)";
  if (std::memcmp(expected.data(), actual.data(), 48) != 0) return "(headers differ)";
  if (expected.size() != actual.size()) return "(sizes differ)";
  const DibHeader header = ReadDibHeader(expected.data());
  for (int32_t y = 0; y < header.biHeight; ++y) {
    for (int32_t x = 0; x < header.biWidth; ++x) {
      if (IsWhite(expected, x, y) != IsWhite(actual, x, y)) {
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
      }
    }
  }
  return expected == actual ? "" : "(padding bits differ)";
}

}  // namespace tonecut::test
