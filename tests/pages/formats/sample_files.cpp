/*
 * Makes sample pages from formulas, writes them as TIFF, PNG, PNM or the DIB a decoder should
 * give, and reads encoded files back for comparison. A SamplePage keeps its samples unpacked, a
 * byte each; the writers pack them to the wanted depth row by row, so one page serves several
 * formats. The readers reduce a file to a BilevelImage, where a set value is ink, and
 * ImageDifference compares two of those. libtiff and outside programs work on temporary files that
 * are removed again, while libpng works in memory through callbacks. Its calls sit in small
 * functions that take a job struct, because its errors leave by longjmp.
 */
#include "pages/formats/sample_files.h"

#include <png.h>
#include <tiffio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tonecut::test {
namespace {

// The result stops at 255, also for 16 bits, so callers treat that depth apart. For 4 bits it is
// 15.
int MaxValue(int bits) { return bits >= 8 ? 255 : (1 << bits) - 1; }

// A sample of 0-255 as a `bits`-bit value; exact for values that the test
// pages quantise to the depth first.
uint32_t ToBits(uint8_t value, int bits) {
  // 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 255 becomes 65535, so the full
  // range is reached.
  if (bits == 16) return uint32_t{value} * 257;
  // At 4 bits 136 becomes 136 * 15 / 255 = 8 exactly, as do all multiples of 17; values in between
  // are rounded down. At 8 bits the value is unchanged.
  return uint32_t{value} * uint32_t(MaxValue(bits)) / 255;
}

// x counts samples, not pixels, so callers with several channels multiply first. Depths under 8
// are ORed into place: the row must start as zeros, and value must fit in its bits or it would
// spill into its neighbours.
void PackSample(std::vector<uint8_t>* row, uint32_t x, uint32_t value, int bits) {
  if (bits == 16) {
    (*row)[2 * x] = uint8_t(value >> 8);
    (*row)[2 * x + 1] = uint8_t(value);
  } else if (bits == 8) {
    (*row)[x] = uint8_t(value);
  } else {
    // The first sample takes the highest bits. With 2 bits and x = 5, bit is 10: byte 1, shifted
    // left by 8 - 2 - 2 = 4, so a value of 2 adds 0x20.
    const uint32_t bit = x * uint32_t(bits);
    (*row)[bit / 8] |= uint8_t(value << (8 - bits - bit % 8));
  }
}

// Samples of one row, as a TIFF of these options stores them (16-bit
// samples in the machine's order, which libtiff expects).
std::vector<uint8_t> TiffRow(const SamplePage& page, const TiffOptions& options, uint32_t y, int plane) {
  // WriteTiff picks the depth by the same rule for its tags. The two must agree, or the rows would
  // not match what the file declares.
  const int bits = page.kind == SamplePage::kBilevel ? 1 : page.kind == SamplePage::kRgb ? 8 : options.bits;
  // With separate planes a row holds one channel, so a pixel takes one sample even in colour.
  const uint32_t perPixel = page.kind == SamplePage::kRgb && !options.separatePlanes ? (options.alpha ? 4 : 3) : 1;
  // Rows end on a whole byte: 45 pixels of 1 bit take (45 + 7) / 8 = 6. The vector starts as
  // zeros, which PackSample needs.
  std::vector<uint8_t> row((size_t{page.width} * perPixel * uint32_t(bits) + 7) / 8);
  for (uint32_t x = 0; x < page.width; ++x) {
    const uint8_t* p = page.At(x, y);
    switch (page.kind) {
      case SamplePage::kGrey: {
        uint32_t v = ToBits(p[0], bits);
        // Where the lowest value is white the scale is turned round: at 4 bits 3 becomes 12.
        if (options.minIsWhite) v = (bits == 16 ? 65535u : uint32_t(MaxValue(bits))) - v;
        if (bits == 16) {
          const uint16_t native = uint16_t(v);
          // PackSample would put the high byte first, which is the wrong order on a little-endian
          // machine.
          std::memcpy(row.data() + 2 * x, &native, 2);
        } else {
          PackSample(&row, x, v, bits);
        }
        break;
      }
      // A bilevel sample is 0 for ink, so under minIsWhite ink is stored as 1.
      case SamplePage::kBilevel: PackSample(&row, x, options.minIsWhite ? 1u - p[0] : p[0], 1); break;
      case SamplePage::kPalette: PackSample(&row, x, p[0], bits); break;
      case SamplePage::kRgb:
        if (options.separatePlanes) {
          // Planes 0 to 2 are the colours; plane 3 is alpha, with the same value throughout.
          row[x] = plane < 3 ? p[plane] : options.alphaValue;
        } else {
          for (uint32_t c = 0; c < 3; ++c) row[perPixel * x + c] = p[c];
          if (options.alpha) row[perPixel * x + 3] = options.alphaValue;
        }
        break;
    }
  }
  return row;
}

// Together with the process id this keeps names apart, both within one run and between test
// processes running side by side.
std::atomic<int> tempCounter{0};

// libpng's errors end the call they happen in; these helpers hold nothing
// but plain data across its longjmp.
[[noreturn]] void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngQuiet(png_structp, png_const_charp) {}

// The io pointer is the vector that RunPngWrite gave to png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, size_t count) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}
// Given a null flush function, libpng would use its own, which treats the io pointer as a FILE.
void FlushNothing(png_structp) {}

// What RunPngWrite needs, as plain data and borrowed pointers. WritePng owns the rows, the output
// and the libpng structs, and keeps them alive over the call, so a longjmp skips no destructor.
struct PngWriteJob {
  png_structp png;
  png_infop info;
  const SamplePage* page;
  const PngOptions* options;
  png_bytepp rows;
  std::vector<uint8_t>* out;
  png_color palette[256];
  int paletteCount;
};

bool RunPngWrite(PngWriteJob* job) {
  // A libpng error in any call below comes back to this point and returns false. Nothing is freed
  // here; the caller destroys the structs in both cases.
  if (setjmp(png_jmpbuf(job->png))) return false;
  const SamplePage& page = *job->page;
  const PngOptions& options = *job->options;
  int colourType = PNG_COLOR_TYPE_GRAY;
  if (page.kind == SamplePage::kRgb) colourType = options.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
  if (page.kind == SamplePage::kGrey && options.alpha) colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
  if (page.kind == SamplePage::kPalette) colourType = PNG_COLOR_TYPE_PALETTE;
  const int bits = page.kind == SamplePage::kBilevel ? 1 : options.bits;
  png_set_write_fn(job->png, job->out, AppendBytes, FlushNothing);
  png_set_IHDR(job->png, job->info, page.width, page.height, bits, colourType,
               options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (page.kind == SamplePage::kPalette) {
    png_set_PLTE(job->png, job->info, job->palette, job->paletteCount);
    // The list may be shorter than the palette: PNG takes the entries beyond it as opaque.
    if (!options.paletteAlpha.empty()) {
      png_set_tRNS(job->png, job->info, options.paletteAlpha.data(), int(options.paletteAlpha.size()), nullptr);
    }
  }
  // Without the metre unit the two numbers give a pixel's shape and no resolution.
  if (options.physical) {
    png_set_pHYs(job->png, job->info, options.xPerUnit, options.yPerUnit,
                 options.perMetre ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
  }
  // Everything set so far is written out here, so the palette, transparency and resolution must be
  // set before it.
  png_write_info(job->png, job->info);
  // This call makes all the passes of an interlaced image itself, for which it needs the rows of
  // the whole picture at once.
  png_write_image(job->png, job->rows);
  png_write_end(job->png, nullptr);
  return true;
}

// Holds the state of one read. The position is the cursor into the file, moved on by ReadFromJob,
// so the job has to outlive both read steps.
struct PngReadJob {
  png_structp png;
  png_infop info;
  const std::vector<uint8_t>* file;
  size_t position;
  PngFacts* facts;
  std::vector<uint8_t>* pixels;
};

void ReadFromJob(png_structp png, png_bytep out, size_t count) {
  auto* job = static_cast<PngReadJob*>(png_get_io_ptr(png));
  // The position never passes the size, so the subtraction cannot wrap. png_error does not return:
  // it jumps out through PngFail.
  if (count > job->file->size() - job->position) png_error(png, "truncated");
  std::memcpy(out, job->file->data() + job->position, count);
  job->position += count;
}

// The first of two steps. It stops after the header because the caller must know the row size
// before it can make the buffers for RunPngReadRows.
bool RunPngReadHeader(PngReadJob* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_set_read_fn(job->png, job, ReadFromJob);
  png_read_info(job->png, job->info);
  PngFacts& facts = *job->facts;
  png_uint_32 width = 0, height = 0;
  // The depth and colour type are noted before the conversions below, so they describe the file
  // and not the converted rows.
  png_get_IHDR(job->png, job->info, &width, &height, &facts.bitDepth, &facts.colourType, nullptr, nullptr,
               nullptr);
  facts.image.width = width;
  facts.image.height = height;
  facts.hasPhysical = png_get_pHYs(job->png, job->info, &facts.xPerUnit, &facts.yPerUnit, &facts.unit) != 0;
  // Together these turn any PNG into one grey byte per pixel: palettes and low depths are
  // expanded, 16 bits cut to 8, alpha dropped and colour made grey. ReadPngFacts relies on that
  // when it indexes the pixels.
  png_set_expand(job->png);
  png_set_strip_16(job->png);
  png_set_strip_alpha(job->png);
  png_set_rgb_to_gray_fixed(job->png, 1, -1, -1);
  // Applies the conversions to the info struct; without it png_get_rowbytes would give the row
  // size of the file.
  png_read_update_info(job->png, job->info);
  return true;
}

// Sets its own jump point, because the one in RunPngReadHeader ended when that function returned.
bool RunPngReadRows(PngReadJob* job, png_bytepp rows) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_read_image(job->png, rows);
  return true;
}

}  // namespace

// Values wrap at 256: pixel (10, 10) is 70 + 310 = 380, so 124. They are not quantised, so ToBits
// rounds them down when the page is written at a low depth.
SamplePage GreyRamp(uint32_t width, uint32_t height) {
  SamplePage page{SamplePage::kGrey, width, height, {}, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) page.samples.push_back(uint8_t((x * 7 + y * 31) % 256));
  }
  return page;
}

// Each channel has its own formula, wrapped at 256, so a swap of channels changes the picture.
// Pixel (20, 10) is 270 - 256 = 14, then 170, then 200.
SamplePage ColourField(uint32_t width, uint32_t height) {
  SamplePage page{SamplePage::kRgb, width, height, {}, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      page.samples.push_back(uint8_t(x * 13 + y));
      page.samples.push_back(uint8_t(y * 11 + x * 3));
      page.samples.push_back(uint8_t(x * y));
    }
  }
  return page;
}

// The number of entries must be 1 to 256: it divides in the index formula, and an index has to fit
// in a byte.
SamplePage PalettePage(uint32_t width, uint32_t height, int entries) {
  SamplePage page{SamplePage::kPalette, width, height, {}, {}};
  for (int i = 0; i < entries; ++i) {
    page.palette.push_back({uint8_t(i * 37 + 5), uint8_t(255 - i * 11), uint8_t(i * 101)});
  }
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) page.samples.push_back(uint8_t((x + 2 * y) % uint32_t(entries)));
  }
  return page;
}

SamplePage BilevelPage(uint32_t width, uint32_t height) {
  SamplePage page{SamplePage::kBilevel, width, height, {}, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The last column is ink in every row, so a pixel lost or shifted at the end of a partly
      // filled byte shows up.
      const bool ink = (x * x + 3 * y) % 5 == 0 || x == y || x + 1 == width;
      page.samples.push_back(ink ? 0 : 1);
    }
  }
  return page;
}

// Gives the DIB that a decoder is expected to produce for the page, to be compared byte by byte.
// The resolution is passed in because a SamplePage has none.
std::vector<uint8_t> ReferenceDib(const SamplePage& page, int32_t xPelsPerMeter, int32_t yPelsPerMeter) {
  DibRecipe recipe;
  recipe.width = int32_t(page.width);
  recipe.height = int32_t(page.height);
  recipe.xPelsPerMeter = xPelsPerMeter;
  recipe.yPelsPerMeter = yPelsPerMeter;
  switch (page.kind) {
    case SamplePage::kGrey:
      recipe.bitCount = 8;
      recipe.palette = GreyPalette(256);
      break;
    case SamplePage::kRgb: recipe.bitCount = 24; break;
    case SamplePage::kPalette:
      // Up to two colours make a 1-bit DIB, more an 8-bit one. The palette is then filled up with
      // black to the 2 or 256 entries of that depth.
      recipe.bitCount = page.palette.size() <= 2 ? 1 : 8;
      recipe.palette = page.palette;
      recipe.palette.resize(recipe.bitCount == 1 ? 2 : 256, Rgb{0, 0, 0});
      break;
    case SamplePage::kBilevel:
      recipe.bitCount = 1;
      recipe.palette = {{0, 0, 0}, {255, 255, 255}};
      break;
  }
  // DIB rows are padded to 4 bytes: 203 pixels of 1 bit give (203 + 31) / 32 = 7 words, or 28
  // bytes. The 64-bit product keeps a wide row from overflowing.
  const int32_t stride = int32_t((int64_t{recipe.bitCount} * recipe.width + 31) / 32 * 4);
  recipe.sizeImage = stride * recipe.height;
  recipe.pixel = [&page](int32_t x, int32_t y) -> uint32_t {
    const uint8_t* p = page.At(uint32_t(x), page.height - 1 - uint32_t(y));  // the DIB is bottom-up
    // Colours are handed over as one number with red on top, 0xRRGGBB; the other kinds give their
    // index or grey value.
    if (page.kind == SamplePage::kRgb) return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    return p[0];
  };
  return BuildDib(recipe);
}

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "tonecut_formats_" + std::to_string(getpid()) + "_" +
         std::to_string(tempCounter++) + "_" + name;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is closed as the function returns, so the bytes are out before another program or
// library opens the file.
static void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes each entry as a page of its own, in order, and returns the file's bytes, or none if the
// file cannot be created. All the tags of a page come before its pixels, since libtiff works out
// tile and row sizes from them.
std::vector<uint8_t> WriteTiff(const std::vector<TiffPage>& pages) {
  const std::string path = TempPath("input.tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) return {};
  for (const TiffPage& entry : pages) {
    const SamplePage& page = entry.page;
    const TiffOptions& options = entry.options;
    const bool rgb = page.kind == SamplePage::kRgb;
    const int bits = page.kind == SamplePage::kBilevel ? 1 : rgb ? 8 : options.bits;
    const uint16_t samples = uint16_t(rgb ? (options.alpha ? 4 : 3) : 1);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, options.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, options.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (rgb) {
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      if (options.alpha) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
      }
    } else if (page.kind == SamplePage::kPalette) {
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
      // libtiff takes 2^bits values from each of the three arrays, whatever the palette's length,
      // so they are made that long. Entries the palette lacks stay black.
      std::vector<uint16_t> red(size_t{1} << bits), green(red.size()), blue(red.size());
      for (size_t i = 0; i < page.palette.size() && i < red.size(); ++i) {
        // TIFF colour maps are 16 bits deep; times 257 takes 255 to 65535.
        red[i] = uint16_t(page.palette[i].red * 257);
        green[i] = uint16_t(page.palette[i].green * 257);
        blue[i] = uint16_t(page.palette[i].blue * 257);
      }
      TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    } else {
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                   options.minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    }
    if (options.resolution) {
      TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, options.resolutionUnit);
      TIFFSetField(tiff, TIFFTAG_XRESOLUTION, double(options.xResolution));
      TIFFSetField(tiff, TIFFTAG_YRESOLUTION, double(options.yResolution));
    }
    if (options.thumbnail) TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    const int planes = options.separatePlanes ? samples : 1;
    if (options.tiled) {
      // TIFF asks for tile sides that are multiples of 16. This also makes each tile start on a
      // whole byte, even at 1 bit per pixel.
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
      std::vector<uint8_t> tile(size_t(TIFFTileSize(tiff)));
      const size_t tileRow = size_t(TIFFTileRowSize(tiff));
      for (int plane = 0; plane < planes; ++plane) {
        for (uint32_t y0 = 0; y0 < page.height; y0 += 16) {
          for (uint32_t x0 = 0; x0 < page.width; x0 += 16) {
            // Tiles at the right and bottom edges are filled in part, and the buffer is reused:
            // without this they would carry pixels of the tile before.
            std::fill(tile.begin(), tile.end(), 0);
            for (uint32_t r = 0; r < 16 && y0 + r < page.height; ++r) {
              const std::vector<uint8_t> row = TiffRow(page, options, y0 + r, plane);
              // The bytes to the left of the tile. For x0 = 16 that is 48 in 8-bit RGB and 2 at 1
              // bit; with separate planes the samples cancel out, as a row then holds one channel.
              const size_t offset =
                  size_t{x0} * samples * uint32_t(bits) / (options.separatePlanes ? samples : 1) / 8;
              // The last tile of a row may be short: 45 grey bytes with an offset of 32 leave 13,
              // not 16.
              const size_t count = std::min(tileRow, row.size() - offset);
              std::memcpy(tile.data() + r * tileRow, row.data() + offset, count);
            }
            TIFFWriteTile(tiff, tile.data(), x0, y0, 0, uint16_t(plane));
          }
        }
      }
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, options.rowsPerStrip);
      // A plane is finished before the next begins, because compressed rows have to be written in
      // sequence within their strips.
      for (int plane = 0; plane < planes; ++plane) {
        for (uint32_t y = 0; y < page.height; ++y) {
          std::vector<uint8_t> row = TiffRow(page, options, y, plane);
          TIFFWriteScanline(tiff, row.data(), y, uint16_t(plane));
        }
      }
    }
    // Ends the page and starts an empty directory, which is why every tag is set anew for each
    // entry.
    TIFFWriteDirectory(tiff);
  }
  // Closing flushes the file, so it has to come before the bytes are read back.
  TIFFClose(tiff);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::remove(path.c_str());
  return bytes;
}

// Packs the whole picture first and then hands it to libpng. An image that libpng refuses gives an
// empty vector.
std::vector<uint8_t> WritePng(const SamplePage& page, const PngOptions& options) {
  const int bits = page.kind == SamplePage::kBilevel ? 1 : options.bits;
  // A palette page has one channel even when it is transparent: its alpha goes in a table beside
  // the palette.
  const uint32_t channels = page.kind == SamplePage::kRgb
                                ? (options.alpha ? 4 : 3)
                                : (page.kind == SamplePage::kGrey && options.alpha ? 2 : 1);
  const size_t rowBytes = (size_t{page.width} * channels * uint32_t(bits) + 7) / 8;
  std::vector<uint8_t> pixels(rowBytes * page.height);
  std::vector<png_bytep> rows(page.height);
  for (uint32_t y = 0; y < page.height; ++y) {
    // A new row of zeros each time, since PackSample ORs low depths into it.
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t x = 0; x < page.width; ++x) {
      const uint8_t* p = page.At(x, y);
      if (page.kind == SamplePage::kPalette || page.kind == SamplePage::kBilevel) {
        PackSample(&row, x, p[0], bits);
        continue;
      }
      const uint32_t colours = page.kind == SamplePage::kRgb ? 3 : 1;
      for (uint32_t c = 0; c < channels; ++c) {
        const uint8_t value = c < colours ? p[c] : options.alphaValue;
        PackSample(&row, x * channels + c, ToBits(value, bits), bits);  // 16-bit big-endian, as PNG stores
      }
    }
    std::memcpy(pixels.data() + rowBytes * y, row.data(), rowBytes);
    // The pointers stay good because pixels got its full size at the start and does not grow.
    rows[y] = pixels.data() + rowBytes * y;
  }

  std::vector<uint8_t> out;
  PngWriteJob job{};
  job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  job.info = png_create_info_struct(job.png);
  job.page = &page;
  job.options = &options;
  job.rows = rows.data();
  job.out = &out;
  job.paletteCount = int(page.palette.size());
  for (size_t i = 0; i < page.palette.size(); ++i) {
    job.palette[i] = {page.palette[i].red, page.palette[i].green, page.palette[i].blue};
  }
  const bool ok = RunPngWrite(&job);
  png_destroy_write_struct(&job.png, &job.info);
  // After an error out may hold the beginning of a file, which is dropped.
  return ok ? out : std::vector<uint8_t>{};
}

std::vector<uint8_t> WritePnm(const SamplePage& page, bool plain, uint32_t maxValue) {
  const bool bits = page.kind == SamplePage::kBilevel;
  const bool rgb = page.kind == SamplePage::kRgb;
  // The digit is 1, 2 or 3 for bilevel, grey or colour as text, and 3 more for the binary form:
  // binary grey is P5.
  const char kind = char('0' + (bits ? 1 : rgb ? 3 : 2) + (plain ? 0 : 3));
  std::string text = std::string("P") + kind + "\n# written by the tests\n" + std::to_string(page.width) + " " +
                     std::to_string(page.height) + "\n";
  // PBM headers have no line for the highest value.
  if (!bits) text += std::to_string(maxValue) + "\n";
  std::vector<uint8_t> out(text.begin(), text.end());
  const uint32_t channels = rgb ? 3 : 1;
  for (uint32_t y = 0; y < page.height; ++y) {
    std::vector<uint8_t> packed((page.width + 7) / 8);
    for (uint32_t x = 0; x < page.width; ++x) {
      const uint8_t* p = page.At(x, y);
      for (uint32_t c = 0; c < channels; ++c) {
        // Adding 127 rounds to the nearest step: 128 with a highest value of 15 gives (1920 + 127)
        // / 255 = 8.
        const uint32_t value = bits ? 1u - p[0] : (uint32_t{p[c]} * maxValue + 127) / 255;  // PBM: 1 is black
        if (plain) {
          // Some values are parted by a line break instead of a space, so a reader must accept
          // line ends in the middle of a row: in grey after x = 8, 17 and so on.
          const std::string word = std::to_string(value) + ((x + c) % 9 == 8 ? "\n" : " ");
          out.insert(out.end(), word.begin(), word.end());
        } else if (bits) {
          if (value) packed[x / 8] |= uint8_t(0x80 >> (x % 8));
        } else if (maxValue > 255) {
          out.push_back(uint8_t(value >> 8));
          out.push_back(uint8_t(value));
        } else {
          out.push_back(uint8_t(value));
        }
      }
    }
    // Binary bilevel rows go out whole, with zero bits after the last pixel.
    if (bits && !plain) out.insert(out.end(), packed.begin(), packed.end());
    if (plain) out.push_back('\n');
  }
  return out;
}

// Reads every page of the file. Pages read before a failure stay in the list, so its contents
// count just when the result is true.
bool ReadTiffFacts(const std::vector<uint8_t>& file, std::vector<TiffFacts>* pages, std::string* error) {
  const std::string path = TempPath("output.tif");
  WriteFileBytes(path, file);
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  // On POSIX systems an open file can still be read after its name is removed, so no return below
  // has to clean up.
  std::remove(path.c_str());
  if (tiff == nullptr) {
    *error = "libtiff cannot open the file";
    return false;
  }
  pages->clear();
  // TIFFOpen has already loaded the first directory, so the loop moves on at its end.
  do {
    TiffFacts facts;
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // The Defaulted calls fill in the standard's value when a tag is absent. The plain ones leave
    // the field as TiffFacts set it up.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &facts.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &facts.samplesPerPixel);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &facts.compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &facts.photometric);
    facts.hasResolution = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &facts.xResolution) != 0;
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &facts.yResolution);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &facts.resolutionUnit);
    TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &facts.pageNumber, &facts.pageCount);
    facts.image.width = width;
    facts.image.height = height;
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tiff)));
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) {
        *error = "libtiff cannot read row " + std::to_string(y);
        TIFFClose(tiff);
        return false;
      }
      for (uint32_t x = 0; x < width; ++x) {
        // Takes one bit per pixel, highest first, whatever depth was noted above, so the ink has
        // meaning for bilevel files.
        const bool set = (row[x / 8] >> (7 - x % 8)) & 1;
        // The photometric tag decides which bit value is black; ink is true for black either way.
        facts.image.ink.push_back(facts.photometric == PHOTOMETRIC_MINISWHITE ? set : !set);
      }
    }
    pages->push_back(std::move(facts));
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return true;
}

// Ink is added to what the image already holds, so pass facts that have not been filled before.
bool ReadPngFacts(const std::vector<uint8_t>& file, PngFacts* facts, std::string* error) {
  PngReadJob job{};
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  job.info = png_create_info_struct(job.png);
  job.file = &file;
  job.facts = facts;
  bool ok = RunPngReadHeader(&job);
  if (ok) {
    const size_t rowBytes = png_get_rowbytes(job.png, job.info);
    std::vector<uint8_t> pixels(rowBytes * facts->image.height);
    std::vector<png_bytep> rows(facts->image.height);
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + rowBytes * y;
    ok = RunPngReadRows(&job, rows.data());
    for (size_t i = 0; ok && i < size_t{facts->image.width} * facts->image.height; ++i) {
      // The conversions left one byte per pixel, and anything darker than 128 counts as ink.
      facts->image.ink.push_back(pixels[(i / facts->image.width) * rowBytes + i % facts->image.width] < 128);
    }
  }
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  if (!ok) *error = "libpng cannot read the file";
  return ok;
}

// With used null the file must hold exactly one image, to the byte. Otherwise more data may
// follow, and used tells where the next image starts.
bool ReadPbm(const std::vector<uint8_t>& file, BilevelImage* image, size_t* used) {
  unsigned width = 0, height = 0;
  int consumed = 0;
  // sscanf needs text that ends in a null, which the file's bytes do not promise, so the start is
  // copied to a string. The %n is not counted in the result, hence 2.
  const std::string head(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
  if (std::sscanf(head.c_str(), "P4 %u %u%n", &width, &height, &consumed) != 2) return false;
  const size_t start = size_t(consumed) + 1;  // one white-space byte
  // For "P4 203 97" and a line end, consumed is 9 and the pixels start at 10; rows of 26 bytes
  // make 10 + 26 * 97 = 2532 in all.
  const size_t rowBytes = (width + 7) / 8;
  if (used != nullptr ? file.size() < start + rowBytes * height : file.size() != start + rowBytes * height) {
    return false;
  }
  if (used != nullptr) *used = start + rowBytes * height;
  image->width = width;
  image->height = height;
  image->ink.clear();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      image->ink.push_back((file[start + y * rowBytes + x / 8] >> (7 - x % 8)) & 1);
    }
  }
  return true;
}

// Returns what the program printed, errors included, so a failed check can show the reason. The
// exit status is -1 if the program could not be started through a shell or was ended by a signal.
std::string RunOnFile(const std::string& program, const std::vector<uint8_t>& bytes, const std::string& suffix,
                      int* exitStatus, const std::string& option) {
  const std::string path = TempPath("check" + suffix);
  WriteFileBytes(path, bytes);
  std::string output;
  // The option is put in without quotes so that it can carry several arguments, as the pdftoppm
  // call does; the program and the path are quoted against spaces.
  FILE* pipe = popen(("'" + program + "' " + option + " '" + path + "' 2>&1").c_str(), "r");
  if (pipe != nullptr) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // Waits for the program to end, so the file is not removed while it is still being read.
    const int status = pclose(pipe);
    *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    *exitStatus = -1;
  }
  std::remove(path.c_str());
  return output;
}

// An empty result means equal images; otherwise it names the first difference, row by row from the
// top. The sizes are compared first because the loop uses the expected size to index both images.
std::string ImageDifference(const BilevelImage& expected, const BilevelImage& actual) {
  if (expected.width != actual.width || expected.height != actual.height) {
    return "size " + std::to_string(actual.width) + " x " + std::to_string(actual.height) + " instead of " +
           std::to_string(expected.width) + " x " + std::to_string(expected.height);
  }
  for (uint32_t y = 0; y < expected.height; ++y) {
    for (uint32_t x = 0; x < expected.width; ++x) {
      if (expected.At(x, y) != actual.At(x, y)) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               (actual.At(x, y) ? "ink" : "paper");
      }
    }
  }
  return "";
}

}  // namespace tonecut::test
