// PDF written here, without a PDF library: each page one image of CCITT
// Group 4 data (the strip that the TIFF writer makes for the page), drawn to
// fill a page whose size in points follows the image's resolution. The file
// is written front to back, a page at a time: the page tree and the
// catalogue, which name every page, come last, and the cross-reference table
// gives the offset of every object.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "formats/codecs.h"

namespace tonecut::formats::detail {
namespace {

constexpr uint32_t kCatalogObject = 1;
constexpr uint32_t kPagesObject = 2;

// The time the file is made, as a PDF date in UTC ("D:20270103041500Z"):
// SOURCE_DATE_EPOCH when it is set to a number of seconds, so that builds
// and tests that pin it get the same bytes every time; now otherwise.
std::string CreationDate() {
  time_t when = std::time(nullptr);
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (*end == '\0' && errno == 0 && seconds >= 0 && std::isdigit(static_cast<unsigned char>(*epoch))) {
      when = static_cast<time_t>(seconds);
    }
  }
  struct tm utc {};
  char text[32];
  if (gmtime_r(&when, &utc) == nullptr || std::strftime(text, sizeof text, "D:%Y%m%d%H%M%SZ", &utc) == 0) {
    return "";
  }
  return text;
}

// A length in points, five decimals at most, a hair (0.5 to 1.5 in the last
// decimal) under the exact value: renderers that round an image's box up
// would otherwise see 64.0000000001 pixels, make it 65 and resample the
// page. Drawn at its resolution, the page then comes out pixel for pixel.
std::string Points(double exact) {
  char text[64];
  const double under = std::floor(exact * 1e5 - 0.5) / 1e5;
  std::snprintf(text, sizeof text, "%.5f", under > 0 ? under : exact);
  std::string number = text;
  while (!number.empty() && number.back() == '0') number.pop_back();
  if (!number.empty() && number.back() == '.') number.pop_back();
  return number;
}

}  // namespace

void PdfWriter::Append(const std::string& text, std::vector<uint8_t>* out) {
  out->insert(out->end(), text.begin(), text.end());
  written_ += text.size();
}

void PdfWriter::StartObject(uint32_t number, std::vector<uint8_t>* out) {
  if (offsets_.size() <= number) offsets_.resize(number + 1, 0);
  offsets_[number] = written_;
  Append(std::to_string(number) + " 0 obj\n", out);
}

void PdfWriter::Begin(std::vector<uint8_t>* out) {
  // The comment of four bytes above 127 marks the file as binary for
  // programs that move files between systems.
  Append("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", out);
  nextObject_ = kPagesObject + 1;
}

bool PdfWriter::AddPage(const InkPage& page, std::vector<uint8_t>* out, std::string* error) {
  std::vector<uint8_t> data;
  if (!EncodeGroup4(page, &data, error)) return false;

  const WrittenResolution dpi = ResolutionWritten(OutputFormat::kPdf, page.xPelsPerMeter, page.yPelsPerMeter);
  const std::string width = Points(page.width * 72.0 / dpi.x);
  const std::string height = Points(page.height * 72.0 / dpi.y);

  const uint32_t image = nextObject_++, content = nextObject_++, pageObject = nextObject_++;
  const std::string columns = std::to_string(page.width), rows = std::to_string(page.height);
  StartObject(image, out);
  // Decoded CCITT data has 0 for black (BlackIs1 false), and so has
  // DeviceGray: ink stays black.
  // clang-format off
  Append("<< /Type /XObject /Subtype /Image /Width " + columns + " /Height " + rows +
             " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1"
             " /Columns " + columns + " /Rows " + rows + " /BlackIs1 false >> /Length " +
             std::to_string(data.size()) + " >>\nstream\n",
         out);
  // clang-format on
  out->insert(out->end(), data.begin(), data.end());
  written_ += data.size();
  Append("\nendstream\nendobj\n", out);

  const std::string draw = "q\n" + width + " 0 0 " + height + " 0 0 cm\n/Im0 Do\nQ\n";
  StartObject(content, out);
  Append("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "endstream\nendobj\n", out);

  StartObject(pageObject, out);
  Append("<< /Type /Page /Parent " + std::to_string(kPagesObject) + " 0 R /MediaBox [0 0 " + width + " " + height +
             "] /Resources << /XObject << /Im0 " + std::to_string(image) + " 0 R >> >> /Contents " +
             std::to_string(content) + " 0 R >>\nendobj\n",
         out);
  pages_.push_back(pageObject);
  return true;
}

void PdfWriter::Finish(std::vector<uint8_t>* out) {
  std::string kids;
  for (const uint32_t page : pages_) kids += (kids.empty() ? "" : " ") + std::to_string(page) + " 0 R";
  StartObject(kPagesObject, out);
  Append("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>\nendobj\n", out);
  StartObject(kCatalogObject, out);
  Append("<< /Type /Catalog /Pages " + std::to_string(kPagesObject) + " 0 R >>\nendobj\n", out);
  // The version and the date are plain characters: no string escapes needed.
  const uint32_t info = nextObject_++;
  const std::string date = CreationDate();
  StartObject(info, out);
  Append(std::string("<< /Producer (tonecut ") + TONECUT_VERSION + ")" +
             (date.empty() ? "" : " /CreationDate (" + date + ")") + " >>\nendobj\n",
         out);

  // Every entry is exactly 20 bytes, its end of line included.
  const uint64_t table = written_;
  std::string xref = "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
  for (size_t number = 1; number < offsets_.size(); ++number) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010" PRIu64 " 00000 n \n", offsets_[number]);
    xref += entry;
  }
  xref += "trailer\n<< /Size " + std::to_string(offsets_.size()) + " /Root " + std::to_string(kCatalogObject) +
          " 0 R /Info " + std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  Append(xref, out);
}

namespace {

class PdfStream : public PageStream {
 public:
  void Begin(std::vector<uint8_t>* out) override { writer_.Begin(out); }
  bool Add(const InkPage& page, size_t number, std::vector<uint8_t>* out, std::string* error) override {
    std::string reason;
    if (writer_.AddPage(page, out, &reason)) return true;
    *error = "PDF page " + std::to_string(number) + ": " + reason;
    return false;
  }
  void Finish(std::vector<uint8_t>* out) override { writer_.Finish(out); }

 private:
  PdfWriter writer_;
};

}  // namespace

std::unique_ptr<PageStream> OpenPdfStream() { return std::make_unique<PdfStream>(); }

bool EncodePdf(const std::vector<InkPage>& pages, std::vector<uint8_t>* file, std::string* error) {
  file->clear();
  PdfWriter writer;
  writer.Begin(file);
  for (size_t i = 0; i < pages.size(); ++i) {
    if (!writer.AddPage(pages[i], file, error)) {
      *error = "PDF page " + std::to_string(i + 1) + ": " + *error;
      return false;
    }
  }
  writer.Finish(file);
  return true;
}

}  // namespace tonecut::formats::detail
