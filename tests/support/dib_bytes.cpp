/*
 * Builds packed DIBs in memory from a recipe. BuildDib lays out header, palette and pixel rows,
 * taking the rows either from the recipe's ready bytes or from its pixel function; the page
 * functions only fill in recipes. For compressed pages BuildRleDib runs BuildDib twice: the first
 * result supplies plain rows, EncodeRle turns them into RLE data, and the second run wraps that
 * data.
 */
#include "support/dib_bytes.h"

#include <algorithm>
#include <cstring>

#include "dib/dib_header.h"

namespace tonecut::test {
namespace {

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Row length in bytes, rounded up to a multiple of four as DIBs require: 33 pixels of 1 bit give
// (33 + 31) / 32 * 4 = 8. The product is taken in 64 bits because bits times width can pass the
// 32-bit range.
int32_t Stride(int32_t bitCount, int32_t width) {
  return static_cast<int32_t>((int64_t{bitCount} * width + 31) / 32 * 4);
}

}  // namespace

std::vector<Rgb> GreyPalette(int count) {
  std::vector<Rgb> palette;
  for (int i = 0; i < count; ++i) {
    // The steps spread over 0 to 255, so 16 entries rise by 17. A single entry is black, which
    // avoids a division by zero.
    auto v = static_cast<uint8_t>(count > 1 ? i * 255 / (count - 1) : 0);
    palette.push_back({v, v, v});
  }
  return palette;
}

DibRecipe ChessboardPage(int32_t width, int32_t height, uint16_t bitCount) {
  DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = bitCount;
  if (bitCount <= 8) recipe.palette = GreyPalette(1 << bitCount);
  recipe.pixel = [](int32_t x, int32_t y) -> uint32_t { return (x + y) % 2; };
  return recipe;
}

DibRecipe EmptyRle8Page(int32_t width, int32_t height) {
  DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.compression = 1;  // BI_RLE8
  recipe.palette = GreyPalette(256);
  recipe.data = std::vector<uint8_t>{0x00, 0x01};  // end of bitmap
  return recipe;
}

std::vector<uint8_t> BuildDib(const DibRecipe& recipe) {
  std::vector<uint8_t> rows;
  if (recipe.data) {
    rows = *recipe.data;
  } else {
    const int32_t stride = Stride(recipe.bitCount, recipe.width);
    // A negative height marks a top-down DIB, so its magnitude is the row count. The pixel
    // function gets y in storage order: in a bottom-up page y = 0 is the bottom row.
    const int32_t height = recipe.height < 0 ? -recipe.height : recipe.height;
    rows.assign(static_cast<size_t>(stride) * height, 0);
    for (int32_t y = 0; y < height && recipe.pixel; ++y) {
      uint8_t* row = rows.data() + static_cast<size_t>(y) * stride;
      for (int32_t x = 0; x < recipe.width; ++x) {
        const uint32_t v = recipe.pixel(x, y);
        switch (recipe.bitCount) {
          case 1:
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (v & 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            break;
          case 4: row[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? (v & 15) << 4 : v & 15); break;
          case 8: row[x] = static_cast<uint8_t>(v); break;
          case 16:
            row[2 * x] = static_cast<uint8_t>(v);
            row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            break;
          case 24:
            row[3 * x] = static_cast<uint8_t>(v);            // blue
            row[3 * x + 1] = static_cast<uint8_t>(v >> 8);   // green
            row[3 * x + 2] = static_cast<uint8_t>(v >> 16);  // red
            break;
          case 32:
            for (int k = 0; k < 4; ++k) row[4 * x + k] = static_cast<uint8_t>(v >> (8 * k));
            break;
          default: break;
        }
      }
    }
  }

  const size_t headerSize = recipe.headerSize;
  const size_t tableSize = recipe.palette.size() * 4;
  std::vector<uint8_t> out(std::max<size_t>(headerSize, 40) + tableSize + rows.size() + recipe.extraBytes, 0);
  const bool rle = recipe.compression == kBiRle4 || recipe.compression == kBiRle8;
  DibHeader header =
      MakeDibHeader(recipe.width, recipe.height, recipe.bitCount,
                    recipe.clrUsed ? *recipe.clrUsed : static_cast<uint32_t>(recipe.palette.size()));
  // A recipe may ask for any header size and compression, the odd ones included.
  header.biSize = recipe.headerSize;
  header.biCompression = recipe.compression;
  // An explicit size wins; otherwise RLE data states its byte count and other rows state 0, which
  // the format allows for uncompressed pixels.
  header.biSizeImage = recipe.sizeImage ? *recipe.sizeImage : (rle ? static_cast<int32_t>(rows.size()) : 0);
  header.biXPelsPerMeter = recipe.xPelsPerMeter;
  header.biYPelsPerMeter = recipe.yPelsPerMeter;
  WriteDibHeader(header, out.data());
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

// Encodes one row, given as one value per pixel, without its end-of-line mark. Runs of three or
// more become count and value; what lies between is gathered as a literal. In RLE8 the row 1 2 2 3
// 3 3 gives 00 03 01 02 02 00, then 03 03.
void AppendRleRow(const uint8_t* values, int32_t width, bool rle4, std::vector<uint8_t>& out) {
  const auto runAt = [&](int32_t at) {
    int32_t run = 1;
    while (at + run < width && run < 255 && values[at + run] == values[at]) ++run;
    return run;
  };
  const auto encoded = [rle4](uint8_t value) { return rle4 ? static_cast<uint8_t>(value << 4 | value) : value; };
  int32_t i = 0;
  while (i < width) {
    const int32_t run = runAt(i);
    if (run >= 3) {
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(encoded(values[i]));
      i += run;
      continue;
    }
    int32_t end = i;
    while (end < width && end - i < 255 && runAt(end) < 3) ++end;
    const int32_t literal = end - i;
    // After a zero byte the counts 0, 1 and 2 mean end of line, end of bitmap and delta, so a
    // literal needs at least three pixels; shorter ones go out as runs of one.
    if (literal >= 3) {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(literal));
      size_t dataBytes = 0;
      for (int32_t k = i; k < end; k += rle4 ? 2 : 1, ++dataBytes) {
        if (!rle4) {
          out.push_back(values[k]);
        } else {
          const uint8_t low = k + 1 < end ? values[k + 1] : 0;
          out.push_back(static_cast<uint8_t>(values[k] << 4 | low));
        }
      }
      // Literal data must fill whole 16-bit words. The count above is in pixels, so five RLE4
      // pixels take three bytes and one of padding.
      if (dataBytes % 2 != 0) out.push_back(0);
    } else {
      for (int32_t k = i; k < end; ++k) {
        out.push_back(1);
        out.push_back(encoded(values[k]));
      }
    }
    i = end;
  }
}

std::vector<uint8_t> EncodeRle(const std::vector<uint8_t>& rows, int32_t width, int32_t height, int32_t stride,
                               int bitCount) {
  const bool rle4 = bitCount == 4;
  std::vector<uint8_t> out;
  std::vector<uint8_t> values(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int32_t x = 0; x < width; ++x) {
      values[static_cast<size_t>(x)] =
          rle4 ? static_cast<uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15) : row[x];
    }
    AppendRleRow(values.data(), width, rle4, out);
    out.push_back(0);  // end of line
    out.push_back(0);
  }
  out.push_back(0);  // end of bitmap
  out.push_back(1);
  return out;
}

// Expects an uncompressed recipe of 4 or 8 bits without ready data, since the first build must
// yield plain rows to encode. Setting data makes the second build copy the encoded bytes instead
// of drawing pixels.
std::vector<uint8_t> BuildRleDib(DibRecipe recipe) {
  const std::vector<uint8_t> plain = BuildDib(recipe);
  const size_t rowsStart = std::max<size_t>(recipe.headerSize, 40) + 4 * recipe.palette.size();
  const std::vector<uint8_t> rows(plain.begin() + static_cast<std::ptrdiff_t>(rowsStart), plain.end());
  recipe.compression = recipe.bitCount == 4 ? 2 : 1;
  recipe.data =
      EncodeRle(rows, recipe.width, recipe.height, Stride(recipe.bitCount, recipe.width), recipe.bitCount);
  recipe.pixel = nullptr;
  return BuildDib(recipe);
}

}  // namespace tonecut::test
