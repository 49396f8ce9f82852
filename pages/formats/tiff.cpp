// TIFF through libtiff, in memory: every page of a file in, bilevel pages
// with CCITT Group 4 out.
#include <tiffio.h>

#include <algorithm>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "dib/dib_header.h"
#include "formats/codecs.h"
#include "formats/group4.h"

namespace tonecut::formats::detail {
namespace {

// The offsets of a classic TIFF are 32-bit.
constexpr uint64_t kLargestClassicTiff = uint64_t{1} << 32;
constexpr const char* kTooLargeForTiff = "a TIFF file holds at most 4 GiB (4294967296 bytes)";

// The file libtiff reads or writes: the caller's bytes, or a growing vector.
// Every offset is checked against the size, never added to a pointer first.
// Or, for a document written page by page, a file descriptor open for
// reading and writing (the file starts empty).
struct MemoryFile {
  const uint8_t* input = nullptr;
  uint64_t inputSize = 0;
  std::vector<uint8_t>* output = nullptr;
  int fd = -1;
  uint64_t fdSize = 0;
  uint64_t position = 0;
  std::string firstError;

  uint64_t Size() const { return fd >= 0 ? fdSize : output != nullptr ? output->size() : inputSize; }
};

MemoryFile* FileOf(thandle_t handle) { return static_cast<MemoryFile*>(handle); }

tmsize_t ReadFile(thandle_t handle, void* buffer, tmsize_t count) {
  MemoryFile* file = FileOf(handle);
  if (file->fd >= 0) {
    if (count <= 0 || file->position >= file->fdSize) return 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(count), file->fdSize - file->position);
    const ssize_t got = pread(file->fd, buffer, size_t(n), off_t(file->position));
    if (got < 0) return -1;
    file->position += uint64_t(got);
    return tmsize_t(got);
  }
  const uint8_t* data = file->output != nullptr ? file->output->data() : file->input;
  const uint64_t size = file->Size();
  if (count <= 0 || file->position >= size) return 0;
  const uint64_t n = std::min<uint64_t>(uint64_t(count), size - file->position);
  std::memcpy(buffer, data + file->position, size_t(n));
  file->position += n;
  return tmsize_t(n);
}

tmsize_t WriteFile(thandle_t handle, void* buffer, tmsize_t count) {
  MemoryFile* file = FileOf(handle);
  if ((file->output == nullptr && file->fd < 0) || count < 0) return -1;
  // A DIB page is below 2 GiB and Group 4 does not grow it much; a file
  // beyond 4 GiB would no longer be a classic TIFF anyway.
  const uint64_t end = file->position + uint64_t(count);
  if (end > kLargestClassicTiff) {
    if (file->firstError.empty()) file->firstError = kTooLargeForTiff;
    return -1;
  }
  if (file->fd >= 0) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    for (uint64_t at = file->position; at < end;) {
      const ssize_t written = pwrite(file->fd, p + (at - file->position), size_t(end - at), off_t(at));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        if (file->firstError.empty()) {
          file->firstError = errno == ENOSPC ? "no space left on the device" : std::strerror(errno);
        }
        return -1;
      }
      at += uint64_t(written);
    }
    file->position = end;
    file->fdSize = std::max(file->fdSize, end);
    return count;
  }
  // No exception may cross libtiff's frames.
  try {
    if (end > file->output->size()) file->output->resize(size_t(end));
  } catch (const std::bad_alloc&) {
    if (file->firstError.empty()) file->firstError = "not enough memory for the TIFF file";
    return -1;
  }
  std::memcpy(file->output->data() + file->position, buffer, size_t(count));
  file->position = end;
  return count;
}

toff_t SeekFile(thandle_t handle, toff_t offset, int whence) {
  MemoryFile* file = FileOf(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->Size();
  // Offsets are unsigned here; libtiff passes negative ones only as the
  // two's complement of a backward step, which it never asks of us.
  if (offset > std::numeric_limits<uint64_t>::max() - base) return toff_t(-1);
  file->position = base + offset;
  return file->position;
}

int CloseFile(thandle_t) { return 0; }
toff_t SizeOfFile(thandle_t handle) { return FileOf(handle)->Size(); }
// The caller's bytes serve as the mapped file when reading: libtiff then
// bounds every read by the mapped size. (Reading tiles without a map trips
// over a byte-count check in libtiff 4.5 that the mapped path does not make.)
int MapFile(thandle_t handle, void** base, toff_t* size) {
  MemoryFile* file = FileOf(handle);
  if (file->output != nullptr || file->fd >= 0 || file->input == nullptr) return 0;
  *base = const_cast<uint8_t*>(file->input);  // libtiff only reads a mapped file
  *size = file->inputSize;
  return 1;
}
void UnmapFile(thandle_t, void*, toff_t) {}

int KeepFirstError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
  auto* file = static_cast<MemoryFile*>(userData);
  if (file->firstError.empty()) {
    char message[512];
    std::vsnprintf(message, sizeof message, format, args);
    file->firstError = message;
    (void)module;
  }
  return 1;  // handled: nothing goes to standard error
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// No single allocation beyond what a DIB page may hold, nor beyond a page
// of the page-size limit at 8 bytes a pixel (16-bit RGBA, the largest that
// libtiff decodes a pixel into).
uint64_t LargestSingleAllocation(uint64_t maxPixels) {
  return maxPixels == 0 ? uint64_t{kInt32Max} : std::min<uint64_t>(kInt32Max, maxPixels * 8);
}

TiffHandle OpenMemory(MemoryFile* file, const char* mode, uint64_t maxPixels = 0) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepFirstError, file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, file);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(LargestSingleAllocation(maxPixels)));
  TIFF* tiff = TIFFClientOpenExt("memory", mode, file, ReadFile, WriteFile, SeekFile, CloseFile, SizeOfFile,
                                 MapFile, UnmapFile, options);
  TIFFOpenOptionsFree(options);
  return TiffHandle(tiff);
}

std::string Reason(const MemoryFile& file, const char* fallback) {
  return file.firstError.empty() ? std::string(fallback) : file.firstError;
}

void ReadResolution(TIFF* tiff, int32_t* xPelsPerMeter, int32_t* yPelsPerMeter) {
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x)) x = 0;
  if (!TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y)) y = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit == RESUNIT_CENTIMETER) {
    *xPelsPerMeter = PixelsPerMetreFromCentimetre(x);
    *yPelsPerMeter = PixelsPerMetreFromCentimetre(y);
  } else if (unit == RESUNIT_INCH) {
    *xPelsPerMeter = PixelsPerMetreFromInch(x);
    *yPelsPerMeter = PixelsPerMetreFromInch(y);
  } else {
    // RESUNIT_NONE gives an aspect ratio, not a resolution.
    *xPelsPerMeter = 0;
    *yPelsPerMeter = 0;
  }
}

// The colour map of a palette page. Some writers store 8-bit values in the
// 16-bit entries; as libtiff's own reader does, a map with no entry above 255
// is taken as 8-bit.
std::vector<Colour> ReadPalette(TIFF* tiff, uint16_t bitsPerSample, size_t tableEntries) {
  std::vector<Colour> table(tableEntries, Colour{0, 0, 0});
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) return table;
  const size_t count = std::min<size_t>(size_t{1} << bitsPerSample, tableEntries);
  bool sixteenBit = false;
  for (size_t i = 0; i < count; ++i) sixteenBit |= red[i] > 255 || green[i] > 255 || blue[i] > 255;
  const int shift = sixteenBit ? 8 : 0;
  for (size_t i = 0; i < count; ++i) {
    table[i] = {uint8_t(red[i] >> shift), uint8_t(green[i] >> shift), uint8_t(blue[i] >> shift)};
  }
  return table;
}

// One page of one sample per pixel (bilevel, grey or palette, 1 to 16 bits),
// read as stored, strip by strip or tile band by tile band, so that palette
// indices and bilevel bits reach the DIB unchanged.
class SampleReader {
 public:
  SampleReader(TIFF* tiff, MemoryFile* file, uint32_t width, uint32_t height, uint16_t bitsPerSample)
      : tiff_(tiff),
        file_(file),
        width_(width),
        height_(height),
        bitsPerSample_(bitsPerSample),
        rowBytes_((uint64_t{width} * bitsPerSample + 7) / 8) {}

  // Calls `row(y, bytes)` for every row, top-down.
  template <typename RowFunction>
  bool ReadRows(RowFunction row, std::string* error) {
    return TIFFIsTiled(tiff_) ? ReadTiles(row, error) : ReadStrips(row, error);
  }

 private:
  // Row by row, so that a strip of any height is never held whole: what is
  // decoded goes straight into the page.
  template <typename RowFunction>
  bool ReadStrips(RowFunction row, std::string* error) {
    std::vector<uint8_t> line(static_cast<size_t>(rowBytes_));
    for (uint32_t y = 0; y < height_; ++y) {
      if (TIFFReadScanline(tiff_, line.data(), y, 0) < 0) {
        *error = Reason(*file_, "a strip cannot be decoded");
        return false;
      }
      row(y, line.data());
    }
    return true;
  }

  template <typename RowFunction>
  bool ReadTiles(RowFunction row, std::string* error) {
    uint32_t tileWidth = 0, tileLength = 0;
    TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileLength);
    const uint64_t tileRowBytes = uint64_t(TIFFTileRowSize64(tiff_));
    const uint64_t tileBytes = uint64_t(TIFFTileSize64(tiff_));
    // Tile widths are multiples of 16, so every tile starts on a byte.
    if (tileWidth == 0 || tileLength == 0 || tileWidth % 16 != 0 || tileRowBytes == 0 ||
        tileBytes < tileRowBytes * tileLength || tileRowBytes * tileLength * 2 > (uint64_t{1} << 31)) {
      *error = "the tile layout is damaged";
      return false;
    }
    // Taken as decoded: a tile that announces more than its data holds
    // costs what was decoded. The tiles of a band cover every byte of its
    // rows, so neither is cleared between bands.
    DibBytes tile(size_t(tileRowBytes * tileLength));
    DibBytes band(size_t(rowBytes_ * std::min(tileLength, height_)));
    for (uint32_t y0 = 0; y0 < height_; y0 += tileLength) {
      const uint32_t rows = std::min(tileLength, height_ - y0);
      for (uint32_t x0 = 0; x0 < width_; x0 += tileWidth) {
        // clang-format off
        const tmsize_t got = TIFFReadEncodedTile(tiff_, TIFFComputeTile(tiff_, x0, y0, 0, 0), tile.data(),
                                                 tmsize_t(tile.size()));
        // clang-format on
        if (got < 0) {
          *error = Reason(*file_, "a tile cannot be decoded");
          return false;
        }
        std::fill(tile.begin() + std::ptrdiff_t(got), tile.end(), 0);
        const uint64_t offsetBytes = uint64_t{x0} * bitsPerSample_ / 8;
        const uint64_t count = std::min(tileRowBytes, rowBytes_ - offsetBytes);
        for (uint32_t r = 0; r < rows; ++r) {
          std::memcpy(band.data() + size_t(r * rowBytes_ + offsetBytes), tile.data() + size_t(r * tileRowBytes),
                      size_t(count));
        }
      }
      for (uint32_t r = 0; r < rows; ++r) row(y0 + r, band.data() + size_t(r * rowBytes_));
    }
    return true;
  }

  TIFF* tiff_;
  MemoryFile* file_;
  uint32_t width_;
  uint32_t height_;
  uint16_t bitsPerSample_;
  uint64_t rowBytes_;
};

uint8_t SampleAt(const uint8_t* row, uint32_t x, uint16_t bitsPerSample) {
  switch (bitsPerSample) {
    case 2: return uint8_t((row[x / 4] >> (6 - 2 * (x % 4))) & 0x3);
    case 4: return uint8_t((row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF);
    case 8: return row[x];
    default: {
      uint16_t value;  // libtiff hands 16-bit samples over in the machine's order
      std::memcpy(&value, row + 2 * size_t{x}, 2);
      return uint8_t(value >> 8);
    }
  }
}

bool DecodeSamplePage(TIFF* tiff, MemoryFile* file, uint32_t width, uint32_t height, uint16_t bitsPerSample,
                      uint16_t photometric, int32_t xPpm, int32_t yPpm, DibBytes* dib, std::string* error) {
  const bool palette = photometric == PHOTOMETRIC_PALETTE;
  const bool minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
  DibPage page;
  if (bitsPerSample == 1) {
    const std::vector<Colour> table = palette ? ReadPalette(tiff, 1, 2) : BlackWhiteTable();
    if (!page.Create(width, height, 1, table, xPpm, yPpm, error)) return false;
    // In the DIB a set bit is colour 1, white; MinIsWhite has 1 for black.
    const uint8_t flip = minIsWhite ? 0xFF : 0x00;
    const size_t rowBytes = (size_t{width} + 7) / 8;
    const uint8_t lastMask = width % 8 == 0 ? 0xFF : uint8_t(0xFF << (8 - width % 8));
    SampleReader reader(tiff, file, width, height, 1);
    const bool ok = reader.ReadRows(
        [&](uint32_t y, const uint8_t* in) {
          uint8_t* out = page.TopDownRow(int32_t(y));
          for (size_t k = 0; k < rowBytes; ++k) out[k] = uint8_t(in[k] ^ flip);
          out[rowBytes - 1] &= lastMask;
        },
        error);
    if (ok) *dib = page.Take();
    return ok;
  }

  const std::vector<Colour> table = palette ? ReadPalette(tiff, bitsPerSample, 256) : GreyTable();
  if (!page.Create(width, height, 8, table, xPpm, yPpm, error)) return false;
  const uint32_t maxValue = bitsPerSample >= 8 ? 255 : (1u << bitsPerSample) - 1;
  SampleReader reader(tiff, file, width, height, bitsPerSample);
  const bool ok = reader.ReadRows(
      [&](uint32_t y, const uint8_t* in) {
        uint8_t* out = page.TopDownRow(int32_t(y));
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t sample = SampleAt(in, x, bitsPerSample);
          if (palette) {
            out[x] = sample;
          } else {
            const uint8_t grey = bitsPerSample >= 8 ? sample : ScaleSample(sample, maxValue);
            out[x] = minIsWhite ? uint8_t(255 - grey) : grey;
          }
        }
      },
      error);
  if (ok) *dib = page.Take();
  return ok;
}

// libtiff's RGBA reader decodes a strip or tile whole into a buffer of its
// own that it clears first: a single strip of a large page that announces
// far more than its few bytes would cost the whole strip before it fails.
// Each strip or tile of more than this many bytes is therefore checked
// against what its data can hold, and decoded once beforehand into memory
// taken only as the data fills it, so that the page is refused when its
// data ends early.
constexpr uint64_t kLargestUncheckedUnit = uint64_t{64} << 20;

// The most bytes that `stored` bytes of data can decode to, or 0 where the
// codec sets no bound that is known here. PackBits repeats a byte at most
// 128 times for 2 bytes; each LZW code, of at least 9 bits, stands for a
// string no longer than libtiff's table has entries (fewer than 8192);
// Deflate makes at most 258 bytes of a code of at least 2 bits.
uint64_t MostDecodedFrom(uint16_t compression, uint64_t stored) {
  switch (compression) {
    case COMPRESSION_NONE: return stored;
    case COMPRESSION_PACKBITS: return stored * 64;
    case COMPRESSION_LZW: return stored * 8192;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return stored * 1032;
    default: return 0;
  }
}

bool LargeUnitsDecode(TIFF* tiff, MemoryFile* file, uint64_t maxPixels, std::string* error) {
  const bool tiled = TIFFIsTiled(tiff);
  const uint64_t unitBytes = uint64_t(tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff));
  if (unitBytes <= kLargestUncheckedUnit) return true;
  const char* kind = tiled ? "tile " : "strip ";
  // libtiff takes no more than this at once: a larger unit could never be
  // decoded, so it is refused before any of it is taken.
  const uint64_t largest = LargestSingleAllocation(maxPixels);
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  uint32_t height = 0, rowsPerStrip = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  const uint32_t stripsPerPlane = rowsPerStrip == 0 ? 1 : (height + rowsPerStrip - 1) / rowsPerStrip;
  const uint32_t units = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  for (uint32_t unit = 0; unit < units; ++unit) {
    // Every tile is whole; the last strip of each plane holds the rows left.
    uint64_t needed = unitBytes;
    if (!tiled) {
      const uint64_t y0 = uint64_t{unit % stripsPerPlane} * rowsPerStrip;
      const uint32_t rows = y0 < height ? uint32_t(std::min<uint64_t>(rowsPerStrip, height - y0)) : 0;
      needed = uint64_t(TIFFVStripSize64(tiff, rows));
    }
    const uint64_t offset = TIFFGetStrileOffset(tiff, unit);
    const uint64_t stored = offset < file->inputSize
                                ? std::min<uint64_t>(TIFFGetStrileByteCount(tiff, unit), file->inputSize - offset)
                                : 0;
    const uint64_t most = MostDecodedFrom(compression, stored);
    const std::string which = kind + std::to_string(unit + 1);
    if (needed > largest) {
      *error = which + " decodes to " + std::to_string(needed) + " bytes, more than the " +
               std::to_string(largest) + " bytes that are decoded at once";
      return false;
    }
    if (most != 0 || compression == COMPRESSION_NONE) {
      if (needed > most) {
        *error = "the pixel data is truncated: " + which + " decodes to " + std::to_string(needed) +
                 " bytes, which its " + std::to_string(stored) + " bytes of data cannot hold";
        return false;
      }
      // Uncompressed data that is there is all there is to check.
      if (compression == COMPRESSION_NONE) continue;
    }
    DibBytes probe(static_cast<size_t>(needed));
    const tmsize_t got = tiled ? TIFFReadEncodedTile(tiff, unit, probe.data(), tmsize_t(needed))
                               : TIFFReadEncodedStrip(tiff, unit, probe.data(), tmsize_t(needed));
    if (got < 0) {
      *error = Reason(*file, tiled ? "a tile cannot be decoded" : "a strip cannot be decoded");
      return false;
    }
  }
  return true;
}

// Every other kind of page, through libtiff's RGBA reader, which knows
// YCbCr, CMYK, separate planes, alpha and odd sample sizes. Its output is
// premultiplied by alpha, so compositing on white adds the missing paper.
bool DecodeRgbaPage(TIFF* tiff, MemoryFile* file, uint64_t maxPixels, uint32_t width, uint32_t height, bool grey,
                    int32_t xPpm, int32_t yPpm, DibBytes* dib, std::string* error) {
  char message[1024] = "";
  if (!TIFFRGBAImageOK(tiff, message)) {
    *error = std::string("this kind of TIFF is not supported: ") + message;
    return false;
  }
  if (!LargeUnitsDecode(tiff, file, maxPixels, error)) return false;
  DibPage page;
  if (!page.Create(width, height, grey ? 8 : 24, grey ? GreyTable() : std::vector<Colour>{}, xPpm, yPpm, error)) {
    return false;
  }
  // Bands of whole strips or tiles, so that none is decoded twice.
  uint32_t unit = height;
  if (TIFFIsTiled(tiff)) {
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
  }
  if (unit == 0 || unit > height) unit = height;
  const uint32_t bandRows = std::min(height, unit * std::max<uint32_t>(1, 64 / unit));
  // Allocated before libtiff's image state, which nothing would end if the
  // allocation failed; taken as libtiff fills it, which it does whole for
  // every band.
  std::vector<uint32_t, ZeroedOnTouch<uint32_t>> raster(size_t{width} * bandRows);

  TIFFRGBAImage image;
  if (!TIFFRGBAImageBegin(&image, tiff, 1, message)) {
    *error = std::string("this kind of TIFF is not supported: ") + message;
    return false;
  }
  // Rows top-down as stored; the orientation tag is not applied here either.
  image.req_orientation = ORIENTATION_TOPLEFT;
  image.orientation = ORIENTATION_TOPLEFT;
  bool ok = true;
  for (uint32_t y0 = 0; y0 < height && ok; y0 += bandRows) {
    const uint32_t rows = std::min(bandRows, height - y0);
    image.row_offset = int(y0);
    if (!TIFFRGBAImageGet(&image, raster.data(), width, rows)) {
      *error = Reason(*file, "the pixels cannot be decoded");
      ok = false;
      break;
    }
    for (uint32_t r = 0; r < rows; ++r) {
      uint8_t* out = page.TopDownRow(int32_t(y0 + r));
      const uint32_t* in = raster.data() + size_t{r} * width;
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t paper = 255 - TIFFGetA(in[x]);
        const auto onWhite = [paper](uint32_t value) { return uint8_t(std::min<uint32_t>(255, value + paper)); };
        if (grey) {
          out[x] = onWhite(TIFFGetR(in[x]));
        } else {
          out[3 * x] = onWhite(TIFFGetB(in[x]));
          out[3 * x + 1] = onWhite(TIFFGetG(in[x]));
          out[3 * x + 2] = onWhite(TIFFGetR(in[x]));
        }
      }
    }
  }
  TIFFRGBAImageEnd(&image);
  if (ok) *dib = page.Take();
  return ok;
}

// Uncompressed strips say how many bytes they need: each must lie within
// the file before a page is allocated for them, so that a short file cannot
// claim a huge page.
bool StripsArePresent(TIFF* tiff, const MemoryFile& file, uint32_t height, std::string* error) {
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  if (compression != COMPRESSION_NONE || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tiff)) return true;
  uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  const uint32_t strips = TIFFNumberOfStrips(tiff);
  for (uint32_t strip = 0, y0 = 0; strip < strips && y0 < height; ++strip, y0 += rowsPerStrip) {
    const uint64_t needed = uint64_t(TIFFVStripSize64(tiff, std::min(rowsPerStrip, height - y0)));
    const uint64_t offset = TIFFGetStrileOffset(tiff, strip);
    if (offset > file.inputSize || needed > file.inputSize - offset) {
      *error = "the pixel data is truncated: strip " + std::to_string(strip + 1) + " needs " +
               std::to_string(needed) + " bytes at byte " + std::to_string(offset) + ", the file has " +
               std::to_string(file.inputSize);
      return false;
    }
  }
  return true;
}

bool DecodePage(TIFF* tiff, MemoryFile* file, const DecodeLimits& limits, DibBytes* dib, std::string* error) {
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
    *error = "the image size is missing";
    return false;
  }
  if (!AdmitPage(limits, width, height, error) || !StripsArePresent(tiff, *file, height, error)) return false;
  uint16_t bitsPerSample = 1, samplesPerPixel = 1, sampleFormat = SAMPLEFORMAT_UINT;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
    // Missing in some bilevel fax files; TIFF readers take those as MinIsWhite.
    photometric = samplesPerPixel == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB;
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  }
  int32_t xPpm = 0, yPpm = 0;
  ReadResolution(tiff, &xPpm, &yPpm);

  const bool greyOrPalette = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
                             photometric == PHOTOMETRIC_PALETTE;
  const bool plainDepth = bitsPerSample == 1 || bitsPerSample == 2 || bitsPerSample == 4 || bitsPerSample == 8 ||
                          (bitsPerSample == 16 && photometric != PHOTOMETRIC_PALETTE);
  if (samplesPerPixel == 1 && greyOrPalette && plainDepth && sampleFormat == SAMPLEFORMAT_UINT) {
    return DecodeSamplePage(tiff, file, width, height, bitsPerSample, photometric, xPpm, yPpm, dib, error);
  }
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  return DecodeRgbaPage(tiff, file, limits.maxPixels, width, height, grey, xPpm, yPpm, dib, error);
}

}  // namespace

bool DecodeTiff(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
                std::string* error) {
  MemoryFile file;
  file.input = bytes;
  file.inputSize = size;
  TiffHandle tiff = OpenMemory(&file, "r", limits.maxPixels);
  if (!tiff) {
    *error = "TIFF: " + Reason(file, "the file cannot be opened");
    return false;
  }
  int pageNumber = 0;
  do {
    uint32_t subfileType = 0;
    TIFFGetField(tiff.get(), TIFFTAG_SUBFILETYPE, &subfileType);
    if (subfileType & FILETYPE_REDUCEDIMAGE) continue;  // a thumbnail of another page
    ++pageNumber;
    DibBytes dib;
    std::string reason;
    file.firstError.clear();
    if (!DecodePage(tiff.get(), &file, limits, &dib, &reason)) {
      *error = "TIFF page " + std::to_string(pageNumber) + ": " + reason;
      return false;
    }
    if (!sink(std::move(dib), error)) return false;
    file.firstError.clear();
  } while (TIFFReadDirectory(tiff.get()));
  if (!file.firstError.empty()) {
    *error = "TIFF after page " + std::to_string(pageNumber) + ": " + file.firstError;
    return false;
  }
  if (pageNumber == 0) {
    *error = "TIFF: the file holds no full-size page";
    return false;
  }
  return true;
}

namespace {

// One bilevel page as the current directory of `tiff`: Group 4, one strip.
// `numbered` pages get SubfileType "page" and PageNumber (index, count).
bool WritePage(TIFF* t, const MemoryFile& file, const InkPage& page, bool numbered, size_t index, size_t count,
               std::string* error) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);  // 1 is black, as in our ink rows
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
  if (page.xPelsPerMeter > 0 || page.yPelsPerMeter > 0) {
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, DotsPerInch(page.xPelsPerMeter));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, DotsPerInch(page.yPelsPerMeter));
  }
  if (numbered) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(std::min<size_t>(index, 65535)),
                 uint16_t(std::min<size_t>(count, 65535)));
  }
  // The strip is coded here over whole runs (group4.h), the data that
  // libtiff's own coder makes of the rows, byte for byte, in a fraction of
  // its time; libtiff writes it as it is.
  std::vector<uint8_t> strip;
  EncodeGroup4Rows(page, &strip);
  if (TIFFWriteRawStrip(t, 0, strip.data(), tmsize_t(strip.size())) < 0) {
    *error = "TIFF: " + Reason(file, "a row cannot be written");
    return false;
  }
  if (!TIFFWriteDirectory(t)) {
    *error = "TIFF: " + Reason(file, "a page cannot be written");
    return false;
  }
  return true;
}

bool EncodeTiffPages(const InkPage* pages, size_t count, std::vector<uint8_t>* output, std::string* error) {
  output->clear();
  MemoryFile file;
  file.output = output;
  TiffHandle tiff = OpenMemory(&file, "w");
  if (!tiff) {
    *error = "TIFF: " + Reason(file, "the file cannot be created");
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!WritePage(tiff.get(), file, pages[i], count > 1, i, count, error)) return false;
  }
  TIFFClose(tiff.release());
  if (!file.firstError.empty()) {
    *error = "TIFF: " + file.firstError;
    return false;
  }
  return true;
}

}  // namespace

bool EncodeTiff(const std::vector<InkPage>& pages, std::vector<uint8_t>* output, std::string* error) {
  return EncodeTiffPages(pages.data(), pages.size(), output, error);
}

bool EncodeGroup4(const InkPage& page, std::vector<uint8_t>* data, std::string* /*error*/) {
  // The same coder as the TIFF strip's: the same data, bit for bit.
  data->clear();
  EncodeGroup4Rows(page, data);
  return true;
}

std::string TiffLibraryVersion() {
  // The first line of libtiff's own banner: "LIBTIFF, Version 4.5.0".
  const std::string banner = TIFFGetVersion();
  const size_t version = banner.find("Version ");
  const size_t end = banner.find('\n');
  if (version == std::string::npos) return "libtiff";
  return "libtiff " + banner.substr(version + 8, end == std::string::npos ? std::string::npos : end - version - 8);
}

}  // namespace tonecut::formats::detail

namespace tonecut::formats::detail {
namespace {

// Fills in the page count of every page's PageNumber entry (two SHORTs held
// in the entry itself) by walking the chain of image directories.
bool WritePageCount(int fd, uint64_t fileSize, size_t pages, std::string* error) {
  const auto readAt = [&](uint64_t offset, uint8_t* out, size_t size) {
    return offset <= fileSize && size <= fileSize - offset && pread(fd, out, size, off_t(offset)) == ssize_t(size);
  };
  uint8_t header[8];
  if (!readAt(0, header, 8) || (header[0] != 'I' && header[0] != 'M')) {
    *error = "TIFF: the written file cannot be read back";
    return false;
  }
  const bool little = header[0] == 'I';
  const auto get = [little](const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint32_t(p[little ? i : bytes - 1 - i]) << (8 * i);
    return value;
  };
  const uint16_t count = uint16_t(std::min<size_t>(pages, 65535));
  const uint8_t countBytes[2] = {uint8_t(little ? count & 0xFF : count >> 8),
                                 uint8_t(little ? count >> 8 : count & 0xFF)};
  uint64_t directory = get(header + 4, 4);
  for (size_t page = 0; page < pages; ++page) {
    uint8_t entries[2];
    if (directory == 0 || !readAt(directory, entries, 2)) {
      *error = "TIFF: the written file cannot be read back";
      return false;
    }
    const uint32_t n = get(entries, 2);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t entry[12];
      const uint64_t at = directory + 2 + 12 * uint64_t{i};
      if (!readAt(at, entry, 12)) break;
      if (get(entry, 2) == TIFFTAG_PAGENUMBER && get(entry + 4, 4) == 2) {
        if (pwrite(fd, countBytes, 2, off_t(at + 10)) != 2) {
          *error =
              std::string("TIFF: ") + (errno == ENOSPC ? "no space left on the device" : std::strerror(errno));
          return false;
        }
      }
    }
    uint8_t next[4];
    if (!readAt(directory + 2 + 12 * uint64_t{n}, next, 4)) break;
    directory = get(next, 4);
  }
  return true;
}

// A TIFF written page by page into a file descriptor.
// A TIFF written page by page into a file descriptor. The first page is
// held (as ink rows, an eighth of a byte a pixel) until a second one comes,
// so that a single page is written exactly as EncodePages writes it, with
// no page number.
class TiffDocument : public PageDocument {
 public:
  bool Open(int fd, std::string* error) {
    file_.fd = fd;
    tiff_ = OpenMemory(&file_, "w");
    if (!tiff_) *error = "TIFF: " + Reason(file_, "the file cannot be created");
    return bool(tiff_);
  }

  bool Append(const std::vector<uint8_t>& dib, std::string* error) override {
    InkPage page;
    std::string reason;
    if (!tiff_ || !ReadInkPage(dib, &page, &reason)) {
      *error = "page " + std::to_string(pages_ + 1) + ": " + (tiff_ ? reason : "the document is closed");
      return false;
    }
    if (pages_ == 0) {
      first_ = std::move(page);
      pages_ = 1;
      return true;
    }
    // The count is not known yet: Finish writes it into every page.
    if (pages_ == 1) {
      if (!Write(first_, true, 0, error)) return false;
      first_ = InkPage{};
    }
    if (!Write(page, true, pages_, error)) return false;
    ++pages_;
    return true;
  }

  bool Finish(std::string* error) override {
    if (!tiff_ || pages_ == 0) {
      *error = "TIFF: a TIFF file holds at least one page";
      return false;
    }
    if (pages_ == 1 && !Write(first_, false, 0, error)) return false;
    file_.firstError.clear();
    TIFFClose(tiff_.release());
    if (!file_.firstError.empty()) {
      *error = "TIFF: " + file_.firstError;
      return false;
    }
    return pages_ == 1 || WritePageCount(file_.fd, file_.fdSize, pages_, error);
  }

 private:
  bool Write(const InkPage& page, bool numbered, size_t index, std::string* error) {
    file_.firstError.clear();
    return WritePage(tiff_.get(), file_, page, numbered, index, 0, error);
  }

  MemoryFile file_;
  TiffHandle tiff_;
  InkPage first_;
  size_t pages_ = 0;
};

}  // namespace

std::unique_ptr<PageDocument> OpenTiffDocument(int fd, std::string* error) {
  auto document = std::make_unique<TiffDocument>();
  if (!document->Open(fd, error)) return nullptr;
  return document;
}

}  // namespace tonecut::formats::detail
