#include "formats/group4.h"

#include <cstring>

namespace tonecut::formats::detail {
namespace {

struct Code {
  uint16_t bits;
  uint8_t length;
};

// The run-length codes of T.4, by run length: terminating codes for 0 to 63,
// then make-up codes for 64, 128, ..., 1728 (index 63 + run / 64), the same
// list for both colours up to there; the make-up codes from 1792 to 2560 are
// shared (index 63 + run / 64 from 28 on).
constexpr Code kWhiteCodes[] = {
    {0x35, 8},  {0x07, 6},  {0x07, 4},  {0x08, 4},  {0x0B, 4},  {0x0C, 4},  {0x0E, 4},  {0x0F, 4},  // 0-7
    {0x13, 5},  {0x14, 5},  {0x07, 5},  {0x08, 5},  {0x08, 6},  {0x03, 6},  {0x34, 6},  {0x35, 6},  // 8-15
    {0x2A, 6},  {0x2B, 6},  {0x27, 7},  {0x0C, 7},  {0x08, 7},  {0x17, 7},  {0x03, 7},  {0x04, 7},  // 16-23
    {0x28, 7},  {0x2B, 7},  {0x13, 7},  {0x24, 7},  {0x18, 7},  {0x02, 8},  {0x03, 8},  {0x1A, 8},  // 24-31
    {0x1B, 8},  {0x12, 8},  {0x13, 8},  {0x14, 8},  {0x15, 8},  {0x16, 8},  {0x17, 8},  {0x28, 8},  // 32-39
    {0x29, 8},  {0x2A, 8},  {0x2B, 8},  {0x2C, 8},  {0x2D, 8},  {0x04, 8},  {0x05, 8},  {0x0A, 8},  // 40-47
    {0x0B, 8},  {0x52, 8},  {0x53, 8},  {0x54, 8},  {0x55, 8},  {0x24, 8},  {0x25, 8},  {0x58, 8},  // 48-55
    {0x59, 8},  {0x5A, 8},  {0x5B, 8},  {0x4A, 8},  {0x4B, 8},  {0x32, 8},  {0x33, 8},  {0x34, 8},  // 56-63
    {0x1B, 5},  {0x12, 5},  {0x17, 6},  {0x37, 7},  {0x36, 8},  {0x37, 8},  {0x64, 8},  {0x65, 8},  // 64-512
    {0x68, 8},  {0x67, 8},  {0xCC, 9},  {0xCD, 9},  {0xD2, 9},  {0xD3, 9},  {0xD4, 9},  {0xD5, 9},  // 576-1024
    {0xD6, 9},  {0xD7, 9},  {0xD8, 9},  {0xD9, 9},  {0xDA, 9},  {0xDB, 9},  {0x98, 9},  {0x99, 9},  // 1088-1536
    {0x9A, 9},  {0x18, 6},  {0x9B, 9},                                                              // 1600-1728
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},             // 1792-2176
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},                         // 2240-2560
};
constexpr Code kBlackCodes[] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},  // 0-7
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},  // 8-15
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11},             // 16-22
    {0x28, 11}, {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12},             // 23-29
    {0x68, 12}, {0x69, 12}, {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12},             // 30-36
    {0xD5, 12}, {0xD6, 12}, {0xD7, 12}, {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12},             // 37-43
    {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12}, {0x64, 12}, {0x65, 12}, {0x52, 12},             // 44-50
    {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12}, {0x28, 12}, {0x58, 12},             // 51-57
    {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},                         // 58-63
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},             // 64-448
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},             // 512-896
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},             // 960-1344
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13},                         // 1408-1728
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},             // 1792-2176
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},                         // 2240-2560
};
static_assert(sizeof(kWhiteCodes) / sizeof(Code) == 64 + 40, "0 to 63, then 64 to 2560");
static_assert(sizeof(kBlackCodes) / sizeof(Code) == 64 + 40, "0 to 63, then 64 to 2560");

constexpr Code kPass = {0x1, 4};        // 0001
constexpr Code kHorizontal = {0x1, 3};  // 001
// Vertical modes by b1 - a1 + 3: VR3, VR2, VR1, V0, VL1, VL2, VL3.
constexpr Code kVertical[7] = {{0x03, 7}, {0x03, 6}, {0x03, 3}, {0x1, 1}, {0x2, 3}, {0x02, 6}, {0x02, 7}};
constexpr Code kEol = {0x001, 12};

// Bits appended most significant first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  void Put(Code code) {
    pending_ = pending_ << code.length | code.bits;
    count_ += code.length;
    while (count_ >= 8) {
      count_ -= 8;
      out_->push_back(static_cast<uint8_t>(pending_ >> count_));
    }
  }
  void Flush() {
    if (count_ > 0) out_->push_back(static_cast<uint8_t>(pending_ << (8 - count_)));
    count_ = 0;
  }

 private:
  std::vector<uint8_t>* out_;
  uint64_t pending_ = 0;  // only the low count_ bits are still to be written
  int count_ = 0;
};

// A run of `length` pixels of one colour: make-up codes of 2560 while more
// than that is left, one make-up code for the multiple of 64, then the
// terminating code.
void PutRun(BitWriter& bits, const Code* codes, int32_t length) {
  while (length >= 2560 + 64) {
    bits.Put(codes[63 + 2560 / 64]);
    length -= 2560;
  }
  if (length >= 64) {
    bits.Put(codes[63 + length / 64]);
    length %= 64;
  }
  bits.Put(codes[length]);
}

// The changing elements of one row: the columns at which the colour differs
// from the pixel before (the first pixel counts against white), in order;
// the ones at even places turn black, the others white. Three entries of
// `width` follow, so that a search may always read past the last change.
void FindChanges(const uint8_t* row, int32_t width, std::vector<int32_t>* changes) {
  changes->clear();
  const int32_t wholeBytes = width / 8;
  unsigned colour = 0;  // 0 white, 0xFF black, as a whole byte of the current run
  int32_t k = 0;
  for (;;) {
    // Whole bytes of the current colour are skipped, eight at a time while
    // they last.
    while (k + 8 <= wholeBytes) {
      uint64_t word;
      std::memcpy(&word, row + k, sizeof word);
      if (word != (colour != 0 ? ~uint64_t{0} : 0)) break;
      k += 8;
    }
    while (k < wholeBytes && row[k] == colour) ++k;
    if (k >= wholeBytes) break;
    // The byte holds a change: find each one in it, the leftmost pixel in
    // the most significant bit.
    unsigned differs = (row[k] ^ colour) & 0xFFu;
    while (differs != 0) {
      const int bit = __builtin_clz(differs << 24);
      changes->push_back(k * 8 + bit);
      colour ^= 0xFFu;
      differs = (row[k] ^ colour) & (0xFFu >> (bit + 1));
    }
    ++k;
  }
  // The pixels of a partial last byte.
  for (int32_t x = wholeBytes * 8; x < width; ++x) {
    const unsigned pixel = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFF : 0;
    if (pixel != colour) {
      changes->push_back(x);
      colour = pixel;
    }
  }
  changes->insert(changes->end(), 3, width);
}

}  // namespace

void EncodeGroup4Rows(const InkPage& page, std::vector<uint8_t>* data) {
  BitWriter bits(data);
  const int32_t width = page.width;
  std::vector<int32_t> reference(3, width);  // the white row above the first
  std::vector<int32_t> current;
  for (int32_t y = 0; y < page.height; ++y) {
    FindChanges(page.Row(y), width, &current);
    // a0 starts before the first pixel, white; `colour` is a0's: 0 white,
    // 1 black. a1 is current[i], b1 reference[j] (a change to the colour
    // opposite a0's, right of a0), b2 the change after b1.
    int32_t a0 = -1;
    int colour = 0;
    size_t i = 0, j = 0;
    for (;;) {
      while (current[i] <= a0) ++i;
      // b1 may lie left of the last one: after a vertical mode with a1 left
      // of b1, the change before that b1 can be the next of the other colour.
      while (j > 0 && reference[j - 1] > a0) --j;
      // Changes at even places turn black: b1 turns to the colour opposite a0's.
      while (reference[j] <= a0 || (j % 2 != 0) != (colour != 0)) ++j;
      const int32_t a1 = current[i];
      const int32_t b1 = reference[j];
      const int32_t b2 = reference[j + 1];
      if (b2 < a1) {
        bits.Put(kPass);
        a0 = b2;
      } else if (b1 - a1 >= -3 && b1 - a1 <= 3) {
        bits.Put(kVertical[b1 - a1 + 3]);
        a0 = a1;
        colour ^= 1;
      } else {
        const int32_t a2 = current[i + 1];
        const int32_t start = a0 < 0 ? 0 : a0;
        bits.Put(kHorizontal);
        PutRun(bits, colour == 0 ? kWhiteCodes : kBlackCodes, a1 - start);
        PutRun(bits, colour == 0 ? kBlackCodes : kWhiteCodes, a2 - a1);
        a0 = a2;
      }
      if (a0 >= width) break;
    }
    reference.swap(current);
  }
  bits.Put(kEol);
  bits.Put(kEol);
  bits.Flush();
}

}  // namespace tonecut::formats::detail
