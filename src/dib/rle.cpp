#include "dib/rle.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dib/dib_header.h"
#include "dib/layout.h"

namespace tonecut {
namespace {

// The compressed data as far as the input block holds it. `consumed` counts
// every byte of every code carried out so far.
struct RleReader {
  const uint8_t* data;
  size_t available;  // bytes from the data start to the end of the block
  size_t consumed = 0;

  size_t Left() const { return available - consumed; }
  uint8_t At(size_t offset) const { return data[consumed + offset]; }
};

// The copy's pixel rows, written strictly forwards: every byte before `out`
// holds its final value.
//
// Runs are mostly a few bytes long, so where the rows (and, for a copy, the
// input) have room for it, a run is written in whole 16-byte pieces, which
// may store up to 15 bytes beyond the run; the next run overwrites them, and
// ClearRest clears what lies beyond the last one.
struct RowWriter {
  static constexpr uint64_t kPiece = 16;

  uint8_t* out;
  uint8_t* end;

  uint64_t Room() const { return static_cast<uint64_t>(end - out); }
  static uint64_t InPieces(uint64_t count) { return (count + kPiece - 1) / kPiece * kPiece; }

  // Appends `count` bytes of `value`, cut at the end of the rows. False when
  // the bytes did not all fit.
  bool Fill(uint64_t count, uint8_t value) {
    if (InPieces(count) <= Room()) {
      uint8_t piece[kPiece];
      std::memset(piece, value, kPiece);
      for (uint64_t i = 0; i < count; i += kPiece) std::memcpy(out + i, piece, kPiece);
      out += count;
      return true;
    }
    const uint64_t n = std::min(count, Room());
    std::memset(out, value, static_cast<size_t>(n));
    out += n;
    return n == count;
  }

  // Appends `count` bytes from `bytes`, of which `readable` may be read.
  bool Copy(const uint8_t* bytes, uint64_t count, uint64_t readable) {
    if (InPieces(count) <= Room() && InPieces(count) <= readable) {
      for (uint64_t i = 0; i < count; i += kPiece) std::memcpy(out + i, bytes + i, kPiece);
      out += count;
      return true;
    }
    const uint64_t n = std::min(count, Room());
    std::memcpy(out, bytes, static_cast<size_t>(n));
    out += n;
    return n == count;
  }

  // Clears the rows from the write position on: bytes that the stream never
  // wrote read as 0.
  void ClearRest() { std::memset(out, 0, static_cast<size_t>(Room())); }
};

// Packs four-bit pixels into bytes, high nibble first. Between calls either
// nothing or one high nibble is pending; a pending nibble always has its
// byte inside the rows.
class NibblePacker {
 public:
  explicit NibblePacker(RowWriter& writer) : writer_(writer) {}

  // Appends `count` pixels: with absolute false the high and low halves of
  // bytes[0] alternately, high first; with absolute true the halves of
  // consecutive bytes, high first, using (count + 1) / 2 of them. Pixels that
  // would fall beyond the rows are dropped; returns false when that happened.
  bool PutNibbles(uint64_t count, const uint8_t* bytes, bool absolute) {
    const uint64_t room = 2 * static_cast<uint64_t>(writer_.end - writer_.out) - (pending_ ? 1 : 0);
    const uint64_t n = std::min(count, room);
    if (absolute) {
      Put(n, [bytes](uint64_t i) { return static_cast<uint8_t>(i % 2 ? bytes[i / 2] & 15 : bytes[i / 2] >> 4); });
    } else {
      const uint8_t high = bytes[0] >> 4, low = bytes[0] & 15;
      Put(n, [high, low](uint64_t i) { return i % 2 ? low : high; });
    }
    return n == count;
  }

  // Writes a pending high nibble with a low nibble of 0.
  void Flush() {
    if (pending_) *writer_.out++ = static_cast<uint8_t>(high_ << 4);
    pending_ = false;
  }

 private:
  template <typename Nibble>
  void Put(uint64_t n, Nibble nibble) {
    uint64_t i = 0;
    uint8_t* out = writer_.out;
    if (pending_ && n > 0) {
      *out++ = static_cast<uint8_t>(high_ << 4 | nibble(0));
      pending_ = false;
      i = 1;
    }
    for (; i + 1 < n; i += 2) *out++ = static_cast<uint8_t>(nibble(i) << 4 | nibble(i + 1));
    if (i < n) {
      high_ = nibble(i);
      pending_ = true;
    }
    writer_.out = out;
  }

  RowWriter& writer_;
  bool pending_ = false;
  uint8_t high_ = 0;
};

// Decodes RLE8 codes until the end of bitmap, biSizeImage, the end of the
// input block or the end of the rows.
void DecodeRle8(RleReader& in, RowWriter& rows, const DibHeader& header, int64_t stride) {
  const int64_t sizeImage = header.biSizeImage;
  const auto padding = static_cast<uint64_t>(std::max<int64_t>(stride - header.biWidth, 0));
  while (in.Left() >= 2) {
    const uint8_t first = in.At(0), second = in.At(1);
    bool fits = true;
    if (first != 0) {
      fits = rows.Fill(first, second);
      in.consumed += 2;
    } else if (second == 0) {
      // End of line: the padding of a row whose pixels are all written.
      fits = rows.Fill(padding, 0);
      in.consumed += 2;
    } else if (second == 1) {
      return;
    } else {
      // Absolute run; an odd run is followed by one byte of 16-bit alignment.
      const size_t length = 2 + size_t{second} + (second & 1u);
      if (in.Left() < length) return;
      fits = rows.Copy(in.data + in.consumed + 2, second, in.Left() - 2);
      in.consumed += length;
    }
    if (!fits || static_cast<int64_t>(in.consumed) >= sizeImage) return;
  }
}

void DecodeRle4(RleReader& in, NibblePacker& packer, const DibHeader& header, int64_t stride) {
  const int64_t sizeImage = header.biSizeImage;
  const auto padding = static_cast<uint64_t>(std::max<int64_t>(2 * stride - header.biWidth, 0));
  static const uint8_t kZero = 0;
  while (in.Left() >= 2) {
    const uint8_t first = in.At(0), second = in.At(1);
    bool fits = true;
    if (first != 0) {
      fits = packer.PutNibbles(first, &in.data[in.consumed + 1], false);
      in.consumed += 2;
    } else if (second == 0) {
      // End of line: the row's padding in pixels, which also completes a
      // pending high nibble.
      fits = packer.PutNibbles(padding, &kZero, false);
      in.consumed += 2;
    } else if (second == 1) {
      return;
    } else {
      // Absolute run of `second` pixels. Its alignment depends on the run's
      // length modulo 4: a run of 4k + 2 pixels uses an odd number of bytes
      // and is followed by one skipped byte; a run of 4k + 1 pixels skips
      // the next byte only when it is 0 (and nothing when the block ends).
      const size_t dataBytes = (size_t{second} + 1) / 2;
      size_t length = 2 + dataBytes + (second % 4 == 2 ? 1 : 0);
      if (in.Left() < length) return;
      if (second % 4 == 1 && in.Left() > length && in.At(length) == 0) ++length;
      fits = packer.PutNibbles(second, in.data + in.consumed + 2, true);
      in.consumed += length;
    }
    if (!fits || static_cast<int64_t>(in.consumed) >= sizeImage) return;
  }
}

// Shared frame of both decoders: checks the header against the block,
// allocates and locks the copy, writes its header and colour table, then
// lets the decoder fill the rows.
HGLOBAL ExpandWith(HGLOBAL input, int bitCount) {
  auto* block = static_cast<const uint8_t*>(GlobalLock(input));
  if (block == nullptr) return nullptr;
  HGLOBAL copy = nullptr;
  const size_t blockSize = GlobalSize(input);
  do {
    if (blockSize < kDibHeaderSize) break;
    const DibHeader header = ReadDibHeader(block);
    if (CheckRleExpansion(header, blockSize) != LayoutProblem::kNone) break;
    const DibMeasure measure = MeasureDib(header);
    const auto tableSize = static_cast<uint64_t>(measure.tableBytes);
    const auto dataStart = static_cast<uint64_t>(measure.dataStart);
    const int64_t stride = measure.stride;
    const int64_t copySize = measure.copyBytes;

    // Not cleared here: the decoder writes the rows from the start, and
    // ClearRest clears whatever it left.
    copy = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(copySize));
    if (copy == nullptr) break;
    auto* out = static_cast<uint8_t*>(GlobalLock(copy));
    if (out == nullptr) {
      GlobalFree(copy);
      copy = nullptr;
      break;
    }
    MakeExpandedHeader(block, out);
    RowWriter rows{out + kDibHeaderSize + tableSize, out + copySize};
    if (header.biSizeImage > 0) {
      RleReader reader{block + dataStart, static_cast<size_t>(blockSize - dataStart)};
      if (bitCount == 8) {
        DecodeRle8(reader, rows, header, stride);
      } else {
        NibblePacker packer(rows);
        DecodeRle4(reader, packer, header, stride);
        packer.Flush();
      }
    }
    rows.ClearRest();
    GlobalUnlock(copy);
  } while (false);
  GlobalUnlock(input);
  return copy;
}

}  // namespace

LayoutProblem CheckRleExpansion(const DibHeader& header, size_t blockSize) {
  if (header.biWidth <= 0) return LayoutProblem::kNonPositiveWidth;
  if (header.biHeight < 0) return LayoutProblem::kTopDown;
  if (header.biHeight == 0) return LayoutProblem::kZeroHeight;
  // The copy's table is exactly ColorTableSize bytes; beyond 16383 entries
  // that size wraps and could not hold what MakeExpandedHeader copies.
  const uint32_t entries = header.biClrUsed != 0 ? header.biClrUsed & 0xFFFFu : ColorTableSize(header) / 4u;
  if (entries >= 16384) return LayoutProblem::kColorTableTooLarge;
  const DibMeasure measure = MeasureDib(header);
  if (static_cast<uint64_t>(measure.dataStart) > blockSize) return LayoutProblem::kColorTableBeyondBlock;
  if (measure.copyBytes > std::numeric_limits<int32_t>::max()) return LayoutProblem::kImageTooLarge;
  return LayoutProblem::kNone;
}

HGLOBAL ExpandRle(HGLOBAL input) {
  auto* block = static_cast<const uint8_t*>(GlobalLock(input));
  if (block == nullptr) return nullptr;
  HGLOBAL copy = nullptr;
  if (GlobalSize(input) >= kDibHeaderSize) {
    const DibHeader header = ReadDibHeader(block);
    if (header.biCompression == kBiRle4 && header.biBitCount == 4) {
      copy = ExpandRle4(input);
    } else if (header.biCompression == kBiRle8 && header.biBitCount == 8) {
      copy = ExpandRle8(input);
    }
  }
  GlobalUnlock(input);
  return copy;
}

HGLOBAL ExpandRle8(HGLOBAL input) { return ExpandWith(input, 8); }

HGLOBAL ExpandRle4(HGLOBAL input) { return ExpandWith(input, 4); }

}  // namespace tonecut
