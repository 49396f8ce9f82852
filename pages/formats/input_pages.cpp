/*
 * Sends a BMP to the loaders of bmp_file.h, which give one page, and any other format to
 * DecodePages, whose sink moves each decoded DIB into a global memory block before the visitor
 * gets it.
 */
#include "formats/input_pages.h"

#include <cstring>
#include <utility>
#include <vector>

namespace tonecut::pages {

bool VisitPages(const uint8_t* file, size_t size, const formats::DecodeLimits& limits, const PageVisitor& visit,
                formats::PageFormat* format, std::string* reason, BmpRows bmpRows, HGLOBAL* bmpRest) {
  *format = formats::DetectFormat(file, size);
  if (*format == formats::PageFormat::kBmp) {
    LoadedPage page;
    // The split form needs both a block in `*bmpRest` and a `size` of exactly the file header;
    // otherwise `file` is read as the whole BMP.
    const bool loaded = bmpRest != nullptr && *bmpRest != nullptr && size == kFileHeaderSize
                            ? LoadBmpRest(file, bmpRest, limits, &page, reason, bmpRows)
                            : LoadBmp(file, size, limits, &page, reason, bmpRows);
    if (!loaded) return false;
    return visit(page, 1, reason);
  }
  int number = 0;
  const formats::PageSink sink = [&](formats::DibBytes&& dib, std::string* error) {
    LoadedPage page;
    page.block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(dib.size()));
    void* data = page.block != nullptr ? GlobalLock(page.block) : nullptr;
    // Null after a failed allocation or a failed lock; only the second leaves a block to free.
    if (data == nullptr) {
      if (page.block != nullptr) GlobalFree(page.block);
      const DibHeader header = ReadDibHeader(dib.data());
      *error = "page " + std::to_string(number + 1) + ": not enough memory for a " +
               std::to_string(header.biWidth) + " x " + std::to_string(header.biHeight) + " page";
      return false;
    }
    std::memcpy(data, dib.data(), dib.size());
    GlobalUnlock(page.block);
    page.header = ReadDibHeader(dib.data());
    // Swapped out before the visit, so that the visitor does not run with two copies of the page
    // in memory; the header has to be read before this.
    formats::DibBytes().swap(dib);  // the block is the page now
    return visit(page, ++number, error);
  };
  return formats::DecodePages(file, size, limits, sink, reason);
}

}  // namespace tonecut::pages
