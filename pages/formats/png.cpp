// PNG through libpng, in memory. libpng reports errors by longjmp, so every
// call into it sits in a small function that holds nothing but plain data:
// no C++ object lives in a frame that a longjmp can leave.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "formats/codecs.h"

namespace tonecut::formats::detail {
namespace {

struct PngSession {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* input = nullptr;
  size_t inputSize = 0;
  size_t position = 0;
  std::vector<uint8_t>* output = nullptr;
  char message[256] = "";
};

[[noreturn]] void StopWithError(png_structp png, png_const_charp message) {
  auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
  if (session->message[0] == '\0') std::snprintf(session->message, sizeof session->message, "%s", message);
  png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, size_t count) {
  auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
  if (count > session->inputSize - session->position) png_error(png, "the file is truncated");
  std::memcpy(out, session->input + session->position, count);
  session->position += count;
}

void WriteBytes(png_structp png, png_bytep data, size_t count) {
  auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
  // No exception may cross libpng's frames: a failed allocation becomes
  // libpng's own error, raised outside the handler.
  bool grown = true;
  try {
    session->output->insert(session->output->end(), data, data + count);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) png_error(png, "not enough memory for the PNG file");
}

void FlushNothing(png_structp) {}

// What the header says, and what the rows look like after the transforms.
struct PngLayout {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colourType = 0;
  bool transparency = false;  // a tRNS chunk
  int paletteCount = 0;
  png_color palette[256] = {};
  png_byte paletteAlpha[256] = {};
  png_uint_32 xPerMetre = 0;
  png_uint_32 yPerMetre = 0;
  // After the transforms: 1 or 8 bits a sample, 1 to 4 samples.
  bool keepBits = false;  // 1-bit grey or palette rows as stored
  int channels = 0;       // grey, grey + alpha, blue-green-red, blue-green-red + alpha
  size_t rowBytes = 0;
  bool interlaced = false;
};

bool ReadHeader(PngSession* session, PngLayout* layout) {
  if (setjmp(png_jmpbuf(session->png))) return false;
  png_structp png = session->png;
  png_infop info = session->info;
  png_set_read_fn(png, session, ReadBytes);
  png_read_info(png, info);
  int interlace = 0;
  png_get_IHDR(png, info, &layout->width, &layout->height, &layout->bitDepth, &layout->colourType, &interlace,
               nullptr, nullptr);
  layout->transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

  if (layout->colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count) && palette != nullptr) {
      layout->paletteCount = std::min(count, 256);
      std::memcpy(layout->palette, palette, sizeof(png_color) * size_t(layout->paletteCount));
    }
    std::memset(layout->paletteAlpha, 255, sizeof layout->paletteAlpha);
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (layout->transparency && png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) && alpha != nullptr) {
      std::memcpy(layout->paletteAlpha, alpha, size_t(std::min(alphaCount, 256)));
    }
  }
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
    layout->xPerMetre = x;
    layout->yPerMetre = y;
  }

  const bool palette = layout->colourType == PNG_COLOR_TYPE_PALETTE;
  const bool grey = (layout->colourType & PNG_COLOR_MASK_COLOR) == 0;
  layout->keepBits = layout->bitDepth == 1 && (palette || (grey && !layout->transparency));
  if (!layout->keepBits) {
    if (palette) {
      png_set_packing(png);  // one index a byte; the palette stays a palette
    } else {
      png_set_expand_gray_1_2_4_to_8(png);
      png_set_strip_16(png);  // the high byte, as for TIFF
      if (layout->transparency) png_set_tRNS_to_alpha(png);
      png_set_bgr(png);
    }
  }
  layout->interlaced = interlace != PNG_INTERLACE_NONE;
  if (layout->interlaced) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout->channels = png_get_channels(png, info);
  layout->rowBytes = png_get_rowbytes(png, info);
  return true;
}

// Reads every row into `rowAt(y)`, over each pass of an interlaced image
// as libpng's whole-image reader does, and hands each to `done(y, row)` once
// its last pass is in. No table of rows is kept: nothing but the page is
// sized by the height the file announces.
template <typename RowAt, typename Done>
bool ReadRows(PngSession* session, png_uint_32 height, RowAt rowAt, Done done) {
  if (setjmp(png_jmpbuf(session->png))) return false;
  const int passes = png_set_interlace_handling(session->png);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      const png_bytep row = rowAt(y);
      png_read_row(session->png, row, nullptr);
      if (pass == passes - 1) done(y, row);
    }
  }
  return true;
}

bool WriteImage(PngSession* session, png_uint_32 width, png_uint_32 height, png_uint_32 xPerMetre,
                png_uint_32 yPerMetre, png_bytepp rows) {
  if (setjmp(png_jmpbuf(session->png))) return false;
  png_set_write_fn(session->png, session, WriteBytes, FlushNothing);
  png_set_IHDR(session->png, session->info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (xPerMetre != 0 || yPerMetre != 0) {
    png_set_pHYs(session->png, session->info, xPerMetre, yPerMetre, PNG_RESOLUTION_METER);
  }
  // zlib's fastest level: on a 300 dpi A4 page it compresses in a quarter
  // of the default level's time to a file half as large again (70 KB
  // against 47 KB), still a third of what OpenCV's bilevel PNG writer makes
  // of the same page in more time.
  png_set_compression_level(session->png, 1);
  png_write_info(session->png, session->info);
  png_write_image(session->png, rows);
  png_write_end(session->png, nullptr);
  return true;
}

int32_t ClampPerMetre(png_uint_32 value) { return int32_t(std::min<png_uint_32>(value, png_uint_32{0x7FFFFFFF})); }

// The bytes of every IDAT chunk in the file, as far as the file goes.
uint64_t ImageDataBytes(const uint8_t* bytes, size_t size) {
  const auto big32 = [bytes](size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
  };
  uint64_t total = 0;
  for (size_t at = 8; size >= 8 && at <= size - 8;) {
    const uint64_t length = big32(at);
    const uint64_t held = std::min<uint64_t>(length, size - at - 8);
    if (std::memcmp(bytes + at + 4, "IDAT", 4) == 0) total += held;
    if (std::memcmp(bytes + at + 4, "IEND", 4) == 0 || held < length) break;
    at += size_t(length) + 12;  // length, type, data, CRC
  }
  return total;
}

// Deflate makes at most 1032 bytes of each byte it is given, and an
// interlaced image holds every pixel once: what the file's image data
// cannot hold is refused before a buffer is taken for the whole image.
bool ImageDataMayHold(const PngSession& session, const PngLayout& layout, std::string* error) {
  const int samples = layout.colourType == PNG_COLOR_TYPE_RGB          ? 3
                      : layout.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                      : layout.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                       : 1;
  const uint64_t needed = uint64_t{layout.width} * layout.height * uint64_t(samples * layout.bitDepth) / 8;
  const uint64_t stored = ImageDataBytes(session.input, session.inputSize);
  if (needed <= stored * 1032 + 1032) return true;
  *error = "PNG: the pixel data is truncated: " + std::to_string(layout.width) + " x " +
           std::to_string(layout.height) + " pixels cannot come of " + std::to_string(stored) +
           " bytes of image data";
  return false;
}

bool BuildPage(PngSession* session, const PngLayout& layout, DibBytes* dib, std::string* error) {
  const bool palette = layout.colourType == PNG_COLOR_TYPE_PALETTE;
  std::vector<Colour> table;
  uint16_t bitCount = 24;
  if (palette) {
    // Transparent entries are composited on white in the table itself.
    table.resize(layout.keepBits ? 2 : 256);  // entries past the palette stay black
    for (int i = 0; i < layout.paletteCount && size_t(i) < table.size(); ++i) {
      const png_byte alpha = layout.paletteAlpha[i];
      table[size_t(i)] = {CompositeOnWhite(layout.palette[i].red, alpha),
                          CompositeOnWhite(layout.palette[i].green, alpha),
                          CompositeOnWhite(layout.palette[i].blue, alpha)};
    }
    bitCount = layout.keepBits ? 1 : 8;
  } else if (layout.channels <= 2) {
    table = layout.keepBits ? BlackWhiteTable() : GreyTable();
    bitCount = layout.keepBits ? 1 : 8;
  }
  DibPage page;
  if (!page.Create(layout.width, layout.height, bitCount, table, ClampPerMetre(layout.xPerMetre),
                   ClampPerMetre(layout.yPerMetre), error)) {
    return false;
  }

  // Rows without alpha land in the DIB's own rows; rows with alpha go through
  // a buffer and are composited on white.
  const bool alpha = !palette && (layout.channels == 2 || layout.channels == 4);
  const size_t pixelBytes = alpha ? size_t(layout.channels) : 0;
  if (!alpha && layout.rowBytes > page.Stride()) {
    *error = "PNG: the rows are longer than the page";
    return false;
  }
  // Rows with alpha are composited as each is complete: one row buffer, or
  // for an interlaced image, whose passes revisit every row, one for the
  // whole image, taken as rows decode.
  if (alpha && layout.interlaced && !ImageDataMayHold(*session, layout, error)) return false;
  DibBytes buffer(alpha ? layout.rowBytes * (layout.interlaced ? layout.height : 1) : 0);
  const uint8_t lastMask = layout.width % 8 == 0 ? 0xFF : uint8_t(0xFF << (8 - layout.width % 8));
  const size_t colours = pixelBytes == 0 ? 0 : pixelBytes - 1;
  const auto rowAt = [&](png_uint_32 y) -> png_bytep {
    if (!alpha) return page.TopDownRow(int32_t(y));
    return buffer.data() + (layout.interlaced ? layout.rowBytes * y : 0);
  };
  const auto done = [&](png_uint_32 y, const uint8_t* row) {
    if (layout.keepBits) {
      page.TopDownRow(int32_t(y))[(layout.width - 1) / 8] &= lastMask;
    } else if (alpha) {
      const uint8_t* in = row;
      uint8_t* out = page.TopDownRow(int32_t(y));
      for (png_uint_32 x = 0; x < layout.width; ++x, in += pixelBytes) {
        for (size_t c = 0; c < colours; ++c) *out++ = CompositeOnWhite(in[c], in[colours]);
      }
    }
  };
  if (!ReadRows(session, layout.height, rowAt, done)) {
    *error = std::string("PNG: ") + session->message;
    return false;
  }
  *dib = page.Take();
  return true;
}

}  // namespace

bool DecodePng(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
               std::string* error) {
  PngSession session;
  session.input = bytes;
  session.inputSize = size;
  // Destroys libpng's structures on every way out, a failed allocation of
  // ours included.
  struct Release {
    PngSession* session;
    ~Release() { png_destroy_read_struct(&session->png, &session->info, nullptr); }
  } release{&session};
  session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, StopWithError, IgnoreWarning);
  if (session.png != nullptr) session.info = png_create_info_struct(session.png);
  if (session.info == nullptr) {
    *error = "PNG: out of memory";
    return false;
  }
  // Any side that PNG allows (libpng's default stops at a million pixels):
  // the page-size limit is checked on the header below, in the words every
  // reader uses, before the rows take any memory.
  png_set_user_limits(session.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  auto layout = std::make_unique<PngLayout>();
  if (!ReadHeader(&session, layout.get())) {
    *error = std::string("PNG: ") + session.message;
    return false;
  }
  std::string reason;
  if (!AdmitPage(limits, layout->width, layout->height, &reason)) {
    *error = "PNG: " + reason;
    return false;
  }
  DibBytes dib;
  if (!BuildPage(&session, *layout, &dib, &reason)) {
    *error = reason.rfind("PNG", 0) == 0 ? reason : "PNG: " + reason;
    return false;
  }
  png_destroy_read_struct(&session.png, &session.info, nullptr);
  return sink(std::move(dib), error);
}

bool EncodePng(const InkPage& page, std::vector<uint8_t>* file, std::string* error) {
  // libpng writes no side beyond its user limits, by default a million
  // pixels, which is also what PNG readers accept unless told otherwise.
  if (page.width > PNG_USER_WIDTH_MAX || page.height > PNG_USER_HEIGHT_MAX) {
    *error = "PNG: a PNG file holds at most " + std::to_string(PNG_USER_WIDTH_MAX) + " x " +
             std::to_string(PNG_USER_HEIGHT_MAX) + " pixels here; this page is " + std::to_string(page.width) +
             " x " + std::to_string(page.height);
    return false;
  }
  // In a 1-bit grey PNG 0 is black: the ink rows turned over.
  std::vector<uint8_t> pixels(page.rows.size());
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(~page.rows[i]);
  std::vector<png_bytep> rows(size_t(page.height));
  for (int32_t y = 0; y < page.height; ++y) rows[size_t(y)] = pixels.data() + size_t(y) * page.stride;

  file->clear();
  PngSession session;
  session.output = file;
  session.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, StopWithError, IgnoreWarning);
  if (session.png != nullptr) session.info = png_create_info_struct(session.png);
  if (session.info == nullptr) {
    png_destroy_write_struct(&session.png, nullptr);
    *error = "PNG: out of memory";
    return false;
  }
  const bool ok = WriteImage(&session, png_uint_32(page.width), png_uint_32(page.height),
                             png_uint_32(std::max(page.xPelsPerMeter, 0)),
                             png_uint_32(std::max(page.yPelsPerMeter, 0)), rows.data());
  if (!ok) *error = std::string("PNG: ") + session.message;
  png_destroy_write_struct(&session.png, &session.info);
  return ok;
}

std::string PngLibraryVersion() { return std::string("libpng ") + png_get_libpng_ver(nullptr); }

}  // namespace tonecut::formats::detail
