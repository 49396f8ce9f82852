// The decoder and encoder of each format, behind page_formats.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/page_builder.h"
#include "formats/page_formats.h"

namespace tonecut::formats::detail {

// A many-page format written front to back: Begin, Add for each page, then
// Finish, each appending its bytes to `out` (which may be emptied between
// calls once its bytes are written).
class PageStream {
 public:
  virtual ~PageStream() = default;
  virtual void Begin(std::vector<uint8_t>* out) { (void)out; }
  // Page `number` (from 1); fails with `*error` set and nothing appended.
  virtual bool Add(const InkPage& page, size_t number, std::vector<uint8_t>* out, std::string* error) = 0;
  virtual void Finish(std::vector<uint8_t>* out) { (void)out; }
};

bool DecodePnm(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
               std::string* error);
// Appends one P4 image to `file`.
void EncodePbm(const InkPage& page, std::vector<uint8_t>* file);

bool DecodeTiff(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
                std::string* error);
bool EncodeTiff(const std::vector<InkPage>& pages, std::vector<uint8_t>* file, std::string* error);
// The CCITT Group 4 data of one page (K = -1, no byte alignment, no end of
// block, 0 white), exactly as EncodeTiff stores it in the page's strip.
bool EncodeGroup4(const InkPage& page, std::vector<uint8_t>* data, std::string* error);
std::string TiffLibraryVersion();
std::unique_ptr<PageDocument> OpenTiffDocument(int fd, std::string* error);

// A PDF file, written front to back: Begin, then AddPage for each page, then
// Finish, each appending its bytes to `out` (which may be emptied between
// calls once its bytes are written). Each page is one Group 4 image that
// fills a page of its size at its resolution (300 dpi when it has none).
class PdfWriter {
 public:
  void Begin(std::vector<uint8_t>* out);
  // Fails, with `*error` set and nothing appended, when the page cannot be
  // encoded.
  bool AddPage(const InkPage& page, std::vector<uint8_t>* out, std::string* error);
  void Finish(std::vector<uint8_t>* out);

 private:
  void Append(const std::string& text, std::vector<uint8_t>* out);
  void StartObject(uint32_t number, std::vector<uint8_t>* out);

  uint64_t written_ = 0;           // bytes of the file so far
  std::vector<uint64_t> offsets_;  // of each object, by number
  std::vector<uint32_t> pages_;    // the page objects, in order
  uint32_t nextObject_ = 3;
};
bool EncodePdf(const std::vector<InkPage>& pages, std::vector<uint8_t>* file, std::string* error);
// The same, a page at a time.
std::unique_ptr<PageStream> OpenPdfStream();

bool DecodePng(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
               std::string* error);
bool EncodePng(const InkPage& page, std::vector<uint8_t>* file, std::string* error);
std::string PngLibraryVersion();

bool DecodeJpeg(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
                std::string* error);
std::string JpegLibraryVersion();

}  // namespace tonecut::formats::detail
