#include "formats/page_formats.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "formats/codecs.h"

namespace tonecut::formats {
namespace {

bool StartsWith(const uint8_t* bytes, size_t size, const char* prefix, size_t length) {
  return size >= length && std::memcmp(bytes, prefix, length) == 0;
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

PageFormat DetectFormat(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr) return PageFormat::kUnknown;
  if (StartsWith(bytes, size, "BM", 2)) return PageFormat::kBmp;
  if (StartsWith(bytes, size, "II*\0", 4) || StartsWith(bytes, size, "MM\0*", 4) ||
      StartsWith(bytes, size, "II+\0", 4) || StartsWith(bytes, size, "MM\0+", 4)) {
    return PageFormat::kTiff;
  }
  if (StartsWith(bytes, size, "\x89PNG\r\n\x1a\n", 8)) return PageFormat::kPng;
  if (size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
      std::strchr(" \t\r\n\v\f", bytes[2]) != nullptr && bytes[2] != '\0') {
    return PageFormat::kPnm;
  }
  if (StartsWith(bytes, size, "\xFF\xD8\xFF", 3)) return PageFormat::kJpeg;
  return PageFormat::kUnknown;
}

const char* PageFormatName(PageFormat format) {
  switch (format) {
    case PageFormat::kBmp: return "BMP";
    case PageFormat::kTiff: return "TIFF";
    case PageFormat::kPng: return "PNG";
    case PageFormat::kPnm: return "PNM";
    case PageFormat::kJpeg: return "JPEG";
    case PageFormat::kUnknown: break;
  }
  return "unknown";
}

bool CanRead(PageFormat format) {
  switch (format) {
    case PageFormat::kBmp:
    case PageFormat::kPnm: return true;
#ifdef TONECUT_HAVE_TIFF
    case PageFormat::kTiff: return true;
#endif
#ifdef TONECUT_HAVE_PNG
    case PageFormat::kPng: return true;
#endif
#ifdef TONECUT_HAVE_JPEG
    case PageFormat::kJpeg: return true;
#endif
    default: return false;
  }
}

bool DecodePages(const uint8_t* bytes, size_t size, const PageSink& sink, std::string* error) {
  return DecodePages(bytes, size, DecodeLimits{}, sink, error);
}

bool AdmitPage(const DecodeLimits& limits, int64_t width, int64_t height, std::string* error) {
  if (limits.width != nullptr) *limits.width = width;
  if (limits.height != nullptr) *limits.height = height;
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
  switch (format) {
    case PageFormat::kPnm: return detail::DecodePnm(bytes, size, limits, sink, error);
#ifdef TONECUT_HAVE_TIFF
    case PageFormat::kTiff: return detail::DecodeTiff(bytes, size, limits, sink, error);
#endif
#ifdef TONECUT_HAVE_PNG
    case PageFormat::kPng: return detail::DecodePng(bytes, size, limits, sink, error);
#endif
#ifdef TONECUT_HAVE_JPEG
    case PageFormat::kJpeg: return detail::DecodeJpeg(bytes, size, limits, sink, error);
#endif
    case PageFormat::kBmp: *error = "BMP files are not decoded here"; return false;
    case PageFormat::kUnknown: *error = "not a BMP, TIFF, PNG, PNM or JPEG file"; return false;
    default:
      *error = std::string("this build cannot read ") + PageFormatName(format) + " (built without lib" +
               Lower(format == PageFormat::kJpeg ? "jpeg" : PageFormatName(format)) + ")";
      return false;
  }
}

bool DecodePages(const uint8_t* bytes, size_t size, std::vector<std::vector<uint8_t>>* dibs, std::string* error) {
  dibs->clear();
  return DecodePages(
      bytes, size,
      [dibs](DibBytes&& dib, std::string*) {
        dibs->emplace_back(dib.begin(), dib.end());
        return true;
      },
      error);
}

bool OutputFormatFromPath(const std::string& path, OutputFormat* format) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return ParseOutputFormat(path.substr(dot + 1), format);
}

bool ParseOutputFormat(const std::string& word, OutputFormat* format) {
  const std::string name = Lower(word);
  if (name == "bmp") {
    *format = OutputFormat::kBmp;
  } else if (name == "tiff" || name == "tif") {
    *format = OutputFormat::kTiff;
  } else if (name == "png") {
    *format = OutputFormat::kPng;
  } else if (name == "pbm") {
    *format = OutputFormat::kPbm;
  } else if (name == "pdf") {
    *format = OutputFormat::kPdf;
  } else {
    return false;
  }
  return true;
}

const char* OutputFormatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::kBmp: return "bmp";
    case OutputFormat::kTiff: return "tiff";
    case OutputFormat::kPng: return "png";
    case OutputFormat::kPbm: return "pbm";
    case OutputFormat::kPdf: return "pdf";
  }
  return "bmp";
}

std::string OutputFormatList() {
  std::string list;
  for (OutputFormat format : kOutputFormats)
    list += std::string(list.empty() ? "" : ", ") + OutputFormatName(format);
  return list;
}

bool HoldsManyPages(OutputFormat format) {
  return format == OutputFormat::kTiff || format == OutputFormat::kPdf || format == OutputFormat::kPbm;
}

bool CanWrite(OutputFormat format) {
  switch (format) {
    case OutputFormat::kBmp:
    case OutputFormat::kPbm: return true;
    case OutputFormat::kTiff:
    case OutputFormat::kPdf:  // its images are libtiff's Group 4 data
#ifdef TONECUT_HAVE_TIFF
      return true;
#else
      return false;
#endif
    case OutputFormat::kPng:
#ifdef TONECUT_HAVE_PNG
      return true;
#else
      return false;
#endif
  }
  return false;
}

bool EncodePages(OutputFormat format, const std::vector<std::vector<uint8_t>>& dibs, std::vector<uint8_t>* file,
                 std::string* error) {
  file->clear();
  if (!CanWrite(format)) {
    *error = std::string("this build cannot write ") + OutputFormatName(format) + " (built without lib" +
             (format == OutputFormat::kPng ? "png" : "tiff") + ")";
    return false;
  }
  if (dibs.empty() || (dibs.size() > 1 && !HoldsManyPages(format))) {
    *error = std::string("a ") + OutputFormatName(format) + " file holds exactly one page, not " +
             std::to_string(dibs.size());
    return false;
  }
  std::vector<detail::InkPage> pages(dibs.size());
  for (size_t i = 0; i < dibs.size(); ++i) {
    std::string reason;
    if (!detail::ReadInkPage(dibs[i], &pages[i], &reason)) {
      *error = "page " + std::to_string(i + 1) + ": " + reason;
      return false;
    }
  }

  switch (format) {
    case OutputFormat::kBmp: {
      // The DIB goes out as it is, behind the 14-byte file header; the
      // pixels start after the header and the colour table.
      const std::vector<uint8_t>& dib = dibs[0];
      const uint32_t fileSize = uint32_t(14 + dib.size());
      const uint32_t clrUsed = uint32_t(dib[32] | dib[33] << 8 | dib[34] << 16 | uint32_t(dib[35]) << 24);
      const uint32_t biSize = uint32_t(dib[0] | dib[1] << 8 | dib[2] << 16 | uint32_t(dib[3]) << 24);
      const uint32_t offset = 14 + biSize + 4 * (clrUsed != 0 ? clrUsed : 2);
      // clang-format off
      const uint8_t header[14] = {'B', 'M',
                                  uint8_t(fileSize), uint8_t(fileSize >> 8), uint8_t(fileSize >> 16),
                                  uint8_t(fileSize >> 24), 0, 0, 0, 0,
                                  uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16),
                                  uint8_t(offset >> 24)};
      // clang-format on
      file->assign(header, header + 14);
      file->insert(file->end(), dib.begin(), dib.end());
      return true;
    }
    case OutputFormat::kPbm:
      for (const detail::InkPage& page : pages) detail::EncodePbm(page, file);
      return true;
    case OutputFormat::kTiff:
#ifdef TONECUT_HAVE_TIFF
      return detail::EncodeTiff(pages, file, error);
#else
      break;
#endif
    case OutputFormat::kPdf:
#ifdef TONECUT_HAVE_TIFF
      return detail::EncodePdf(pages, file, error);
#else
      break;
#endif
    case OutputFormat::kPng:
#ifdef TONECUT_HAVE_PNG
      return detail::EncodePng(pages[0], file, error);
#else
      break;
#endif
  }
  return false;
}

namespace {

// Appends `size` bytes at `*offset` of `fd`.
bool WriteAt(int fd, const uint8_t* data, size_t size, uint64_t* offset, std::string* error) {
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, off_t(*offset));
    if (written < 0 && errno == EINTR) continue;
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

// PBM and PDF are written front to back: each page's bytes go out as soon as
// they are encoded.
class StreamDocument : public PageDocument {
 public:
  StreamDocument(OutputFormat format, int fd) : format_(format), fd_(fd) {
#ifdef TONECUT_HAVE_TIFF
    if (format_ == OutputFormat::kPdf) pdf_.Begin(&bytes_);
#endif
  }

  bool Append(const std::vector<uint8_t>& dib, std::string* error) override {
    ++pages_;
    detail::InkPage page;
    std::string reason;
    if (!detail::ReadInkPage(dib, &page, &reason)) {
      *error = "page " + std::to_string(pages_) + ": " + reason;
      return false;
    }
#ifdef TONECUT_HAVE_TIFF
    if (format_ == OutputFormat::kPdf && !pdf_.AddPage(page, &bytes_, &reason)) {
      *error = "PDF page " + std::to_string(pages_) + ": " + reason;
      return false;
    }
#endif
    if (format_ == OutputFormat::kPbm) detail::EncodePbm(page, &bytes_);
    return Flush(error);
  }

  bool Finish(std::string* error) override {
    if (pages_ == 0) {
      *error = std::string("a ") + OutputFormatName(format_) + " file holds at least one page";
      return false;
    }
#ifdef TONECUT_HAVE_TIFF
    if (format_ == OutputFormat::kPdf) pdf_.Finish(&bytes_);
#endif
    return Flush(error);
  }

 private:
  bool Flush(std::string* error) {
    const bool ok = WriteAt(fd_, bytes_.data(), bytes_.size(), &offset_, error);
    bytes_.clear();
    return ok;
  }

  OutputFormat format_;
  int fd_;
  uint64_t offset_ = 0;
  size_t pages_ = 0;
  std::vector<uint8_t> bytes_;
#ifdef TONECUT_HAVE_TIFF
  detail::PdfWriter pdf_;
#endif
};

}  // namespace

std::unique_ptr<PageDocument> OpenPageDocument(OutputFormat format, int fd, std::string* error) {
  if (!HoldsManyPages(format)) {
    *error = std::string("a ") + OutputFormatName(format) + " file holds one page";
    return nullptr;
  }
  if (!CanWrite(format)) {
    *error = std::string("this build cannot write ") + OutputFormatName(format) + " (built without libtiff)";
    return nullptr;
  }
#ifdef TONECUT_HAVE_TIFF
  if (format == OutputFormat::kTiff) return detail::OpenTiffDocument(fd, error);
#endif
  return std::make_unique<StreamDocument>(format, fd);
}

double DotsPerInch(int32_t pixelsPerMetre) {
  if (pixelsPerMetre <= 0) return 0;
  const double exact = pixelsPerMetre * 0.0254;
  // A whole number of dots per inch, rounded to pixels per metre, is off by
  // at most half a pixel per metre: 0.0127 dots per inch.
  const double whole = std::round(exact);
  return std::fabs(exact - whole) <= 0.0127 + 1e-9 ? whole : exact;
}

WrittenResolution ResolutionWritten(OutputFormat format, int32_t xPelsPerMeter, int32_t yPelsPerMeter) {
  WrittenResolution written;
  if (format == OutputFormat::kPbm) return written;
  written.x = DotsPerInch(xPelsPerMeter);
  written.y = DotsPerInch(yPelsPerMeter);
  if (format != OutputFormat::kPdf) return written;
  written.assumed = written.x <= 0 || written.y <= 0;
  if (written.x <= 0) written.x = written.y;
  if (written.y <= 0) written.y = written.x;
  if (written.x <= 0) written.x = written.y = 300;
  return written;
}

int32_t PixelsPerMetreFromInch(double dotsPerInch) {
  if (!std::isfinite(dotsPerInch) || dotsPerInch <= 0) return 0;
  const double perMetre = std::round(dotsPerInch / 0.0254);
  return perMetre >= 2147483647.0 ? 2147483647 : int32_t(perMetre);
}

int32_t PixelsPerMetreFromCentimetre(double dotsPerCentimetre) {
  if (!std::isfinite(dotsPerCentimetre) || dotsPerCentimetre <= 0) return 0;
  const double perMetre = std::round(dotsPerCentimetre * 100);
  return perMetre >= 2147483647.0 ? 2147483647 : int32_t(perMetre);
}

std::string LibraryVersions() {
  std::string versions;
  const auto add = [&versions](const std::string& version) {
    versions += (versions.empty() ? "" : ", ") + version;
  };
#ifdef TONECUT_HAVE_TIFF
  add(detail::TiffLibraryVersion());
#endif
#ifdef TONECUT_HAVE_PNG
  add(detail::PngLibraryVersion());
#endif
#ifdef TONECUT_HAVE_JPEG
  add(detail::JpegLibraryVersion());
#endif
  (void)add;
  return versions;
}

}  // namespace tonecut::formats
