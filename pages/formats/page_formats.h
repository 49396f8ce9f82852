// The page formats of the front ends, one row each in one table (first
// bytes, names, reading, writing, many pages, the library it needs): BMP
// (read and written by bmp_file.h), TIFF, PNG, PNM and JPEG in, TIFF (CCITT
// Group 4), PNG, PBM and PDF out, through libtiff, libpng and libjpeg where
// the build found them; a format whose library is missing is neither read
// nor written, and says so. The library itself knows only packed DIBs; this
// is where files of other formats become packed DIBs and 1-bit packed DIBs
// become files again.
//
// Everything here works on bytes in memory and is safe on untrusted input:
// a damaged or hostile file fails with a message, never reads outside the
// bytes it was given. No function keeps state between calls; calls on
// several threads at once share nothing (libtiff, libpng and libjpeg errors
// go to the call that caused them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace tonecut::formats {

enum class PageFormat { kBmp, kTiff, kPng, kPnm, kJpeg, kUnknown };

// The format that a file's first bytes announce, whatever its name: "BM"
// (BMP), "II*\0", "MM\0*" and their BigTIFF forms (TIFF), the 8-byte PNG
// signature, "P1" to "P6" followed by white space (PNM), or 0xFF 0xD8 0xFF
// (JPEG). Needs no more than the first 8 bytes; shorter input is judged on
// what there is.
PageFormat DetectFormat(const uint8_t* bytes, size_t size);

// "BMP", "TIFF", "PNG", "PNM", "JPEG" or "unknown", for messages.
const char* PageFormatName(PageFormat format);

// Whether this build can read `format`: BMP is read by the tool itself, PNM
// always, TIFF, PNG and JPEG when the build found libtiff, libpng and
// libjpeg.
bool CanRead(PageFormat format);

// The memory of a decoded page. It comes from calloc, which takes a large
// block as fresh pages from the system, zeroed by the kernel only when first
// touched: a page whose file announces far more than its bytes hold costs
// only the rows that were decoded before it failed. The vector's own
// zero-fill is skipped, as the memory is zero already; so a DibBytes holds
// zeros where nothing was written only as made at its full size, not when
// grown again after shrinking.
template <typename T>
struct ZeroedOnTouch {
  using value_type = T;
  ZeroedOnTouch() = default;
  template <typename U>
  ZeroedOnTouch(const ZeroedOnTouch<U>&) {}
  T* allocate(size_t count) {
    void* memory = std::calloc(count, sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, size_t) { std::free(memory); }
  template <typename U>
  void construct(U*) {}  // value-initialised: calloc's zero
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const ZeroedOnTouch<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const ZeroedOnTouch<U>&) const {
    return false;
  }
};
using DibBytes = std::vector<uint8_t, ZeroedOnTouch<uint8_t>>;

// Called once per page, in file order, with a packed DIB that the callee may
// keep (move from it). Returning false stops decoding; DecodePages then fails
// with `*error` as the callee left it.
using PageSink = std::function<bool(DibBytes&& dib, std::string* error)>;

// Decodes every page of a TIFF, PNG, PNM or JPEG file into packed DIBs, bottom-up,
// with a 40-byte header, biCompression 0 and the resolution of the file in
// pixels per metre (0 when the file gives none or gives no physical unit):
//   - 1-bit pages (bilevel grey, or a two-colour palette at 1 bit): 1 bit
//     per pixel with a 2-entry table; bilevel grey always has colour 0 black
//     and colour 1 white, whatever the file's own convention;
//   - grey pages of 2 to 16 bits: 8 bits per pixel with the 256-entry grey
//     table (entry i is i, i, i); 16-bit samples keep their high byte;
//   - palette pages of 2 to 8 bits: 8 bits per pixel with the file's palette,
//     256 entries, unused ones black;
//   - everything else (RGB, YCbCr, CMYK, ...): 24 bits per pixel.
// Transparency is composited on white (for a palette, in the palette
// itself). Reduced-resolution images in a TIFF (thumbnails) are skipped; the
// TIFF orientation tag is not applied. A BMP or an unknown format fails.
// JPEG: 8-bit sequential or progressive Huffman-coded files (12-bit,
// arithmetic-coded, lossless and hierarchical ones fail, saying so), grey
// to 8 bits, everything else to 24; CMYK is taken as inverted (0 full ink)
// when the file has Adobe's APP14 segment, as Adobe's programs write it, and
// as plain otherwise. The EXIF orientation is applied (the page turned or
// mirrored to show as intended, its resolution turned with it); the
// resolution comes from the JFIF header when it gives a unit, otherwise from
// EXIF. A file that ends before its last row fails, as does one whose data
// libjpeg finds missing or corrupt anywhere (a cut followed by a marker
// included), and a progressive file of more than 100 scans.
// On failure `*error` says why, in terms of the file ("TIFF page 2: ...");
// pages already handed to `sink` stay with it.
bool DecodePages(const uint8_t* bytes, size_t size, const PageSink& sink, std::string* error);

// The largest page a decoder makes by default: an A0 page at 600 dots per
// inch (19866 x 28087 pixels) with some room.
constexpr uint64_t kDefaultMaxPixels = 600000000;

// What a decoder may allocate for a page, and where it says which page it
// is working on.
struct DecodeLimits {
  // Pages of more pixels (width x height) are refused from their header,
  // before anything of their size is allocated; 0 means no limit. libpng's
  // user limits and libtiff's largest allocation follow from it.
  uint64_t maxPixels = kDefaultMaxPixels;
  // When set, the width and height of each page as soon as its header is
  // read, before its pixels are: so that a caller that runs out of memory
  // can say for which page.
  int64_t* width = nullptr;
  int64_t* height = nullptr;
};

// The same, within `limits`. Besides the page-size limit, a page whose
// container says how long its pixel data is (uncompressed TIFF strips, raw
// PNM) is refused before allocation when the file is shorter than that.
bool DecodePages(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
                 std::string* error);

// The page-size check that every reader makes: records the size in
// `limits`, and fails with `*error` ("20000 x 40000 pixels is more than the
// page-size limit of 600000000 pixels") when the page is over the limit.
bool AdmitPage(const DecodeLimits& limits, int64_t width, int64_t height, std::string* error);

// The same, collecting the pages.
bool DecodePages(const uint8_t* bytes, size_t size, std::vector<std::vector<uint8_t>>* dibs, std::string* error);

enum class OutputFormat { kBmp, kTiff, kPng, kPbm, kPdf };

// The output format that a file name's extension names (.bmp, .tif, .tiff,
// .png, .pbm, .pdf, in any case); false for any other name.
bool OutputFormatFromPath(const std::string& path, OutputFormat* format);

// The output format that -f names ("bmp", "tiff" or "tif", "png", "pbm",
// "pdf"); false for any other word.
bool ParseOutputFormat(const std::string& word, OutputFormat* format);

// "bmp", "tiff", "png", "pbm" or "pdf"; the usual file extension without
// the dot.
const char* OutputFormatName(OutputFormat format);

// Every output format, in the order help texts list them.
constexpr OutputFormat kOutputFormats[] = {OutputFormat::kBmp, OutputFormat::kTiff, OutputFormat::kPng,
                                           OutputFormat::kPbm, OutputFormat::kPdf};

// "bmp, tiff, png, pbm, pdf": every output format's name, for messages.
std::string OutputFormatList();

// Whether a file of this format can hold more than one page: TIFF, PDF, and
// PBM, whose images may follow one another in one file or stream.
bool HoldsManyPages(OutputFormat format);

// Whether this build can write `format`.
bool CanWrite(OutputFormat format);

// Writes 1-bit packed DIBs (bottom-up or top-down, any 40-byte-or-longer
// header, the 2-entry table deciding which bit is ink: an entry whose mean of
// red, green and blue is below 128 is black) as one file:
//   - kBmp: the DIB after a 14-byte file header, unchanged;
//   - kTiff: one image per page, 1 bit per sample, CCITT Group 4,
//     PhotometricInterpretation MinIsWhite, one strip, the resolution in
//     dots per inch (none when the DIB's is 0), page numbers when there are
//     several pages;
//   - kPng: 1-bit grey (0 black), with pHYs in pixels per metre when the
//     resolution is known;
//   - kPbm: P4 (1 black), one image after another; PBM has no resolution;
//   - kPdf: one page per DIB, each one Group 4 image (the data of the TIFF
//     output) filling a page whose size follows the resolution, 300 dpi
//     where the DIB has none.
// Black is ink and white paper in every format. kBmp and kPng take exactly
// one page. Fails with `*error` set when a page is not a readable
// 1-bit DIB, when a format cannot take the pages, or when the library fails.
bool EncodePages(OutputFormat format, const std::vector<std::vector<uint8_t>>& dibs, std::vector<uint8_t>* file,
                 std::string* error);

// A file of a format that holds many pages (TIFF, PDF, PBM), written one page
// at a time into the file at `fd`, so that only the page being written is
// held: each page as EncodePages writes it. The file must be empty and open
// for reading and writing (TIFF goes back to link its pages and, in Finish,
// to write the page count into every page's PageNumber); it stays the
// caller's to close. A document of one page is the file EncodePages writes.
// Fails with `*error` set as EncodePages does, or with the write error
// ("no space left on the device"); after a failure the file is incomplete
// and is to be thrown away.
class PageDocument {
 public:
  virtual ~PageDocument() = default;
  virtual bool Append(const std::vector<uint8_t>& dib, std::string* error) = 0;
  // At least one page must have been appended.
  virtual bool Finish(std::string* error) = 0;
};

// The document of `format` on `fd`; null with `*error` set when the format
// holds one page only, when this build cannot write it, or when it cannot
// be started.
std::unique_ptr<PageDocument> OpenPageDocument(OutputFormat format, int fd, std::string* error);


// The resolution in dots per inch that DIB pixels per metre stand for: the
// whole number that the value was rounded from when there is one (11811
// gives 300, 3780 gives 96), otherwise the exact quotient; 0 for 0 or less.
double DotsPerInch(int32_t pixelsPerMetre);

// The resolution, in dots per inch, that a page of `xPelsPerMeter` by
// `yPelsPerMeter` is written with in `format`. A PDF page has a size, so
// PDF takes the one direction a page has for the other as well, and 300
// where it has none (`assumed` then); the other formats write what the page
// has, 0 for none (PBM never writes one).
struct WrittenResolution {
  double x = 0;
  double y = 0;
  bool assumed = false;
};
WrittenResolution ResolutionWritten(OutputFormat format, int32_t xPelsPerMeter, int32_t yPelsPerMeter);

// Resolutions that scans have: outside them (a phone camera writes 72 dpi)
// a page is likely to come out at the wrong size.
constexpr double kLowestScanDotsPerInch = 100;
constexpr double kHighestScanDotsPerInch = 2400;

// Pixels per metre from a resolution per inch or per centimetre, rounded;
// 0 for values that are not finite and positive, capped at the largest
// value a DIB can hold.
int32_t PixelsPerMetreFromInch(double dotsPerInch);
int32_t PixelsPerMetreFromCentimetre(double dotsPerCentimetre);

// The libraries this build reads and writes formats with, and their
// versions at run time where the library says: "libtiff 4.5.0, libpng
// 1.6.39, libjpeg-turbo 2.1.5"; empty without any.
std::string LibraryVersions();

}  // namespace tonecut::formats
