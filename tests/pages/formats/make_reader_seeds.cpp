// Writes the seed corpus of the fuzz target for the tool's file readers
// (fuzz/corpus/file_readers/): small files of every kind the readers take,
// made by the tests' own sample writers with libtiff, libpng and libjpeg.
// Built on demand: cmake --build --preset ci --target make_reader_seeds,
// then build/ci/tests/make_reader_seeds fuzz/corpus/file_readers.
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dib/dib_header.h"
#include "dib/layout.h"
#include "pages/formats/hostile_files.h"
#include "pages/formats/sample_files.h"

using namespace tonecut;
using namespace tonecut::test;

namespace {

// Builds small image files in memory, then writes them to the directory named on the command line,
// one .bin file per Seed. The BMP files are put together here from headers, tables and pixels:
// packed DIBs go through BmpFile, which adds the 14-byte file header, while CoreBmp lays out its
// own. The TIFF, PNG, PNM and JPEG bytes come from the sample writers. main collects the whole
// list before it opens an output file, and a Seed with no bytes stands for a writer that failed,
// which ends the run with status 1.
struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Overwrites four bytes in place, lowest byte first, so 118 becomes 76 00 00 00 in hex. It does
// not grow the vector: `at` + 3 must already be inside it.
void Put32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = uint8_t(value >> (8 * i));
}

// A BMP file of a packed DIB, the pixels right after its header and table.
std::vector<uint8_t> BmpFile(const std::vector<uint8_t>& dib) {
  const tonecut::DibHeader header = tonecut::ReadDibHeader(dib.data());
  // The pixel offset counts from the start of the file. With 16 table entries it is 14 + 40 + 64 =
  // 118.
  const uint32_t offset = 14 + header.biSize + tonecut::ColorTableSize(header);
  std::vector<uint8_t> file = {'B', 'M'};
  const uint32_t size = uint32_t(14 + dib.size());
  for (int i = 0; i < 4; ++i) file.push_back(uint8_t(size >> (8 * i)));
  // The two reserved 16-bit fields between the file size and the pixel offset.
  file.insert(file.end(), 4, 0);
  for (int i = 0; i < 4; ++i) file.push_back(uint8_t(offset >> (8 * i)));
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

// An RLE page of `bits` (8 or 4) bits, 16 x 4 pixels: runs, an absolute run
// and a delta, then the end of the bitmap.
std::vector<uint8_t> RleBmp(int bits) {
  // Both depths get 16 table entries, so the pixels of either page start at the same place.
  const uint32_t entries = 16;
  DibHeader header = MakeDibHeader(16, 4, uint16_t(bits), entries);
  header.biCompression = bits == 8 ? kBiRle8 : kBiRle4;
  std::vector<uint8_t> dib(kDibHeaderSize);
  WriteDibHeader(header, dib.data());
  for (uint32_t i = 0; i < entries; ++i) {
    // 17 spreads the 16 levels over the whole byte range: 15 x 17 = 255.
    const uint8_t level = uint8_t(i * 17);
    dib.insert(dib.end(), {level, level, level, 0});
  }
  // The first two runs fill a row exactly, 6 + 10 = 16 pixels. Read as RLE8, the absolute run then
  // starts the second row, the delta goes 3 right and 1 up into the third, the end of line moves
  // to the fourth, and the last run of 0x10 = 16 pixels fills it.
  const std::vector<uint8_t> stream = {0x06, 0x02, 0x0A, 0x0F, 0x00, 0x00,  // two runs, end of line
                                       0x00, 0x04, 0x01, 0x23, 0x45, 0x67,  // absolute run
                                       0x00, 0x02, 0x03, 0x01, 0x00, 0x00,  // delta, end of line
                                       0x10, 0x05, 0x00, 0x01};             // run, end of bitmap
  // Byte 20 of the header is biSizeImage. A compressed page has to state it, since width, height
  // and depth do not give the length of the stream.
  Put32(&dib, 20, uint32_t(stream.size()));
  dib.insert(dib.end(), stream.begin(), stream.end());
  return BmpFile(dib);
}

// A BMP file of a page in its reference DIB form, stored top-down when asked.
std::vector<uint8_t> BmpOf(const SamplePage& page, bool topDown = false) {
  std::vector<uint8_t> dib = ReferenceDib(page, 11811, 11811);
  if (topDown) {
    const tonecut::DibHeader header = tonecut::ReadDibHeader(dib.data());
    // `rows` is where the pixels begin within the DIB, after the header and the colour table.
    const size_t rows = header.biSize + tonecut::ColorTableSize(header);
    // Dividing the remaining bytes by the height gives the stride with its padding included. This
    // needs a positive height, which a bottom-up DIB has.
    const size_t stride = (dib.size() - rows) / size_t(header.biHeight);
    std::vector<uint8_t> turned(dib.begin(), dib.begin() + std::ptrdiff_t(rows));
    // The last stored row is the top of the picture, so copying rows from last to first puts them
    // in top-down order.
    for (int32_t y = header.biHeight - 1; y >= 0; --y) {
      turned.insert(turned.end(), dib.begin() + std::ptrdiff_t(rows + stride * size_t(y)),
                    dib.begin() + std::ptrdiff_t(rows + stride * size_t(y + 1)));
    }
    // A negative biHeight, at byte 8, marks the rows as top-down. The cast keeps the two's
    // complement bits: -21 is stored as 0xFFFFFFEB.
    Put32(&turned, 8, uint32_t(-header.biHeight));
    dib = turned;
  }
  return BmpFile(dib);
}

// A 16 x 4 BMP file of pixels that the reader remakes: `bits` (16 or 32)
// with the bit masks `masks` (red, green, blue, alpha) of compression
// `compression` under a header of `headerSize` bytes, the masks in the
// header when it has room for them.
std::vector<uint8_t> DeepBmp(uint32_t headerSize, int bits, uint32_t compression, const uint32_t masks[4]) {
  DibHeader header = MakeDibHeader(16, 4, uint16_t(bits), 0);
  header.biSize = headerSize;
  header.biCompression = compression;
  // Starts as zeros, so the fields of a header longer than 40 bytes that are not set below stay
  // zero.
  std::vector<uint8_t> dib(headerSize);
  WriteDibHeader(header, dib.data());
  const size_t maskCount = compression == 6 ? 4 : compression == 3 ? 3 : 0;
  for (size_t i = 0; i < maskCount; ++i) {
    // A header under 52 bytes has no room for the masks, so the DIB grows by four bytes for each
    // and they follow the header. Otherwise they go inside it, at bytes 40, 44, 48 and, with a
    // fourth mask, 52.
    if (headerSize < 52) dib.insert(dib.end(), 4, 0);
    Put32(&dib, headerSize < 52 ? dib.size() - 4 : 40 + 4 * i, masks[i]);
  }
  // Compression 3 counts three masks in the loop above, so the alpha mask of a header that has a
  // field for it is written separately.
  if (headerSize >= 56 && compression == 3) Put32(&dib, 52, masks[3]);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // Mixes the coordinates into varied but repeatable pixels; unsigned overflow wraps by
      // definition. Rows need no padding, as 16 pixels take 32 or 64 bytes, both multiples of
      // four.
      const uint32_t pixel = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u);
      for (int i = 0; i < bits / 8; ++i) dib.push_back(uint8_t(pixel >> (8 * i)));
    }
  }
  std::vector<uint8_t> file = BmpFile(dib);
  // Sets the pixel offset again so that masks placed after a short header are counted. Three masks
  // after 40 bytes give 14 + 40 + 12 = 66; a 124-byte header holds them itself and gives 138.
  Put32(&file, 10, uint32_t(14 + headerSize + (headerSize < 52 ? 4 * maskCount : 0)));
  return file;
}

// A 16 x 4 BMP file of 4 bits under the 12-byte core header, its palette
// RGB triples.
std::vector<uint8_t> CoreBmp() {
  std::vector<uint8_t> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 16, 0, 4, 0, 1, 0, 4, 0};
  // A core header's palette has three bytes an entry, with no fourth reserved byte.
  for (int i = 0; i < 16; ++i) file.insert(file.end(), {uint8_t(i * 16), uint8_t(i * 15), uint8_t(255 - i * 9)});
  // Must run before the pixels are added: the size at this point, 26 + 16 x 3 = 74, is the pixel
  // offset.
  Put32(&file, 10, uint32_t(file.size()));
  // Four rows of 16 pixels at 4 bits are 4 x 8 = 32 bytes, with no padding needed.
  for (int i = 0; i < 32; ++i) file.push_back(uint8_t(i * 37));
  Put32(&file, 2, uint32_t(file.size()));
  return file;
}

TiffOptions Tiff(uint16_t compression, int bits = 8) {
  TiffOptions options;
  options.compression = compression;
  options.bits = bits;
  options.resolution = true;
  options.xResolution = options.yResolution = 300;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_reader_seeds DIRECTORY\n");
    return 2;
  }
  const SamplePage grey = GreyRamp(37, 21), colour = ColourField(29, 17), palette = PalettePage(23, 11, 16),
                   bilevel = BilevelPage(45, 13);
  // The first argument of Tiff is the value of the TIFF compression tag: 1 is none, 4 is CCITT
  // Group 4, 5 is LZW, 8 is Deflate and 32773 is PackBits.
  std::vector<Seed> seeds = {
      {"bmp_grey8", BmpOf(grey)},
      {"bmp_colour24", BmpOf(colour)},
      {"bmp_bilevel", BmpOf(bilevel)},
      {"bmp_grey8_top_down", BmpOf(grey, true)},
      {"bmp_rle8", RleBmp(8)},
      {"bmp_rle4", RleBmp(4)},
      {"bmp_core4", CoreBmp()},
      {"tiff_none_grey", WriteTiff({{grey, Tiff(1)}})},
      {"tiff_lzw_colour", WriteTiff({{colour, Tiff(5)}})},
      {"tiff_deflate_palette", WriteTiff({{palette, Tiff(8, 4)}})},
      {"tiff_packbits_grey16", WriteTiff({{grey, Tiff(32773, 16)}})},
      {"tiff_g4_bilevel", WriteTiff({{bilevel, Tiff(4, 1)}})},
      {"tiff_three_pages", WriteTiff({{grey, Tiff(5)}, {colour, Tiff(1)}, {bilevel, Tiff(4, 1)}})},
  };
  {
    const uint32_t rgb565[4] = {0xF800, 0x7E0, 0x1F, 0}, rgba[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    seeds.push_back({"bmp_bitfields16", DeepBmp(40, 16, 3, rgb565)});
    seeds.push_back({"bmp_alpha32_v5", DeepBmp(124, 32, 3, rgba)});
    seeds.push_back({"bmp_alphabitfields32", DeepBmp(40, 32, 6, rgba)});
  }
  {
    TiffOptions tiled = Tiff(8);
    tiled.tiled = true;
    seeds.push_back({"tiff_tiled_grey", WriteTiff({{GreyRamp(40, 40), tiled}})});
    TiffOptions planes = Tiff(1);
    planes.separatePlanes = true;
    seeds.push_back({"tiff_separate_planes", WriteTiff({{colour, planes}})});
    TiffOptions alpha = Tiff(5);
    alpha.alpha = true;
    alpha.alphaValue = 128;
    seeds.push_back({"tiff_rgba", WriteTiff({{colour, alpha}})});
    TiffOptions thumbnail = Tiff(1);
    thumbnail.thumbnail = true;
    seeds.push_back({"tiff_with_thumbnail", WriteTiff({{grey, Tiff(1)}, {GreyRamp(8, 5), thumbnail}})});
  }
  {
    PngOptions plain;
    seeds.push_back({"png_grey8", WritePng(grey, plain)});
    seeds.push_back({"png_rgb8", WritePng(colour, plain)});
    PngOptions sixteen;
    sixteen.bits = 16;
    seeds.push_back({"png_rgb16", WritePng(colour, sixteen)});
    PngOptions alpha;
    alpha.alpha = true;
    alpha.alphaValue = 100;
    alpha.interlaced = true;
    seeds.push_back({"png_rgba_interlaced", WritePng(colour, alpha)});
    PngOptions indexed;
    indexed.bits = 4;
    // Three alpha values for a palette of 16 colours: PNG treats the entries beyond the list as
    // opaque.
    indexed.paletteAlpha = {0, 128, 255};
    seeds.push_back({"png_palette_trns", WritePng(palette, indexed)});
    PngOptions one;
    one.bits = 1;
    one.physical = true;
    one.xPerUnit = one.yPerUnit = 11811;
    seeds.push_back({"png_bilevel", WritePng(bilevel, one)});
  }
  seeds.push_back({"pnm_p1", WritePnm(bilevel, true)});
  seeds.push_back({"pnm_p4", WritePnm(bilevel, false)});
  seeds.push_back({"pnm_p2", WritePnm(grey, true)});
  seeds.push_back({"pnm_p5_16bit", WritePnm(grey, false, 65535)});
  seeds.push_back({"pnm_p3", WritePnm(colour, true)});
  {
    // The second image is appended straight after the last pixel of the first, so a reader has to
    // find its start from the first one's size.
    std::vector<uint8_t> two = WritePnm(colour, false);
    const std::vector<uint8_t> second = WritePnm(grey, false);
    two.insert(two.end(), second.begin(), second.end());
    seeds.push_back({"pnm_p6_then_p5", two});
  }
#ifdef TONECUT_JPEG_SAMPLES
  {
    JpegOptions plain;
    plain.quality = 90;
    seeds.push_back({"jpeg_ycbcr", WriteJpeg(colour, plain)});
    seeds.push_back({"jpeg_grey", WriteJpeg(grey, plain)});
    JpegOptions progressive = plain;
    progressive.progressive = true;
    seeds.push_back({"jpeg_progressive", WriteJpeg(colour, progressive)});
    JpegOptions cmyk = plain;
    cmyk.space = JpegOptions::kAdobeCmyk;
    seeds.push_back({"jpeg_adobe_cmyk", WriteJpeg(colour, cmyk)});
    JpegOptions exif = plain;
    // Without a JFIF segment the resolution can come only from the EXIF data, which also asks for
    // a turn.
    exif.jfif = false;
    exif.exif = true;
    exif.orientation = 6;
    exif.exifXDpi = exif.exifYDpi = 200;
    seeds.push_back({"jpeg_exif_turned", WriteJpeg(colour, exif)});
    seeds.push_back({"jpeg_frame_hidden_behind_ff00", HiddenFrameJpeg(3000, 3000)});
    seeds.push_back({"jpeg_junk_between_segments", DamagedButReadableJpeg(SkippedDamage::kJunkBetweenSegments)});
    seeds.push_back({"jpeg_short_app13", DamagedButReadableJpeg(SkippedDamage::kShortApp13)});
    seeds.push_back({"jpeg_truncated_app14", DamagedButReadableJpeg(SkippedDamage::kTruncatedApp14)});
    seeds.push_back({"jpeg_cut_then_ended", CutThenEndedJpeg(false)});
    seeds.push_back({"jpeg_progressive_cut_then_ended", CutThenEndedJpeg(true)});
    seeds.push_back({"jpeg_announcing_2000_squared", HugeAnnouncedJpeg(2000, 2000, true)});
    seeds.push_back({"jpeg_of_120_more_scans", ManyScanJpeg(120)});
  }
#endif
  // Pages announced far larger than their bytes, within the fuzz target's
  // page-size limit.
  seeds.push_back({"tiff_announcing_2000_squared", TiffHeaderOnly(2000, 2000, 3, 8, 16)});
  // Colour type 6 is RGBA, so the header announces 2000 x 2000 x 4 = 16,000,000 bytes of samples
  // against four bytes of image data.
  seeds.push_back({"png_announcing_2000_squared", PngHeaderOnly(2000, 2000, 8, 6, {0x78, 0x9C, 0x03, 0x00})});
  for (const Seed& seed : seeds) {
    // Checked just before each write, so the files of earlier seeds stay in the directory when a
    // later one fails.
    if (seed.bytes.empty()) {
      std::fprintf(stderr, "make_reader_seeds: %s could not be written\n", seed.name.c_str());
      return 1;
    }
    // Binary mode keeps newline bytes from being translated on Windows. The stream does not create
    // the directory; if it is missing, the open fails and the check after the write ends the run.
    std::ofstream out(std::string(argv[1]) + "/" + seed.name + ".bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), std::streamsize(seed.bytes.size()));
    if (!out) return 1;
  }
  std::printf("%zu seeds in %s\n", seeds.size(), argv[1]);
  return 0;
}
