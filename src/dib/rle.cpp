#include "dib/rle.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <utility>

#include "dib/dib_header.h"
#include "dib/layout.h"

namespace tonecut {
namespace {

// The copy's pixel rows, written strictly forwards: every byte before `out`
// holds its final value. Pixels that the stream skips (the rest of a line
// ended early, what a delta jumps over, the rows' padding) are written as 0
// on the way to the next pixel it places, so that every byte is written once.
//
// Runs are mostly a few bytes long, so where the rows (and, for a copy, the
// input) have room for it, a run is written in whole 16-byte pieces, which
// may store up to 15 bytes beyond the run; whatever comes next overwrites
// them, and ClearRest clears what lies beyond the last one.
struct RowWriter {
  static constexpr uint64_t kPiece = 16;

  uint8_t* begin;
  uint8_t* out;
  uint8_t* end;

  uint64_t Written() const { return static_cast<uint64_t>(out - begin); }
  uint64_t Room() const { return static_cast<uint64_t>(end - out); }
  static uint64_t InPieces(uint64_t count) { return (count + kPiece - 1) / kPiece * kPiece; }

  // Appends `count` bytes of `value`; the caller keeps them inside the rows.
  void Fill(uint64_t count, uint8_t value) {
    assert(count <= Room());
    if (InPieces(count) <= Room()) {
      uint8_t piece[kPiece];
      std::memset(piece, value, kPiece);
      for (uint64_t i = 0; i < count; i += kPiece) std::memcpy(out + i, piece, kPiece);
    } else {
      std::memset(out, value, static_cast<size_t>(count));
    }
    out += count;
  }

  // Appends `count` bytes from `bytes`, of which `readable` may be read.
  void Copy(const uint8_t* bytes, uint64_t count, uint64_t readable) {
    assert(count <= Room() && count <= readable);
    if (InPieces(count) <= Room() && InPieces(count) <= readable) {
      for (uint64_t i = 0; i < count; i += kPiece) std::memcpy(out + i, bytes + i, kPiece);
    } else {
      std::memcpy(out, bytes, static_cast<size_t>(count));
    }
    out += count;
  }

  // Zeros up to byte `target` of the rows, which lies at or after `out`.
  void SkipTo(uint64_t target) {
    assert(target >= Written());
    if (target != Written()) Fill(target - Written(), 0);
  }

  // Clears the rows from the write position on: bytes that the stream never
  // wrote read as 0.
  void ClearRest() { std::memset(out, 0, static_cast<size_t>(Room())); }
};

// Eight-bit pixels: pixel c of a row is its byte c.
class ByteWriter {
 public:
  explicit ByteWriter(RowWriter& writer) : writer_(writer) {}

  // Zero pixels up to pixel `target`, counted from the start of the rows.
  void SkipTo(uint64_t target) { writer_.SkipTo(target); }
  void PutRun(uint64_t count, uint8_t value) { writer_.Fill(count, value); }
  void PutAbsolute(uint64_t count, const uint8_t* bytes, uint64_t readable) {
    writer_.Copy(bytes, count, readable);
  }

 private:
  RowWriter& writer_;
};

// Four-bit pixels: pixel c of a row is the high four bits of byte c / 2 when
// c is even, the low four bits when it is odd. When a run ends on a high
// nibble, that byte is held here until its low nibble is known (the next
// pixel, or 0), so the writer still writes each byte once.
class NibbleWriter {
 public:
  explicit NibbleWriter(RowWriter& writer) : writer_(writer) {}

  // Zero pixels up to pixel `target`, counted in four-bit pixels from the
  // start of the rows; it lies at or after the next pixel to write.
  void SkipTo(uint64_t target) {
    const uint64_t next = 2 * writer_.Written() + (pending_ ? 1 : 0);
    assert(target >= next);
    if (target == next) return;
    Flush();
    writer_.SkipTo(target / 2);
    if (target % 2 != 0) Hold(0);
  }

  // `count` pixels, alternately the high and the low four bits of `value`,
  // high first.
  void PutRun(uint64_t count, uint8_t value) {
    uint8_t first = value >> 4, second = value & 15;
    if (count > 0 && pending_) {
      Complete(first);
      std::swap(first, second);
      --count;
    }
    writer_.Fill(count / 2, static_cast<uint8_t>(first << 4 | second));
    if (count % 2 != 0) Hold(first);
  }

  // `count` pixels from the four-bit halves of `bytes`, high first, of which
  // `readable` bytes may be read.
  void PutAbsolute(uint64_t count, const uint8_t* bytes, uint64_t readable) {
    if (count == 0) return;
    if (!pending_) {
      // On a byte boundary the data bytes are the row bytes.
      writer_.Copy(bytes, count / 2, readable);
      if (count % 2 != 0) Hold(bytes[count / 2] >> 4);
      return;
    }
    // Half a byte off: each row byte takes the low half of one data byte and
    // the high half of the next.
    Complete(bytes[0] >> 4);
    uint64_t i = 1;
    for (; i + 1 < count; i += 2) {
      *writer_.out++ = static_cast<uint8_t>((bytes[i / 2] & 15) << 4 | bytes[(i + 1) / 2] >> 4);
    }
    if (i < count) Hold(bytes[i / 2] & 15);
  }

  // Writes a held high nibble with a low nibble of 0.
  void Flush() {
    if (pending_) Complete(0);
  }

 private:
  void Hold(uint8_t high) {
    high_ = high;
    pending_ = true;
  }
  void Complete(uint8_t low) {
    *writer_.out++ = static_cast<uint8_t>(high_ << 4 | low);
    pending_ = false;
  }

  RowWriter& writer_;
  bool pending_ = false;
  uint8_t high_ = 0;
};

// The page the stream is placed on.
struct RleTarget {
  int64_t width;      // pixels per row that are written
  int64_t height;     // rows
  int64_t stride;     // bytes per row
  int64_t sizeImage;  // decoding ends once this many bytes are consumed
};

// Decodes the codes of an RLE8 (kBits 8) or RLE4 (kBits 4) stream of
// `available` bytes at `data` through `out`, until the end of bitmap,
// biSizeImage, the end of the input block or the last row.
//
// The write position is a row and a column in pixels, from the first pixel
// of the first stored row; the rows are stride bytes apart. Runs move it
// right, ends of line and deltas right and up, never back, so each pixel it
// places lies after every pixel placed before it and the writers only go
// forwards. Only pixels in columns below the width are written.
template <int kBits, typename Pixels>
void DecodeRle(const uint8_t* data, size_t available, const RleTarget& page, Pixels& out) {
  const int64_t pixelsPerRow = kBits == 8 ? page.stride : 2 * page.stride;
  size_t consumed = 0;  // every byte of every code carried out so far
  int64_t row = 0, column = 0;
  int64_t rowStart = 0;  // row x pixelsPerRow
  auto visible = [&](uint64_t count) {
    return column >= page.width ? 0 : std::min(count, static_cast<uint64_t>(page.width - column));
  };
  while (available - consumed >= 2) {
    const uint8_t first = data[consumed], second = data[consumed + 1];
    if (first != 0) {
      if (const uint64_t n = visible(first)) {
        out.SkipTo(static_cast<uint64_t>(rowStart + column));
        out.PutRun(n, second);
      }
      column += first;
      consumed += 2;
    } else if (second == 0) {
      // End of line: the next row, from its first column. Past the last row
      // nothing more can be placed, so the decoding ends there.
      if (++row >= page.height) return;
      rowStart += pixelsPerRow;
      column = 0;
      consumed += 2;
    } else if (second == 1) {
      return;
    } else if (second == 2) {
      // Delta: dx columns right, dy rows up; what it skips stays 0.
      if (available - consumed < 4) return;
      column += data[consumed + 2];
      row += data[consumed + 3];
      if (row >= page.height) return;
      rowStart = row * pixelsPerRow;
      consumed += 4;
    } else {
      // Absolute run of `second` pixels, then alignment to 16 bits. RLE8: an
      // odd run is followed by one skipped byte. RLE4, by the length modulo
      // 4: a run of 4k + 2 pixels uses an odd number of bytes and is followed
      // by one skipped byte; a run of 4k + 1 pixels skips the next byte only
      // when it is 0 (and nothing when the block ends there).
      const size_t dataBytes = kBits == 8 ? second : (size_t{second} + 1) / 2;
      size_t length = 2 + dataBytes + (kBits == 8 ? (second & 1u) : second % 4 == 2 ? 1 : 0);
      if (available - consumed < length) return;
      if (kBits == 4 && second % 4 == 1 && available - consumed > length && data[consumed + length] == 0) {
        ++length;
      }
      if (const uint64_t n = visible(second)) {
        out.SkipTo(static_cast<uint64_t>(rowStart + column));
        out.PutAbsolute(n, data + consumed + 2, available - consumed - 2);
      }
      column += second;
      consumed += length;
    }
    if (static_cast<int64_t>(consumed) >= page.sizeImage) return;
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

    // Not cleared here: the decoder writes every byte up to its last pixel
    // (what the stream skips as 0), and ClearRest clears the rest.
    copy = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(copySize));
    if (copy == nullptr) break;
    auto* out = static_cast<uint8_t*>(GlobalLock(copy));
    if (out == nullptr) {
      GlobalFree(copy);
      copy = nullptr;
      break;
    }
    MakeExpandedHeader(block, out);
    RowWriter rows{out + kDibHeaderSize + tableSize, out + kDibHeaderSize + tableSize, out + copySize};
    if (header.biSizeImage > 0) {
      const uint8_t* data = block + dataStart;
      const auto available = static_cast<size_t>(blockSize - dataStart);
      const RleTarget page{header.biWidth, header.biHeight, stride, header.biSizeImage};
      if (bitCount == 8) {
        ByteWriter pixels(rows);
        DecodeRle<8>(data, available, page, pixels);
      } else {
        NibbleWriter pixels(rows);
        DecodeRle<4>(data, available, page, pixels);
        pixels.Flush();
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
  // A shorter header is another layout, whose fields are not these.
  if (header.biSize < kDibHeaderSize) return LayoutProblem::kCoreHeader;
  if (header.biWidth <= 0) return LayoutProblem::kNonPositiveWidth;
  if (header.biHeight < 0) return LayoutProblem::kTopDown;
  if (header.biHeight == 0) return LayoutProblem::kZeroHeight;
  // The copy's table is exactly ColorTableSize bytes; beyond 16383 entries
  // that size wraps and could not hold what MakeExpandedHeader copies.
  if (ColorTableEntries(header) >= 16384) return LayoutProblem::kColorTableTooLarge;
  const DibMeasure measure = MeasureDib(header);
  if (static_cast<uint64_t>(measure.dataStart) > blockSize) return LayoutProblem::kColorTableBeyondBlock;
  if (measure.copyBytes > kInt32Max) return LayoutProblem::kImageTooLarge;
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
