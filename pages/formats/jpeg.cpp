// JPEG through libjpeg (libjpeg-turbo), in memory: grey, YCbCr, RGB, CMYK
// and YCCK pages, sequential or progressive. libjpeg reports errors by
// longjmp, so every call into it sits in a small function that holds nothing
// but plain data: no C++ object lives in a frame that a longjmp can leave.
//
// Before libjpeg sees the file, its markers are walked here up to the frame
// header: that refuses the kinds of JPEG that are not read (12-bit samples,
// arithmetic coding, lossless and hierarchical files) with their own reason,
// gives the page size before anything is allocated, and finds the EXIF block
// for the orientation and the resolution. The walk finds markers as libjpeg
// does, and the frame that libjpeg then reads must be the one it found, so
// that the size admitted is the size decoded.
#include <stdio.h>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "formats/codecs.h"

namespace tonecut::formats::detail {
namespace {

uint32_t BigEndian16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

// What the markers before the first scan say.
struct JpegFrame {
  uint32_t marker = 0;  // 0xC0 to 0xCF
  uint32_t precision = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t components = 0;
  const uint8_t* exif = nullptr;  // the TIFF structure inside an "Exif\0\0" APP1 segment
  size_t exifSize = 0;
};

// Walks the marker segments from SOI to the frame header, finding markers as
// libjpeg does: bytes up to the next 0xFF are skipped, as are fill bytes
// 0xFF, and 0xFF 0x00 is stray data rather than a marker. A damaged segment
// that libjpeg steps over (junk between segments, a wrong length that lands
// inside data) thus finds the same frame here. Every length is checked
// against the bytes left.
bool ReadFrame(const uint8_t* bytes, size_t size, JpegFrame* frame, std::string* error) {
  if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
    *error = "not a JPEG file";
    return false;
  }
  size_t pos = 2;
  for (;;) {
    while (pos < size) {
      if (bytes[pos] != 0xFF) {
        ++pos;
        continue;
      }
      while (pos < size && bytes[pos] == 0xFF) ++pos;
      if (pos < size && bytes[pos] != 0x00) break;
      ++pos;
    }
    if (pos >= size) {
      *error = "the file ends before its frame header";
      return false;
    }
    const uint32_t marker = bytes[pos++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length follows
    if (marker == 0xD9 || marker == 0xDA) {
      *error = "no frame header before the image data";
      return false;
    }
    if (size - pos < 2) {
      *error = "the file ends inside a marker";
      return false;
    }
    const size_t length = BigEndian16(bytes + pos);
    if (length > size - pos) {
      *error = "a marker's length runs beyond the end of the file";
      return false;
    }
    // A length below 2 covers nothing but itself, as libjpeg reads it.
    const size_t covered = std::max<size_t>(length, 2);
    const uint8_t* segment = bytes + pos + 2;
    const size_t segmentSize = covered - 2;
    pos += covered;

    if (marker == 0xE1 && frame->exif == nullptr && segmentSize >= 6 && std::memcmp(segment, "Exif\0\0", 6) == 0) {
      frame->exif = segment + 6;
      frame->exifSize = segmentSize - 6;
      continue;
    }
    const bool startOfFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (!startOfFrame) continue;
    if (segmentSize < 6) {
      *error = "the frame header is damaged";
      return false;
    }
    frame->marker = marker;
    frame->precision = segment[0];
    frame->height = BigEndian16(segment + 1);
    frame->width = BigEndian16(segment + 3);
    frame->components = segment[5];
    return true;
  }
}

// The reason a frame is not read, or null when it is.
const char* RefusalOf(const JpegFrame& frame) {
  const uint32_t m = frame.marker;
  if (m == 0xC3 || m == 0xCB) return "lossless JPEG is not supported";
  if ((m >= 0xC5 && m <= 0xC7) || (m >= 0xCD && m <= 0xCF)) return "hierarchical JPEG is not supported";
  if (m >= 0xC9) return "arithmetic-coded JPEG is not supported (only Huffman coding)";
  if (frame.precision != 8) {
    return frame.precision == 12 ? "12-bit JPEG is not supported (only 8-bit samples)"
                                 : "the frame header gives a sample precision other than 8 bits";
  }
  if (frame.height == 0) return "a JPEG whose height follows the image data (DNL marker) is not supported";
  if (frame.width == 0) return "the page is empty";
  if (frame.components != 1 && frame.components != 3 && frame.components != 4) {
    return "only grey, three-colour and four-colour JPEG pages are read";
  }
  return nullptr;
}

// The EXIF facts that matter here, from the first image directory of the
// TIFF structure in the APP1 segment. Everything outside the segment is
// ignored; a damaged structure gives no facts rather than an error, since
// the page itself is intact.
struct ExifFacts {
  uint32_t orientation = 1;  // 1 to 8, as the TIFF orientation tag
  double xResolution = 0;
  double yResolution = 0;
  uint32_t resolutionUnit = 2;  // 2 inch, 3 centimetre
};

ExifFacts ReadExif(const uint8_t* data, size_t size) {
  ExifFacts facts;
  if (data == nullptr || size < 8) return facts;
  const bool little = data[0] == 'I' && data[1] == 'I';
  if (!little && !(data[0] == 'M' && data[1] == 'M')) return facts;
  const auto get16 = [&](size_t at) -> uint32_t {
    return little ? uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 : BigEndian16(data + at);
  };
  const auto get32 = [&](size_t at) -> uint32_t {
    return little ? get16(at) | get16(at + 2) << 16 : get16(at) << 16 | get16(at + 2);
  };
  if (get16(2) != 42) return facts;
  const size_t directory = get32(4);
  if (directory > size - 2) return facts;
  const size_t entries = get16(directory);
  if (entries > (size - directory - 2) / 12) return facts;
  const auto rational = [&](size_t entry) -> double {
    const size_t at = get32(entry + 8);
    if (get16(entry + 2) != 5 || at > size - 8) return 0;
    const uint32_t denominator = get32(at + 4);
    return denominator == 0 ? 0 : double(get32(at)) / denominator;
  };
  for (size_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + 12 * i;
    const uint32_t tag = get16(entry);
    const uint32_t type = get16(entry + 2);
    if (tag == 0x0112 && type == 3) {
      const uint32_t value = get16(entry + 8);
      if (value >= 1 && value <= 8) facts.orientation = value;
    } else if (tag == 0x011A) {
      facts.xResolution = rational(entry);
    } else if (tag == 0x011B) {
      facts.yResolution = rational(entry);
    } else if (tag == 0x0128 && type == 3) {
      facts.resolutionUnit = get16(entry + 8);
    }
  }
  return facts;
}

// Progressive files with more scans than this are refused: each scan goes
// over the whole page, and files as encoders write them have about ten.
constexpr int kMostScans = 100;

struct JpegSession {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void StopWithError(j_common_ptr cinfo) {
  auto* session = reinterpret_cast<JpegSession*>(cinfo->client_data);
  if (session->message[0] == '\0') cinfo->err->format_message(cinfo, session->message);
  std::longjmp(session->jump, 1);
}

[[noreturn]] void StopWith(j_common_ptr cinfo, const char* reason) {
  auto* session = reinterpret_cast<JpegSession*>(cinfo->client_data);
  if (session->message[0] == '\0') std::snprintf(session->message, sizeof session->message, "%s", reason);
  std::longjmp(session->jump, 1);
}

// libjpeg goes on past missing or corrupt data with a warning, making up
// what is missing (grey rows, or zero coefficients for the rest of a scan):
// such a page is not the page the file was, so the warning ends it, at
// once, before the made-up part costs anything. Warnings that lose no pixel
// (bytes skipped between segments, an unknown JFIF revision, Adobe
// transform or ICC segment) stay quiet.
void NoteMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // traces
  const int code = cinfo->err->msg_code;
  if (code == JWRN_EXTRANEOUS_DATA || code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM ||
      code == JWRN_BOGUS_ICC) {
    return;
  }
  if (code == JWRN_JPEG_EOF) StopWith(cinfo, "the file is truncated");
  if (code == JWRN_HIT_MARKER) StopWith(cinfo, "the file is truncated: its image data stops at a marker");
  // Plain data only: the longjmp leaves this frame.
  char message[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, message);
  char reason[JMSG_LENGTH_MAX + 64];
  std::snprintf(reason, sizeof reason, "the image data is damaged (%s)", message);
  StopWith(cinfo, reason);
}

// Called by libjpeg as it reads each scan, and within scans.
void CountScans(j_common_ptr cinfo) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->input_scan_number > kMostScans) {
    char reason[64];
    std::snprintf(reason, sizeof reason, "more than %d scans, which no encoder writes", kMostScans);
    StopWith(cinfo, reason);
  }
}

bool ReadHeader(JpegSession* session, const uint8_t* bytes, size_t size) {
  if (setjmp(session->jump)) return false;
  jpeg_create_decompress(&session->cinfo);
  session->progress.progress_monitor = CountScans;
  session->cinfo.progress = &session->progress;
  jpeg_mem_src(&session->cinfo, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&session->cinfo, TRUE);
  return true;
}

// Whether libjpeg read the frame that the walk found: its size, components
// and process (progressive or sequential, Huffman or arithmetic, 8 bits).
bool SameFrame(const jpeg_decompress_struct& cinfo, const JpegFrame& frame) {
  const uint32_t m = frame.marker;
  const bool progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
  const bool arithmetic = m >= 0xC9;
  return cinfo.image_width == frame.width && cinfo.image_height == frame.height &&
         uint32_t(cinfo.num_components) == frame.components && uint32_t(cinfo.data_precision) == frame.precision &&
         bool(cinfo.progressive_mode) == progressive && bool(cinfo.arith_code) == arithmetic;
}

bool StartDecompress(JpegSession* session, J_COLOR_SPACE space) {
  if (setjmp(session->jump)) return false;
  session->cinfo.out_color_space = space;
  jpeg_start_decompress(&session->cinfo);
  return true;
}

bool ReadRow(JpegSession* session, JSAMPROW row) {
  if (setjmp(session->jump)) return false;
  JSAMPROW rows[1] = {row};
  if (jpeg_read_scanlines(&session->cinfo, rows, 1) == 1) return true;
  std::snprintf(session->message, sizeof session->message, "the file is truncated");
  return false;
}

bool FinishDecompress(JpegSession* session) {
  if (setjmp(session->jump)) return false;
  jpeg_finish_decompress(&session->cinfo);
  return true;
}

int32_t PerMetre(double value, uint32_t unit) {
  if (unit == 1) return PixelsPerMetreFromInch(value);
  if (unit == 2) return PixelsPerMetreFromCentimetre(value);
  return 0;
}

// Where the stored pixel (x, y) of a `width` x `height` image goes on the
// page that EXIF orientation `orientation` says to show. Orientations 5 to 8
// turn the page a quarter: its width is the stored height.
inline void Place(uint32_t orientation, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t* px,
                  uint32_t* py) {
  // clang-format off
  switch (orientation) {
    case 2: *px = width - 1 - x; *py = y; return;
    case 3: *px = width - 1 - x; *py = height - 1 - y; return;
    case 4: *px = x; *py = height - 1 - y; return;
    case 5: *px = y; *py = x; return;
    case 6: *px = height - 1 - y; *py = x; return;
    case 7: *px = height - 1 - y; *py = width - 1 - x; return;
    case 8: *px = y; *py = width - 1 - x; return;
    default: *px = x; *py = y; return;
  }
  // clang-format on
}

bool DecodeImage(JpegSession* session, const JpegFrame& frame, DibBytes* dib, std::string* error) {
  jpeg_decompress_struct& cinfo = session->cinfo;
  const ExifFacts exif = ReadExif(frame.exif, frame.exifSize);

  // JFIF's density wins where it gives a unit; otherwise EXIF's resolution.
  int32_t xPpm = 0, yPpm = 0;
  if (cinfo.saw_JFIF_marker && (cinfo.density_unit == 1 || cinfo.density_unit == 2)) {
    xPpm = PerMetre(cinfo.X_density, cinfo.density_unit);
    yPpm = PerMetre(cinfo.Y_density, cinfo.density_unit);
  } else if (frame.exif != nullptr && (exif.resolutionUnit == 2 || exif.resolutionUnit == 3)) {
    xPpm = PerMetre(exif.xResolution, exif.resolutionUnit - 1);
    yPpm = PerMetre(exif.yResolution, exif.resolutionUnit - 1);
  }

  const bool grey = cinfo.num_components == 1;
  const bool fourColour = cinfo.num_components == 4;
  // Adobe's programs store CMYK inverted (0 is full ink) and mark such files
  // with their APP14 segment; without it, 0 is no ink.
  const bool inverted = fourColour && cinfo.saw_Adobe_marker;
  const uint32_t orientation = exif.orientation;
  const bool quarterTurn = orientation >= 5;
  const uint32_t width = cinfo.image_width, height = cinfo.image_height;
  if (quarterTurn) std::swap(xPpm, yPpm);

  DibPage page;
  if (!page.Create(quarterTurn ? height : width, quarterTurn ? width : height, grey ? 8 : 24,
                   grey ? GreyTable() : std::vector<Colour>{}, xPpm, yPpm, error)) {
    return false;
  }
  // A progressive file is read whole here, so a truncated one shows here.
  if (!StartDecompress(session, grey ? JCS_GRAYSCALE : fourColour ? JCS_CMYK : JCS_EXT_BGR)) {
    *error = session->message;
    return false;
  }
  const size_t inputPixel = grey ? 1 : fourColour ? 4 : 3;
  const size_t outputPixel = grey ? 1 : 3;
  std::vector<uint8_t> row(size_t{width} * inputPixel);
  for (uint32_t y = 0; y < height; ++y) {
    if (!ReadRow(session, row.data())) {
      *error = session->message;
      return false;
    }
    if (fourColour) {
      // CMYK to blue, green, red: each colour is what its ink and the black
      // ink leave of white paper.
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = row.data() + 4 * size_t{x};
        const uint32_t k = inverted ? p[3] : 255u - p[3];
        const auto paper = [&](uint8_t ink) {
          const uint32_t left = inverted ? ink : 255u - ink;
          return uint8_t((left * k + 127) / 255);
        };
        const uint8_t red = paper(p[0]), green = paper(p[1]), blue = paper(p[2]);
        // In place: pixel x goes to bytes 3x to 3x + 2, all read already.
        row[3 * size_t{x}] = blue;
        row[3 * size_t{x} + 1] = green;
        row[3 * size_t{x} + 2] = red;
      }
    }
    if (orientation == 1) {
      std::memcpy(page.TopDownRow(int32_t(y)), row.data(), size_t{width} * outputPixel);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t px = 0, py = 0;
      Place(orientation, x, y, width, height, &px, &py);
      std::memcpy(page.TopDownRow(int32_t(py)) + size_t{px} * outputPixel, row.data() + size_t{x} * outputPixel,
                  outputPixel);
    }
  }
  if (!FinishDecompress(session)) {
    *error = session->message;
    return false;
  }
  *dib = page.Take();
  return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
                std::string* error) {
  JpegFrame frame;
  std::string reason;
  if (!ReadFrame(bytes, size, &frame, &reason)) {
    *error = "JPEG: " + reason;
    return false;
  }
  if (const char* refusal = RefusalOf(frame)) {
    *error = std::string("JPEG: ") + refusal;
    return false;
  }
  // The page's size is checked before libjpeg allocates anything for it.
  if (!AdmitPage(limits, frame.width, frame.height, &reason)) {
    *error = "JPEG: " + reason;
    return false;
  }
  const bool grey = frame.components == 1;
  if (!DibPage::CheckSize(frame.width, frame.height, grey ? 8 : 24, grey ? 256 : 0, &reason)) {
    *error = "JPEG: " + reason;
    return false;
  }

  auto session = std::make_unique<JpegSession>();
  session->cinfo.err = jpeg_std_error(&session->errors);
  session->errors.error_exit = StopWithError;
  session->errors.emit_message = NoteMessage;
  session->cinfo.client_data = session.get();
  // libjpeg's state is released on every way out, a failed allocation of
  // ours included.
  struct Release {
    JpegSession* session;
    ~Release() { jpeg_destroy_decompress(&session->cinfo); }
  } release{session.get()};
  DibBytes dib;
  bool ok = ReadHeader(session.get(), bytes, size);
  if (!ok) {
    reason = session->message;
  } else if (!SameFrame(session->cinfo, frame)) {
    // The size admitted above must be the size libjpeg decodes.
    const jpeg_decompress_struct& cinfo = session->cinfo;
    reason = "the frame header that libjpeg reads (" + std::to_string(cinfo.image_width) + " x " +
             std::to_string(cinfo.image_height) + ", " + std::to_string(cinfo.num_components) +
             " components) is not the one its markers lead to (" + std::to_string(frame.width) + " x " +
             std::to_string(frame.height) + ", " + std::to_string(frame.components) + " components)";
    ok = false;
  } else {
    ok = DecodeImage(session.get(), frame, &dib, &reason);
  }
  if (!ok) {
    *error = "JPEG: " + reason;
    return false;
  }
  return sink(std::move(dib), error);
}

#define TONECUT_STRINGIFY_VALUE(x) #x
#define TONECUT_STRINGIFY(x) TONECUT_STRINGIFY_VALUE(x)

std::string JpegLibraryVersion() {
#ifdef LIBJPEG_TURBO_VERSION
  return "libjpeg-turbo " TONECUT_STRINGIFY(LIBJPEG_TURBO_VERSION);
#else
  return "libjpeg " + std::to_string(JPEG_LIB_VERSION);
#endif
}

}  // namespace tonecut::formats::detail
