/*
 * Moves test bytes in and out of global memory and inspects 1-bit packed DIBs. Pixel lookups take
 * the stride from the header's width and assume pixels start at byte 48, after a 40-byte header
 * and two 4-byte colours. The comparison relies on that same layout.
 */
#include "support/dib_builder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dib/dib_header.h"
#include "platform/test_hooks.h"

namespace tonecut::test {

HGLOBAL MakeBlock(const std::vector<uint8_t>& bytes) {
  // A movable block of 0 bytes could not be locked at all; a fixed one is
  // the empty block that the code under test should look at and refuse.
  HGLOBAL block = GlobalAlloc(bytes.empty() ? GMEM_FIXED : GMEM_MOVEABLE, bytes.size());
  // EXPECT_NE records the failure but does not leave the function, so the null return below is
  // still needed.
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

// Row y counts from the first stored row, and the leftmost pixel is the top bit. With width 33 the
// stride is 64 / 32 * 4 = 8, so pixel (10, 1) is bit 0x20 of byte 48 + 8 + 1 = 57.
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
  // Every pixel matched, so any remaining difference lies in bits beyond the row width.
  return expected == actual ? "" : "(padding bits differ)";
}

}  // namespace tonecut::test
