/*
 * Passes one byte buffer through pages::VisitPages, first with a callback that checks each page
 * handed over, then, for a BMP that raised no problem, with one that hands the rows as stored to
 * the colour conversion. Both callbacks own the page's block and free it on every path. Only the
 * first pass can set the problem text that is returned; the second exists to let a crash or
 * sanitizer fault show.
 */
#include "fuzz/file_readers.h"

#include <cstdlib>
#include <cstring>

#include "api/convert_page.h"
#include "describe.h"
#include "dib/layout.h"
#include "formats/input_pages.h"

namespace tonecut::fuzz {

std::string CheckFileReaders(const uint8_t* data, size_t size) {
  std::string problem;
  formats::DecodeLimits limits;
  limits.maxPixels = kReaderMaxPixels;
  const pages::PageVisitor check = [&](pages::LoadedPage page, int number, std::string*) {
    const std::string label = "page " + std::to_string(number) + ": ";
    const size_t blockSize = GlobalSize(page.block);
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(page.block));
    if (bytes == nullptr) {
      problem = label + "its block cannot be locked";
      GlobalFree(page.block);
      return false;
    }
    // A block shorter than a header is not read: a zeroed header stands in, and the layout problem
    // set below is reported before that header is compared with anything.
    const DibHeader header = blockSize >= kDibHeaderSize ? ReadDibHeader(bytes) : DibHeader{};
    const LayoutProblem layout = blockSize >= kDibHeaderSize ? CheckDibLayout(bytes, blockSize, IsRle(header))
                                                             : LayoutProblem::kBlockTooSmallForHeader;
    GlobalUnlock(page.block);
    // Widening before abs matters: a biHeight of -2147483648 has no positive 32-bit counterpart,
    // and the product can need up to 62 bits.
    const int64_t pixels = int64_t{header.biWidth} * std::abs(int64_t{header.biHeight});
    if (layout != LayoutProblem::kNone) {
      problem = label + "the layout check refuses it: " + DescribeLayoutProblem(layout);
    } else if (std::memcmp(&header, &page.header, sizeof header) != 0) {
      problem = label + "the header reported differs from the block's";
    } else if (uint64_t(pixels) > kReaderMaxPixels) {
      // The unsigned cast also catches a negative width: -1 x 1 becomes 2^64 - 1, far over the
      // limit.
      problem = label + "a page over the page-size limit was handed over";
    } else if (pixels <= kReaderConvertPixels) {
      // MakeBinaryImage takes every depth a reader makes, 1-bit included.
      ConversionRequest request;
      request.kind = CallKind::kMakeBinaryImage;
      WORD err = 0;
      HGLOBAL result = ConvertPage(page.block, request, nullptr, &err);
      if (result != nullptr) GlobalFree(result);
    }
    GlobalFree(page.block);
    return problem.empty();
  };
  formats::PageFormat format = formats::PageFormat::kUnknown;
  std::string reason;
  pages::VisitPages(data, size, limits, check, &format, &reason);
  if (!problem.empty() || format != formats::PageFormat::kBmp) return problem;

  // A BMP file as stored, as --call hands it on: the layout need not pass,
  // but the entry points must refuse it safely.
  const pages::PageVisitor call = [&](pages::LoadedPage page, int, std::string*) {
    // The layout is unchecked here, so a negative width can arrive; it makes the product negative
    // and the page is only freed.
    const int64_t pixels = int64_t{page.header.biWidth} * std::abs(int64_t{page.header.biHeight});
    if (pixels >= 0 && pixels <= kReaderConvertPixels) {
      ConversionRequest request;
      request.kind = CallKind::kColour;
      WORD err = 0;
      HGLOBAL result = ConvertPage(page.block, request, nullptr, &err);
      if (result != nullptr) GlobalFree(result);
    }
    GlobalFree(page.block);
    return true;
  };
  pages::VisitPages(data, size, limits, call, &format, &reason, pages::BmpRows::kAsStored);
  return problem;
}

}  // namespace tonecut::fuzz
