#include "describe.h"

#include <string>

#include "binarize/blocks.h"
#include "binarize/global.h"
#include "dib/dib_header.h"

namespace tonecut {
namespace {

// The bit depths that DepthAccepted lets through, in words.
const char* AcceptedDepths(bool greyRule) { return greyRule ? "4 or 8 bits" : "4, 8 or 24 bits"; }

std::string DescribeLevels(const Route& route) {
  std::string levels = "BWLevel " + std::to_string(route.bwLevel);
  if (route.useAdjoin) levels += ", AdjoinDiffLevel " + std::to_string(route.adjoinDiffLevel);
  return levels;
}

}  // namespace

std::string Number(int64_t value) {
  // Thousands apart, as people read large sizes: 2,096,640.
  std::string digits = std::to_string(value < 0 ? -value : value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return value < 0 ? "-" + digits : digits;
}

std::string DescribeRefusal(const Route& route) {
  const DibHeader& header = route.header;
  switch (route.refusal) {
    case Refusal::kModeRefused: return "MakeBinaryImage refuses mode 3";
    case Refusal::kLayout: return DescribeLayoutProblem(route.layoutProblem);
    case Refusal::kCannotExpand:
      return std::string("the RLE data cannot be expanded: ") + DescribeLayoutProblem(route.layoutProblem);
    case Refusal::kDepth: {
      const std::string bits = std::to_string(header.biBitCount) + "-bit pages";
      if (route.greyRule && DepthAccepted(header.biBitCount, false)) {
        return bits + " have no colour table for the grey rule, which takes " + AcceptedDepths(true);
      }
      return bits + " are not supported: " + (route.greyRule ? "the grey rule takes " : "the library converts ") +
             AcceptedDepths(route.greyRule) +
             (header.biBitCount == 1 ? "; MakeBinaryImage copies 1-bit pages" : "");
    }
    case Refusal::kLevelImageTooLarge:
      return "the page is too large: its working raster of " + Number(int64_t{header.biWidth} + 4) + " x " +
             Number(int64_t{header.biHeight} + 4) + " levels would pass 2 GiB";
    case Refusal::kBlockWidth:
      return "a block width of " + Number(route.geometry.blockWidth) +
             " pixels does not fit the 16-bit block-width field (the block-adaptive method takes pages up to " +
             Number(kMostBlockWidth) + " pixels wide)";
    case Refusal::kBlockRows:
      return Number(route.geometry.blockRows) + " block rows of " + std::to_string(kBlockHeight) +
             " pixels do not fit the 16-bit block-row count (the block-adaptive method takes pages up to " +
             Number(kMostBlockRows) + " rows high)";
    case Refusal::kNone: break;
  }
  return "refused";
}

const char* DescribeLayoutProblem(LayoutProblem problem) {
  switch (problem) {
    case LayoutProblem::kNone: return "no problem";
    case LayoutProblem::kBlockTooSmallForHeader: return "the block is too small for a bitmap header";
    case LayoutProblem::kCoreHeader:
      return "bitmap headers shorter than 40 bytes (such as the 12-byte core header) are not supported";
    case LayoutProblem::kHeaderBeyondBlock: return "the header is larger than the block";
    case LayoutProblem::kNonPositiveWidth: return "the width is not positive";
    case LayoutProblem::kTopDown: return "top-down bitmaps are not supported";
    case LayoutProblem::kZeroHeight: return "the height is zero";
    case LayoutProblem::kColorTableTooLarge: return "the colour table has too many entries";
    case LayoutProblem::kColorTableBeyondBlock: return "the colour table runs past the end of the block";
    case LayoutProblem::kStrideTooLarge: return "the rows are too wide";
    case LayoutProblem::kImageTooLarge: return "the image is too large";
    case LayoutProblem::kPixelsTruncated: return "pixel data is shorter than the header describes";
  }
  return "unknown layout problem";
}

std::string DescribeRoute(const Route& route) {
  switch (route.kind) {
    case RouteKind::kCopy: return "copy: already 1-bit";
    case RouteKind::kRefuse: return DescribeRefusal(route);
    case RouteKind::kBlocks: {
      const BlockGeometry& g = route.geometry;
      return "adaptive: " + std::to_string(g.blockColumns) + " x " + std::to_string(g.blockRows) + " blocks of " +
             std::to_string(g.blockWidth) + " x " + std::to_string(kBlockHeight) + " pixels; " +
             DescribeLevels(route);
    }
    case RouteKind::kGlobal: break;
  }
  std::string method;
  if (route.smallForBlocks) {
    method = "global: page smaller than " + std::to_string(kMinimumBlockPage) + " x " +
             std::to_string(kMinimumBlockPage);
  } else if (route.fixedThreshold == 0) {
    method = "global: threshold from the page's histogram";
    if (route.thresholdOffset != 0) {
      method += ", shifted by " + std::to_string(route.thresholdOffset) + " where the result stays within 1 to 14";
    }
  } else {
    method = "global: fixed threshold " + std::to_string(route.fixedThreshold);
    if (route.fixedAsked != route.fixedThreshold) {
      method += " (" + std::to_string(route.fixedAsked) + " is outside 1 to 15)";
    }
  }
  return method + "; " + DescribeLevels(route);
}

}  // namespace tonecut
