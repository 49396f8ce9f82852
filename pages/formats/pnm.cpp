// PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6). A file may hold several
// images one after the other, as netpbm writes them; each is a page.
#include <cstring>
#include <string>

#include "formats/codecs.h"

namespace tonecut::formats::detail {
namespace {

class PnmReader {
 public:
  PnmReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  bool AtEnd() const { return pos_ >= size_; }
  size_t Left() const { return size_ - pos_; }
  const uint8_t* Here() const { return bytes_ + pos_; }
  void Skip(size_t count) { pos_ += count; }

  static bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

  // White space and comments, which run from '#' to the end of the line.
  void SkipSpace() {
    while (pos_ < size_) {
      if (bytes_[pos_] == '#') {
        while (pos_ < size_ && bytes_[pos_] != '\n' && bytes_[pos_] != '\r') ++pos_;
      } else if (IsSpace(bytes_[pos_])) {
        ++pos_;
      } else {
        return;
      }
    }
  }

  // A decimal number after optional white space; false when there is none
  // or it exceeds `limit`.
  bool ReadNumber(uint32_t limit, uint32_t* value) {
    SkipSpace();
    if (pos_ >= size_ || bytes_[pos_] < '0' || bytes_[pos_] > '9') return false;
    uint64_t number = 0;
    while (pos_ < size_ && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
      number = number * 10 + (bytes_[pos_] - '0');
      if (number > limit) return false;
      ++pos_;
    }
    *value = uint32_t(number);
    return true;
  }

  // One digit of a plain PBM, where "0" and "1" need no space between them.
  bool ReadBit(uint32_t* value) {
    SkipSpace();
    if (pos_ >= size_ || (bytes_[pos_] != '0' && bytes_[pos_] != '1')) return false;
    *value = uint32_t(bytes_[pos_++] - '0');
    return true;
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t pos_ = 0;
};

bool DecodeOneImage(PnmReader* in, int kind, const DecodeLimits& limits, DibBytes* dib, std::string* error) {
  const bool bits = kind == 1 || kind == 4;
  const bool colour = kind == 3 || kind == 6;
  const bool raw = kind >= 4;
  uint32_t width = 0, height = 0, maxValue = 1;
  if (!in->ReadNumber(0x7FFFFFFF, &width) || !in->ReadNumber(0x7FFFFFFF, &height) ||
      (!bits && !in->ReadNumber(65535, &maxValue))) {
    *error = "the header is damaged (width, height and maximum value)";
    return false;
  }
  if (maxValue == 0) {
    *error = "the maximum value is 0";
    return false;
  }
  if (!AdmitPage(limits, width, height, error)) return false;
  if (raw) {
    // Exactly one white-space byte separates the header from raw samples.
    if (in->AtEnd() || !PnmReader::IsSpace(*in->Here())) {
      *error = "the header is damaged (no space before the pixels)";
      return false;
    }
    in->Skip(1);
  }

  // The bytes must be there before the page is allocated: a short file
  // cannot claim a huge page. Plain samples take at least one byte each.
  const uint32_t channels = colour ? 3 : 1;
  const uint32_t sampleBytes = maxValue > 255 ? 2 : 1;
  const uint64_t rowNeeded = raw && bits ? (uint64_t{width} + 7) / 8
                             : raw       ? uint64_t{width} * channels * sampleBytes
                                         : uint64_t{width} * channels;
  if (height != 0 && rowNeeded > in->Left() / height) {
    *error = "the pixel data is truncated";
    return false;
  }
  DibPage page;
  const std::vector<Colour> table = bits ? BlackWhiteTable() : colour ? std::vector<Colour>{} : GreyTable();
  if (!page.Create(width, height, bits ? 1 : colour ? 24 : 8, table, 0, 0, error)) return false;
  for (int32_t y = 0; y < page.Height(); ++y) {
    uint8_t* out = page.TopDownRow(y);
    if (bits && raw) {
      // PBM has 1 for black; the DIB's colour 1 is white.
      const size_t rowBytes = (size_t(width) + 7) / 8;
      for (size_t k = 0; k < rowBytes; ++k) out[k] = uint8_t(~in->Here()[k]);
      if (width % 8 != 0) out[rowBytes - 1] &= uint8_t(0xFF << (8 - width % 8));
      in->Skip(rowBytes);
      continue;
    }
    if (raw && maxValue == 255) {
      // Samples that already are bytes scale to themselves: the row is
      // copied, red and blue exchanged for PPM.
      const uint8_t* row = in->Here();
      if (colour) {
        for (uint32_t x = 0; x < width; ++x) {
          out[3 * x] = row[3 * x + 2];
          out[3 * x + 1] = row[3 * x + 1];
          out[3 * x + 2] = row[3 * x];
        }
      } else {
        std::memcpy(out, row, width);
      }
      in->Skip(static_cast<size_t>(rowNeeded));
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t samples[3];
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t value = 0;
        if (raw) {
          value = sampleBytes == 2 ? uint32_t(in->Here()[0]) << 8 | in->Here()[1] : in->Here()[0];
          in->Skip(sampleBytes);
        } else if (!(bits ? in->ReadBit(&value) : in->ReadNumber(65535, &value))) {
          *error = "the pixel data is truncated or damaged";
          return false;
        }
        samples[c] = ScaleSample(value, maxValue);
      }
      if (bits) {
        if (samples[0] == 0) out[x / 8] |= uint8_t(0x80 >> (x % 8));  // 0 is white in PBM
      } else if (colour) {
        out[3 * x] = samples[2];
        out[3 * x + 1] = samples[1];
        out[3 * x + 2] = samples[0];
      } else {
        out[x] = samples[0];
      }
    }
  }
  *dib = page.Take();
  return true;
}

}  // namespace

bool DecodePnm(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
               std::string* error) {
  PnmReader in(bytes, size);
  int pageNumber = 0;
  for (;;) {
    // After the first image, anything that does not start another one is
    // trailing bytes and ends the file.
    if (pageNumber > 0) {
      in.SkipSpace();
      if (in.Left() < 3 || in.Here()[0] != 'P' || in.Here()[1] < '1' || in.Here()[1] > '6' ||
          !PnmReader::IsSpace(in.Here()[2])) {
        return true;
      }
    }
    if (in.Left() < 2 || in.Here()[0] != 'P' || in.Here()[1] < '1' || in.Here()[1] > '6') {
      *error = "PNM: not a PBM, PGM or PPM file";
      return false;
    }
    const int kind = in.Here()[1] - '0';
    in.Skip(2);
    ++pageNumber;
    DibBytes dib;
    std::string reason;
    if (!DecodeOneImage(&in, kind, limits, &dib, &reason)) {
      *error = "PNM image " + std::to_string(pageNumber) + ": " + reason;
      return false;
    }
    if (!sink(std::move(dib), error)) return false;
  }
}

void EncodePbm(const InkPage& page, std::vector<uint8_t>* file) {
  const std::string header = "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
  file->insert(file->end(), header.begin(), header.end());
  file->insert(file->end(), page.rows.begin(), page.rows.end());
}

}  // namespace tonecut::formats::detail
