// Test inputs in every format, written with libtiff and libpng themselves
// (and by hand for PNM), from one description of a page, so that the same
// pixels can be fed in through every container. Readers for the outputs,
// independent of the code under test, are here too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/dib_builder.h"

namespace tonecut::test {

// A page as the files store it: rows top-down.
struct SamplePage {
  enum Kind { kGrey, kRgb, kPalette, kBilevel };
  Kind kind = kGrey;
  uint32_t width = 0;
  uint32_t height = 0;
  // kGrey: one level 0-255 a pixel; kRgb: red, green, blue; kPalette: an
  // index; kBilevel: 1 for white paper, 0 for black ink.
  std::vector<uint8_t> samples;
  std::vector<Rgb> palette;  // kPalette

  const uint8_t* At(uint32_t x, uint32_t y) const {
    return samples.data() + (size_t{y} * width + x) * (kind == kRgb ? 3 : 1);
  }
};

// Patterns that use every value a kind allows, at awkward widths.
SamplePage GreyRamp(uint32_t width, uint32_t height);
SamplePage ColourField(uint32_t width, uint32_t height);
SamplePage PalettePage(uint32_t width, uint32_t height, int entries);
SamplePage BilevelPage(uint32_t width, uint32_t height);

// The BMP form of the same page: the packed DIB the tool reads out of a BMP
// file, with the table the decoders are documented to produce (256 grey
// entries, the palette padded to 256 black ones, black/white for 1 bit).
std::vector<uint8_t> ReferenceDib(const SamplePage& page, int32_t xPelsPerMeter, int32_t yPelsPerMeter);

struct TiffOptions {
  uint16_t compression = 1;  // COMPRESSION_NONE
  int bits = 8;              // grey: 2, 4, 8 or 16; palette: 1 to 8; bilevel: 1
  bool minIsWhite = false;   // grey and bilevel
  bool tiled = false;
  bool separatePlanes = false;  // RGB
  bool alpha = false;           // RGB: a fourth sample, unassociated alpha
  uint8_t alphaValue = 255;
  uint32_t rowsPerStrip = 7;
  bool resolution = false;
  float xResolution = 0, yResolution = 0;
  uint16_t resolutionUnit = 2;  // RESUNIT_INCH
  bool thumbnail = false;       // marked as a reduced-resolution image
};

struct TiffPage {
  SamplePage page;
  TiffOptions options;
};

// A TIFF file of the pages, in order.
std::vector<uint8_t> WriteTiff(const std::vector<TiffPage>& pages);

struct PngOptions {
  int bits = 8;        // 1, 2, 4, 8, 16 (grey), 8 or 16 (RGB), 1-8 (palette)
  bool alpha = false;  // grey + alpha or RGBA, every alpha `alphaValue`
  uint8_t alphaValue = 255;
  std::vector<uint8_t> paletteAlpha;  // a tRNS chunk for a palette
  bool interlaced = false;
  bool physical = false;
  uint32_t xPerUnit = 0, yPerUnit = 0;
  bool perMetre = true;
};

std::vector<uint8_t> WritePng(const SamplePage& page, const PngOptions& options);

// PBM, PGM or PPM by hand: `plain` gives P1-P3, otherwise P4-P6. `maxValue`
// above 255 writes two bytes a raw sample, big-endian.
std::vector<uint8_t> WritePnm(const SamplePage& page, bool plain, uint32_t maxValue = 255);

#ifdef TONECUT_JPEG_SAMPLES
struct JpegOptions {
  // kGrey pages are written grey; kRgb pages as YCbCr, RGB or CMYK. CMYK
  // holds the ink that leaves the page's colour on white paper, inverted
  // (0 full ink) under Adobe's APP14 segment, plain without it.
  enum Space { kYCbCr, kRgb, kCmyk, kAdobeCmyk };
  Space space = kYCbCr;
  bool progressive = false;
  bool arithmetic = false;
  int quality = 100;        // and no chroma subsampling
  bool jfif = true;         // a JFIF header with this density
  uint8_t densityUnit = 0;  // 0 aspect ratio only, 1 per inch, 2 per centimetre
  uint16_t xDensity = 1, yDensity = 1;
  bool exif = false;  // an EXIF APP1 segment with these tags (0: tag left out)
  bool exifBigEndian = false;
  uint16_t orientation = 0;
  uint32_t exifXDpi = 0, exifYDpi = 0;
};

std::vector<uint8_t> WriteJpeg(const SamplePage& page, const JpegOptions& options);

// The pixels of a grey or three-colour JPEG as libjpeg decodes them (kGrey
// or kRgb), without any orientation applied.
bool ReadJpeg(const std::vector<uint8_t>& file, SamplePage* page);
#endif

// Output readers. Ink is true for black.
struct BilevelImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<bool> ink;  // top-down
  bool At(uint32_t x, uint32_t y) const { return ink[size_t{y} * width + x]; }
};

// "" when two pages agree; otherwise their sizes or the first differing pixel.
std::string ImageDifference(const BilevelImage& expected, const BilevelImage& actual);

struct TiffFacts {
  uint16_t bitsPerSample = 0, samplesPerPixel = 0, compression = 0, photometric = 0;
  bool hasResolution = false;
  uint16_t resolutionUnit = 0;
  float xResolution = 0, yResolution = 0;
  uint16_t pageNumber = 0, pageCount = 0;
  BilevelImage image;
};

// Every directory of a TIFF, read with libtiff's scanline interface.
bool ReadTiffFacts(const std::vector<uint8_t>& file, std::vector<TiffFacts>* pages, std::string* error);

struct PngFacts {
  int bitDepth = 0, colourType = 0;
  bool hasPhysical = false;
  uint32_t xPerUnit = 0, yPerUnit = 0;
  int unit = 0;
  BilevelImage image;  // grey 0 read as ink
};

bool ReadPngFacts(const std::vector<uint8_t>& file, PngFacts* facts, std::string* error);

// A P4 file, parsed by hand. With `used`, the first image of a stream: more
// bytes may follow, and `*used` says where the next image starts.
bool ReadPbm(const std::vector<uint8_t>& file, BilevelImage* image, size_t* used = nullptr);

// Where a program is installed ("" when the build did not find it), and its
// standard output for one file of `bytes`.
std::string RunOnFile(const std::string& program, const std::vector<uint8_t>& bytes, const std::string& suffix,
                      int* exitStatus, const std::string& option = "");

std::string TempPath(const std::string& name);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace tonecut::test
