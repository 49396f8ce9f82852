/*
 * Builds TIFF, PNG and JPEG files in memory whose headers or structure do not agree with the image
 * data they carry. The TIFF and PNG builders write their bytes from nothing, so the announced size
 * costs no memory. The JPEG builders, present only with TONECUT_JPEG_SAMPLES, start from a small
 * file made by WriteJpeg, find a segment by walking the markers, and then patch, splice or cut a
 * copy. The noise behind them has a fixed seed, so it is the same on every run.
 */
#include "pages/formats/hostile_files.h"

#include <cstddef>
#include <iterator>
#include <string>

#include "pages/formats/sample_files.h"

namespace tonecut::test {
namespace {

// TIFF fields are written low byte first, to match the "II" header: 258 becomes 0x02 0x01. Bits
// above the sixteenth are dropped.
void Put16(std::vector<uint8_t>* bytes, uint32_t value) {
  for (int i = 0; i < 2; ++i) bytes->push_back(uint8_t(value >> (8 * i)));
}
void Put32(std::vector<uint8_t>* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(uint8_t(value >> (8 * i)));
}
// PNG stores its integers high byte first, the reverse of the two helpers above.
void PutBig32(std::vector<uint8_t>* bytes, uint32_t value) {
  for (int i = 3; i >= 0; --i) bytes->push_back(uint8_t(value >> (8 * i)));
}

// The CRC-32 that PNG uses: the register starts as all ones and is inverted at the end.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

}  // namespace

// `type` must have at least four characters. The length counts the data alone, while the checksum
// covers the type and the data, which is why the two are joined first.
void PutChunk(std::vector<uint8_t>* file, const char* type, const std::vector<uint8_t>& data) {
  PutBig32(file, uint32_t(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  file->insert(file->end(), body.begin(), body.end());
  PutBig32(file, Crc32(body.data(), body.size()));
}

// `width` and `height` go only into tags; the file grows with `stripBytes` alone. A page of 60000
// x 60000 can so be announced by a few hundred bytes.
std::vector<uint8_t> TiffHeaderOnly(uint32_t width, uint32_t height, uint16_t samples, uint16_t compression,
                                    uint32_t stripBytes, bool oneTile) {
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint32_t entries = oneTile ? 11 : 10;
  // 8 bytes of header, 2 for the entry count, 12 per entry and 4 for the next directory's offset:
  // 134 with ten entries, 146 with eleven. The count must match the entries listed below, or the
  // offsets point to the wrong place.
  const uint32_t ifdEnd = 8 + 2 + 12 * entries + 4;
  const uint32_t bitsAt = ifdEnd, dataAt = ifdEnd + 8;
  // TIFF wants its entries in ascending tag order, so the strip and tile tags are added after
  // these five in that order.
  std::vector<Entry> kEntries = {
      {256, 4, width},
      {257, 4, height},
      {258, 3, samples == 1 ? 8u : bitsAt},
      {259, 3, compression},
      {262, 3, samples == 1 ? 1u : 2u},
  };
  if (oneTile) {
    // One tile as large as the whole page, in place of the single strip below.
    kEntries.insert(kEntries.end(), {{277, 3, samples},
                                     {284, 3, 1},
                                     {322, 4, width},
                                     {323, 4, height},
                                     {324, 4, dataAt},
                                     {325, 4, stripBytes}});
  } else {
    kEntries.insert(kEntries.end(),
                    {{273, 4, dataAt}, {277, 3, samples}, {278, 4, height}, {279, 4, stripBytes}, {284, 3, 1}});
  }
  std::vector<uint8_t> file = {'I', 'I', 42, 0};
  Put32(&file, 8);
  Put16(&file, entries);
  for (const Entry& entry : kEntries) {
    Put16(&file, entry.tag);
    Put16(&file, entry.type);
    // Three 16-bit depths take 6 bytes and do not fit in the entry's 4, so the entry holds their
    // count and the offset `bitsAt`. The other entries hold one value.
    Put32(&file, entry.tag == 258 && samples != 1 ? samples : 1);
    // A short value fills the first two bytes of the 4-byte field, and the rest is zero.
    if (entry.type == 3 && !(entry.tag == 258 && samples != 1)) {
      Put16(&file, entry.value);
      Put16(&file, 0);
    } else {
      Put32(&file, entry.value);
    }
  }
  Put32(&file, 0);
  // Written for one sample too, although nothing points here then, so that `dataAt` holds in both
  // cases.
  for (int i = 0; i < 4; ++i) Put16(&file, 8);  // BitsPerSample of every sample
  file.resize(dataAt + stripBytes, 0);
  return file;
}

// The checksums are correct, so a reader gets as far as the announced size. `idat` is stored as
// given, and no IEND chunk follows.
std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                                   const std::vector<uint8_t>& idat, bool interlaced) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  PutBig32(&ihdr, width);
  PutBig32(&ihdr, height);
  ihdr.insert(ihdr.end(), {bitDepth, colourType, 0, 0, uint8_t(interlaced ? 1 : 0)});
  PutChunk(&file, "IHDR", ihdr);
  PutChunk(&file, "IDAT", idat);
  return file;
}

#ifdef TONECUT_JPEG_SAMPLES
namespace {

// One marker segment of a file that libjpeg wrote: from its 0xFF to the end
// of its length.
struct Segment {
  uint8_t marker;
  // Offsets in the file, `end` being one past the last byte. The length field counts its own two
  // bytes but not the marker's: a length of 67 ends 69 bytes after `start`.
  size_t start, end;
};

// The segments up to and with the first SOS.
std::vector<Segment> HeaderSegments(const std::vector<uint8_t>& file) {
  std::vector<Segment> segments;
  // Begins after the two bytes of SOI and stops where no marker follows.
  for (size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF;) {
    const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
    segments.push_back({file[at + 1], at, at + 2 + length});
    // Compressed data follows SOS, and it has no lengths to step over.
    if (file[at + 1] == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

Segment Find(const std::vector<uint8_t>& file, uint8_t marker) {
  for (const Segment& segment : HeaderSegments(file)) {
    if (segment.marker == marker) return segment;
  }
  // Marker 0 stands for "not found". The callers ask for segments that precede the first SOS and
  // use the offsets directly.
  return {0, 0, 0};
}

std::vector<uint8_t> Splice(const std::vector<uint8_t>& file, size_t at, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out(file.begin(), file.begin() + std::ptrdiff_t(at));
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.insert(out.end(), file.begin() + std::ptrdiff_t(at), file.end());
  return out;
}

// Grey noise, which leaves much image data at quality 100.
SamplePage Noise(uint32_t side) {
  SamplePage page = GreyRamp(side, side);
  uint32_t state = 12345;
  for (uint8_t& value : page.samples) {
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after a few steps.
    value = uint8_t(state >> 24);
  }
  return page;
}

std::vector<uint8_t> SmallJpeg(bool progressive) {
  JpegOptions options;
  options.progressive = progressive;
  return WriteJpeg(Noise(16), options);
}

// After the marker, the length and the precision byte come the height and then the width, high
// byte first. The file keeps its length.
void SetFrameSize(std::vector<uint8_t>* file, size_t sofStart, uint16_t width, uint16_t height) {
  (*file)[sofStart + 5] = uint8_t(height >> 8);
  (*file)[sofStart + 6] = uint8_t(height);
  (*file)[sofStart + 7] = uint8_t(width >> 8);
  (*file)[sofStart + 8] = uint8_t(width);
}

}  // namespace

// Two ways of reading give two sizes. A reader that steps over 0xFF 0x00 by its "length" lands on
// the real 16 x 16 frame; one that searches for the next marker meets the hidden frame first, and
// then skips the real one as APP1 content.
std::vector<uint8_t> HiddenFrameJpeg(uint16_t width, uint16_t height) {
  const std::vector<uint8_t> base = SmallJpeg(false);
  const Segment sof = Find(base, 0xC0);
  std::vector<uint8_t> frame(base.begin() + std::ptrdiff_t(sof.start), base.begin() + std::ptrdiff_t(sof.end));
  std::vector<uint8_t> hidden = frame;
  SetFrameSize(&hidden, 0, width, height);
  // 0xFF 0x00 and a "length" that covers the hidden frame and the start of
  // an APP1 segment, whose own length then covers the 16 x 16 frame.
  std::vector<uint8_t> trick = {0xFF, 0x00, 0x00, uint8_t(2 + hidden.size() + 4)};
  trick.insert(trick.end(), hidden.begin(), hidden.end());
  trick.insert(trick.end(), {0xFF, 0xE1, 0x00, uint8_t(2 + frame.size())});
  std::vector<uint8_t> out(base.begin(), base.begin() + std::ptrdiff_t(sof.start));
  out.insert(out.end(), trick.begin(), trick.end());
  out.insert(out.end(), base.begin() + std::ptrdiff_t(sof.start), base.end());
  return out;
}

std::vector<uint8_t> DamagedButReadableJpeg(SkippedDamage damage) {
  const std::vector<uint8_t> base = SmallJpeg(false);
  // The damage goes in front of the first quantization table, so the segments needed for decoding
  // follow it whole.
  const size_t dqt = Find(base, 0xDB).start;
  switch (damage) {
    case SkippedDamage::kJunkBetweenSegments:
      // None of these bytes is 0xFF, so a search for the next marker passes over them to the
      // table.
      return Splice(base, dqt, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00, 0x00});
    case SkippedDamage::kShortApp13: {
      // The length covers the name and half a resource block; the rest of
      // the block follows as if it were the next segment.
      const std::string name("Photoshop 3.0\0", 14);
      // The length is 2 + 14 + 6 = 22. Of the 16 bytes after the name, 6 are inside the segment
      // and 10 are left over behind it.
      std::vector<uint8_t> segment = {0xFF, 0xED, 0x00, uint8_t(2 + name.size() + 6)};
      segment.insert(segment.end(), name.begin(), name.end());
      segment.insert(segment.end(),
                     {'8', 'B', 'I', 'M', 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x1C, 0x02, 0x00, 0x00});
      return Splice(base, dqt, segment);
    }
    case SkippedDamage::kTruncatedApp14:
      // "Adobe" alone in the segment, its version, flags and transform after.
      return Splice(base, dqt,
                    {0xFF, 0xEE, 0x00, 0x07, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x01});
  }
  return base;
}

std::vector<uint8_t> CutThenEndedJpeg(bool progressive) {
  JpegOptions options;
  options.progressive = progressive;
  const std::vector<uint8_t> base = WriteJpeg(Noise(64), options);
  // The middle of the longest stretch of image data: between an SOS
  // segment's end and the next marker that is not a restart or 0xFF 0x00.
  size_t bestStart = 0, bestEnd = 0;
  for (size_t at = 2; at + 4 <= base.size();) {
    if (base[at] != 0xFF) break;
    const size_t length = size_t{base[at + 2]} << 8 | base[at + 3];
    size_t next = at + 2 + length;
    // Only an SOS segment is followed by compressed data, so only here must `next` move past it. A
    // progressive file has several such stretches.
    if (base[at + 1] == 0xDA) {
      const size_t dataStart = next;
      while (next + 1 < base.size() && !(base[next] == 0xFF && base[next + 1] != 0x00)) ++next;
      if (next - dataStart > bestEnd - bestStart) {
        bestStart = dataStart;
        bestEnd = next;
      }
    }
    if (base[at + 1] == 0xD9) break;
    at = next;
  }
  std::vector<uint8_t> out(base.begin(), base.begin() + std::ptrdiff_t((bestStart + bestEnd) / 2));
  // The cut may fall between a 0xFF and its stuffed 0x00; the lone 0xFF is dropped so that it does
  // not run into the end marker.
  if (out.back() == 0xFF) out.pop_back();
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

std::vector<uint8_t> HugeAnnouncedJpeg(uint16_t width, uint16_t height, bool progressive) {
  std::vector<uint8_t> file = SmallJpeg(progressive);
  // Progressive files have their frame under 0xC2, baseline ones under 0xC0. The scans still hold
  // the data of 16 x 16 pixels.
  SetFrameSize(&file, Find(file, progressive ? 0xC2 : 0xC0).start, width, height);
  return file;
}

std::vector<uint8_t> ManyScanJpeg(int extraScans) {
  std::vector<uint8_t> base = SmallJpeg(true);
  const Segment sof = Find(base, 0xC2);
  // The scans must name the component by the identifier in the frame, which is its eleventh byte.
  const uint8_t component = base[sof.start + 10];
  // AC table 0 of one code, "0", for the symbol that ends the block's band.
  std::vector<uint8_t> scans = {0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01};
  // The table lists how many codes there are of each length from 1 to 16: one of length 1, then
  // fifteen zeros.
  scans.insert(scans.end(), 15, 0x00);
  scans.push_back(0x00);
  // A scan costs 11 bytes, so 1000 of them add only 11000, yet each covers the whole page again.
  for (int i = 0; i < extraScans; ++i) {
    // A first AC scan of coefficients 1 to 63: four blocks of one "0" bit,
    // padded with ones.
    scans.insert(scans.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, component, 0x00, 0x01, 0x3F, 0x00, 0x0F});
  }
  // The last two bytes are the end marker, and the new scans have to come before it.
  base.insert(base.end() - 2, scans.begin(), scans.end());
  return base;
}
#endif

}  // namespace tonecut::test
