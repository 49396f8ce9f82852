/*
 * Recognises page files by their first bytes, turns them into DIBs and writes 1-bit DIBs back out,
 * with one table, kFormats, deciding what each format can do. Reading goes from DetectFormat to
 * that row's decoder, which gets the sink for its pages. Writing first turns each DIB into an
 * InkPage, then either encodes all pages into one buffer (EncodePages) or takes them one at a time
 * through a PageDocument on a file descriptor. A row's codec is empty when the build lacks its
 * library, so callers test for that before using its function pointers. The resolution helpers at
 * the end convert between pixels per metre and dots per inch.
 */
#include "formats/page_formats.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "dib/dib_header.h"
#include "formats/bmp_file.h"
#include "formats/codecs.h"

namespace tonecut::formats {
namespace {

// The length is passed in because some prefixes contain a zero byte, where strlen would stop
// early. Testing the size first keeps memcmp inside a short file.
bool StartsWith(const uint8_t* bytes, size_t size, const char* prefix, size_t length) {
  return size >= length && std::memcmp(bytes, prefix, length) == 0;
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, which a plain char above 127 can be,
  // hence the cast.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}


// What announces each format in a file's first bytes.
bool AnnouncesBmp(const uint8_t* bytes, size_t size) { return StartsWith(bytes, size, "BM", 2); }
bool AnnouncesTiff(const uint8_t* bytes, size_t size) {
  // II is little-endian and MM big-endian; the number beside it is 42 ('*') for classic TIFF and
  // 43 ('+') for BigTIFF.
  return StartsWith(bytes, size, "II*\0", 4) || StartsWith(bytes, size, "MM\0*", 4) ||
         StartsWith(bytes, size, "II+\0", 4) || StartsWith(bytes, size, "MM\0+", 4);
}
bool AnnouncesPng(const uint8_t* bytes, size_t size) { return StartsWith(bytes, size, "\x89PNG\r\n\x1a\n", 8); }
bool AnnouncesPnm(const uint8_t* bytes, size_t size) {
  // strchr also matches the string's own terminator, so a zero third byte would pass as white
  // space without the last test.
  return size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
         std::strchr(" \t\r\n\v\f", bytes[2]) != nullptr && bytes[2] != '\0';
}
bool AnnouncesJpeg(const uint8_t* bytes, size_t size) { return StartsWith(bytes, size, "\xFF\xD8\xFF", 3); }

using Decoder = bool (*)(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
                         std::string* error);
using Encoder = bool (*)(const std::vector<detail::InkPage>& pages, std::vector<uint8_t>* file,
                         std::string* error);
using DocumentOpener = std::unique_ptr<PageDocument> (*)(int fd, std::string* error);
using StreamOpener = std::unique_ptr<detail::PageStream> (*)();
using VersionOf = std::string (*)();

// What a build has of one format's library: a library that was not found
// leaves every entry empty, and the format is then neither read nor written.
// This is the one place that asks which libraries the build found.
struct Codec {
  // Kept apart from the pointers because BMP is present with no pointer set: its reading and
  // writing bypass the codec.
  bool present = false;
  Decoder decode = nullptr;
  Encoder encode = nullptr;
  DocumentOpener document = nullptr;  // a many-page format that goes back to link its pages
  StreamOpener stream = nullptr;      // a many-page format written front to back
  VersionOf version = nullptr;
};

bool EncodePbmPages(const std::vector<detail::InkPage>& pages, std::vector<uint8_t>* file, std::string*) {
  for (const detail::InkPage& page : pages) detail::EncodePbm(page, file);
  return true;
}

constexpr Codec kBuiltIn{true};
// Declared early because kPnmCodec needs its address, while its body needs PbmStream, defined
// further down.
std::unique_ptr<detail::PageStream> OpenPbmStream();

constexpr Codec kPnmCodec{true, detail::DecodePnm, EncodePbmPages, nullptr, OpenPbmStream};
#ifdef TONECUT_HAVE_TIFF
constexpr Codec kTiffCodec{true,    detail::DecodeTiff,        detail::EncodeTiff, detail::OpenTiffDocument,
                           nullptr, detail::TiffLibraryVersion};
// PDF has no version entry, so LibraryVersions names libtiff once, through the TIFF row.
constexpr Codec kPdfCodec{true, nullptr, detail::EncodePdf, nullptr, detail::OpenPdfStream};
#else
constexpr Codec kTiffCodec{}, kPdfCodec{};
#endif
#ifdef TONECUT_HAVE_PNG
// Taking pages[0] relies on EncodePages, which refuses any count but one for a format that does
// not hold many pages.
constexpr Codec kPngCodec{true,
                          detail::DecodePng,
                          [](const std::vector<detail::InkPage>& pages, std::vector<uint8_t>* file,
                             std::string* error) { return detail::EncodePng(pages[0], file, error); },
                          nullptr,
                          nullptr,
                          detail::PngLibraryVersion};
#else
constexpr Codec kPngCodec{};
#endif
#ifdef TONECUT_HAVE_JPEG
constexpr Codec kJpegCodec{true, detail::DecodeJpeg, nullptr, nullptr, nullptr, detail::JpegLibraryVersion};
#else
constexpr Codec kJpegCodec{};
#endif

// Every format, one row each, in the order that messages list them. A row
// reads when it names a PageFormat and writes when it names an OutputFormat
// (the -f words and file extensions, the first one its name); BMP is read
// and written by bmp_file.h, the others by their codec.
struct FormatRow {
  const char* name;  // as messages name the format
  PageFormat reads;  // kUnknown: not read
  bool (*announces)(const uint8_t* bytes, size_t size);
  bool writes;
  // Means something only when `writes` is true: the JPEG row holds kBmp here, so a lookup must
  // test `writes` first.
  OutputFormat written;
  const char* writeNames[2];
  // A row with this set and its codec present must supply `document` or `stream`, since
  // OpenPageDocument calls one of the two.
  bool manyPages;
  const char* library;  // null: built in
  Codec codec;
};

// clang-format off
constexpr FormatRow kFormats[] = {
    {"BMP", PageFormat::kBmp, AnnouncesBmp, true, OutputFormat::kBmp, {"bmp", nullptr}, false, nullptr, kBuiltIn},
    {"TIFF", PageFormat::kTiff, AnnouncesTiff, true, OutputFormat::kTiff, {"tiff", "tif"}, true, "libtiff",
     kTiffCodec},
    {"PNG", PageFormat::kPng, AnnouncesPng, true, OutputFormat::kPng, {"png", nullptr}, false, "libpng", kPngCodec},
    {"PNM", PageFormat::kPnm, AnnouncesPnm, true, OutputFormat::kPbm, {"pbm", nullptr}, true, nullptr, kPnmCodec},
    {"JPEG", PageFormat::kJpeg, AnnouncesJpeg, false, OutputFormat::kBmp, {nullptr, nullptr}, false, "libjpeg",
     kJpegCodec},
    // Its images are the TIFF output's Group 4 data.
    {"PDF", PageFormat::kUnknown, nullptr, true, OutputFormat::kPdf, {"pdf", nullptr}, true, "libtiff", kPdfCodec},
};
// clang-format on

const FormatRow* RowReading(PageFormat format) {
  for (const FormatRow& row : kFormats) {
    // PDF carries kUnknown as its read format, so without the second test a lookup of kUnknown
    // would return the PDF row.
    if (row.reads == format && format != PageFormat::kUnknown) return &row;
  }
  return nullptr;
}

const FormatRow& RowWriting(OutputFormat format) {
  for (const FormatRow& row : kFormats) {
    if (row.writes && row.written == format) return row;
  }
  // A reference has to be returned, so a format that no row writes falls back to the first row,
  // BMP.
  return kFormats[0];
}

// Call only after CanWrite has said no. Rows with a null library are always present, so the null
// pointer never reaches the string.
std::string CannotWrite(OutputFormat format) {
  return std::string("this build cannot write ") + OutputFormatName(format) + " (built without " +
         RowWriting(format).library + ")";
}

}  // namespace

PageFormat DetectFormat(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr) return PageFormat::kUnknown;
  // The first match wins, but no two signatures can match the same bytes, so the row order affects
  // only messages. Rows without a signature are skipped.
  for (const FormatRow& row : kFormats) {
    if (row.announces != nullptr && row.announces(bytes, size)) return row.reads;
  }
  return PageFormat::kUnknown;
}

const char* PageFormatName(PageFormat format) {
  const FormatRow* row = RowReading(format);
  return row != nullptr ? row->name : "unknown";
}

bool CanRead(PageFormat format) {
  const FormatRow* row = RowReading(format);
  // True for BMP as well, although DecodePages turns BMP away; a caller must send BMP files
  // elsewhere.
  return row != nullptr && row->codec.present;
}

bool DecodePages(const uint8_t* bytes, size_t size, const PageSink& sink, std::string* error) {
  return DecodePages(bytes, size, DecodeLimits{}, sink, error);
}

bool AdmitPage(const DecodeLimits& limits, int64_t width, int64_t height, std::string* error) {
  // The size is reported before the limit is tested, so the caller learns it even for a page that
  // is refused.
  if (limits.width != nullptr) *limits.width = width;
  if (limits.height != nullptr) *limits.height = height;
  // A limit of 0 means no limit. Empty or negative sizes pass here and are refused by
  // DibPage::CheckSize; cast to unsigned, a negative side would look enormous.
  if (limits.maxPixels == 0 || width <= 0 || height <= 0) return true;
  // width and height are below 2^32 here: the product fits.
  if (uint64_t(width) * uint64_t(height) <= limits.maxPixels) return true;
  *error = std::to_string(width) + " x " + std::to_string(height) +
           " pixels is more than the page-size limit of " + std::to_string(limits.maxPixels) + " pixels";
  return false;
}

bool DecodePages(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
                 std::string* error) {
  const PageFormat format = DetectFormat(bytes, size);
  // This must come before the decoder test below: the BMP row has neither a decoder nor a library
  // name for that message to use.
  if (format == PageFormat::kBmp) {
    *error = "BMP files are not decoded here";
    return false;
  }
  const FormatRow* row = RowReading(format);
  if (row == nullptr) {
    std::string names;
    const char* last = nullptr;
    // Each name is held back one step so that the final one can follow "or": the result is "not a
    // BMP, TIFF, PNG, PNM or JPEG file". Formats this build lacks are listed too.
    for (const FormatRow& each : kFormats) {
      if (each.reads == PageFormat::kUnknown) continue;
      if (last != nullptr) names += std::string(names.empty() ? "" : ", ") + last;
      last = each.name;
    }
    *error = "not a " + names + " or " + last + " file";
    return false;
  }
  if (row->codec.decode == nullptr) {
    *error = std::string("this build cannot read ") + row->name + " (built without " + row->library + ")";
    return false;
  }
  return row->codec.decode(bytes, size, limits, sink, error);
}

bool DecodePages(const uint8_t* bytes, size_t size, std::vector<std::vector<uint8_t>>* dibs, std::string* error) {
  dibs->clear();
  return DecodePages(
      bytes, size,
      [dibs](DibBytes&& dib, std::string*) {
        // Copies the page into an ordinary vector. Pages delivered before a later failure stay in
        // `dibs`, so the return value must be checked.
        dibs->emplace_back(dib.begin(), dib.end());
        return true;
      },
      error);
}

bool OutputFormatFromPath(const std::string& path, OutputFormat* format) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a directory: "a.b/page" has no extension, whereas
  // "a.b/page.TIF" yields "TIF", which is matched without regard to case.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return ParseOutputFormat(path.substr(dot + 1), format);
}

bool ParseOutputFormat(const std::string& word, OutputFormat* format) {
  const std::string name = Lower(word);
  for (const FormatRow& row : kFormats) {
    for (const char* written : row.writeNames) {
      if (row.writes && written != nullptr && name == written) {
        *format = row.written;
        return true;
      }
    }
  }
  return false;
}

const char* OutputFormatName(OutputFormat format) { return RowWriting(format).writeNames[0]; }

// Lists every output format, including those this build cannot write; CanWrite tells them apart.
std::string OutputFormatList() {
  std::string list;
  for (OutputFormat format : kOutputFormats)
    list += std::string(list.empty() ? "" : ", ") + OutputFormatName(format);
  return list;
}

bool HoldsManyPages(OutputFormat format) { return RowWriting(format).manyPages; }

bool CanWrite(OutputFormat format) { return RowWriting(format).codec.present; }

bool EncodePages(OutputFormat format, const std::vector<std::vector<uint8_t>>& dibs, std::vector<uint8_t>* file,
                 std::string* error) {
  file->clear();
  if (!CanWrite(format)) {
    *error = CannotWrite(format);
    return false;
  }
  // Besides enforcing the page count, this guarantees that dibs[0] and pages[0] exist for the code
  // below.
  if (dibs.empty() || (dibs.size() > 1 && !HoldsManyPages(format))) {
    *error = std::string("a ") + OutputFormatName(format) + " file holds exactly one page, not " +
             std::to_string(dibs.size());
    return false;
  }
  std::vector<detail::InkPage> pages(dibs.size());
  // All pages are read before any is encoded, so a bad one leaves `file` empty. BMP goes through
  // this check too, though its ink rows are then unused, which limits it to 1-bit pages.
  for (size_t i = 0; i < dibs.size(); ++i) {
    std::string reason;
    if (!detail::ReadInkPage(dibs[i], &pages[i], &reason)) {
      *error = "page " + std::to_string(i + 1) + ": " + reason;
      return false;
    }
  }
  // A BMP file is the DIB itself behind its file header (bmp_file.h).
  if (format == OutputFormat::kBmp) return pages::WriteBmpFile(dibs[0].data(), dibs[0].size(), file, error);
  // BMP must have returned by now, as its row has no encoder.
  return RowWriting(format).codec.encode(pages, file, error);
}

namespace {

// Appends `size` bytes at `*offset` of `fd`.
bool WriteAt(int fd, const uint8_t* data, size_t size, uint64_t* offset, std::string* error) {
  // pwrite may accept fewer bytes than asked, so the loop goes on from where it stopped. It
  // ignores the descriptor's own position, which makes `*offset` the only record of progress.
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, off_t(*offset));
    if (written < 0 && errno == EINTR) continue;
    // A result of zero counts as failure; otherwise the loop could spin without advancing.
    if (written <= 0) {
      *error = errno == ENOSPC ? "no space left on the device" : std::strerror(errno);
      return false;
    }
    data += written;
    size -= size_t(written);
    *offset += uint64_t(written);
  }
  return true;
}

// PBM images, one after another.
class PbmStream : public detail::PageStream {
 public:
  // PBM images can simply follow one another, so the page number is not needed and nothing here
  // can fail.
  bool Add(const detail::InkPage& page, size_t, std::vector<uint8_t>* out, std::string*) override {
    detail::EncodePbm(page, out);
    return true;
  }
};

std::unique_ptr<detail::PageStream> OpenPbmStream() { return std::make_unique<PbmStream>(); }

// A format written front to back (PBM, PDF): each page's bytes go out as
// soon as they are encoded.
class StreamDocument : public PageDocument {
 public:
  // The descriptor stays the caller's: this class never closes it. Output starts at offset 0
  // wherever the descriptor stands.
  StreamDocument(OutputFormat format, std::unique_ptr<detail::PageStream> stream, int fd)
      : format_(format), stream_(std::move(stream)), fd_(fd) {
    // Any opening bytes only wait in the buffer here; they reach the file with the first page's
    // flush.
    stream_->Begin(&bytes_);
  }

  bool Append(const std::vector<uint8_t>& dib, std::string* error) override {
    // Counted before reading, so that both the error text and the stream see page numbers starting
    // at 1.
    ++pages_;
    detail::InkPage page;
    std::string reason;
    if (!detail::ReadInkPage(dib, &page, &reason)) {
      *error = "page " + std::to_string(pages_) + ": " + reason;
      return false;
    }
    if (!stream_->Add(page, pages_, &bytes_, error)) return false;
    return Flush(error);
  }

  bool Finish(std::string* error) override {
    if (pages_ == 0) {
      *error = std::string("a ") + OutputFormatName(format_) + " file holds at least one page";
      return false;
    }
    // The stream's closing bytes are written here, so the file is complete only after this call
    // succeeds.
    stream_->Finish(&bytes_);
    return Flush(error);
  }

 private:
  bool Flush(std::string* error) {
    const bool ok = WriteAt(fd_, bytes_.data(), bytes_.size(), &offset_, error);
    // Emptied after each write so that no page goes out twice and the buffer does not grow with
    // the document.
    bytes_.clear();
    return ok;
  }

  OutputFormat format_;
  std::unique_ptr<detail::PageStream> stream_;
  int fd_;
  uint64_t offset_ = 0;
  size_t pages_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace

std::unique_ptr<PageDocument> OpenPageDocument(OutputFormat format, int fd, std::string* error) {
  if (!HoldsManyPages(format)) {
    *error = std::string("a ") + OutputFormatName(format) + " file holds one page";
    return nullptr;
  }
  if (!CanWrite(format)) {
    *error = CannotWrite(format);
    return nullptr;
  }
  const Codec& codec = RowWriting(format).codec;
  // An opener that links pages itself takes precedence; otherwise the front-to-back stream is
  // wrapped in a StreamDocument.
  if (codec.document != nullptr) return codec.document(fd, error);
  return std::make_unique<StreamDocument>(format, codec.stream(), fd);
}

double DotsPerInch(int32_t pixelsPerMetre) {
  if (pixelsPerMetre <= 0) return 0;
  const double exact = pixelsPerMetre * 0.0254;
  // A whole number of dots per inch, rounded to pixels per metre, is off by
  // at most half a pixel per metre: 0.0127 dots per inch.
  const double whole = std::round(exact);
  // For example, 300 dots per inch is stored as 11811, which gives 299.9994 and snaps to 300,
  // while 4000 gives 101.6 and is kept. The 1e-9 absorbs floating-point error at the boundary.
  return std::fabs(exact - whole) <= 0.0127 + 1e-9 ? whole : exact;
}

WrittenResolution ResolutionWritten(OutputFormat format, int32_t xPelsPerMeter, int32_t yPelsPerMeter) {
  WrittenResolution written;
  // PBM has no field for a resolution, so nothing is filled in.
  if (format == OutputFormat::kPbm) return written;
  written.x = DotsPerInch(xPelsPerMeter);
  written.y = DotsPerInch(yPelsPerMeter);
  if (format != OutputFormat::kPdf) return written;
  // Must be set before the gaps are filled, or a missing value could no longer be seen. With x 300
  // and y 0 the result is 300 by 300, assumed; with both missing, 300 is used for each.
  written.assumed = written.x <= 0 || written.y <= 0;
  if (written.x <= 0) written.x = written.y;
  if (written.y <= 0) written.y = written.x;
  if (written.x <= 0) written.x = written.y = 300;
  return written;
}

namespace {

// A resolution in pixels per metre as the header's field holds it: rounded,
// at most the field's largest value.
int32_t PerMetreField(double perMetre) {
  const double rounded = std::round(perMetre);
  // Compared as a double before the cast, because converting an out-of-range double to an integer
  // is undefined.
  return rounded >= double(kInt32Max) ? int32_t(kInt32Max) : int32_t(rounded);
}

}  // namespace

int32_t PixelsPerMetreFromInch(double dotsPerInch) {
  // NaN fails every comparison, so it needs the isfinite test. Infinity also gives 0, the value
  // DotsPerInch treats as no resolution, rather than the field's maximum.
  if (!std::isfinite(dotsPerInch) || dotsPerInch <= 0) return 0;
  // 300 dots per inch gives 11811.02, stored as 11811, which DotsPerInch turns back into 300.
  return PerMetreField(dotsPerInch / 0.0254);
}

int32_t PixelsPerMetreFromCentimetre(double dotsPerCentimetre) {
  if (!std::isfinite(dotsPerCentimetre) || dotsPerCentimetre <= 0) return 0;
  // 118 dots per centimetre gives 11800, which DotsPerInch reports as 299.72, too far from 300 to
  // snap.
  return PerMetreField(dotsPerCentimetre * 100);
}

std::string LibraryVersions() {
  std::string versions;
  for (const FormatRow& row : kFormats) {
    // Only codecs with a version function contribute, so the text is empty when the build found
    // none of the libraries.
    if (row.codec.version != nullptr) versions += (versions.empty() ? "" : ", ") + row.codec.version();
  }
  return versions;
}

}  // namespace tonecut::formats
