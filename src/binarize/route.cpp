#include "binarize/route.h"

#include <cstring>
#include <limits>

#include "binarize/binarizer.h"
#include "binarize/global.h"
#include "dib/rle.h"

namespace tonecut {
namespace {


// A page takes the block-adaptive method when it is asked for and the page is
// at least kMinimumBlockPage pixels in both directions (that size itself
// qualifies); the geometry must then fit its 16-bit fields.
Route ChooseMethod(Route route, const Binarizer& binarizer) {
  const DibHeader& header = route.header;
  const bool blocksAsked = binarizer.useBlocks != 0;
  if (blocksAsked && header.biWidth >= kMinimumBlockPage && header.biHeight >= kMinimumBlockPage) {
    route.geometry = ComputeBlockGeometry(header.biWidth, header.biHeight);
    if (!BlockGeometryFits(header.biWidth, header.biHeight)) {
      return RefuseRoute(route, header.biWidth > kMostBlockWidth ? Refusal::kBlockWidth : Refusal::kBlockRows);
    }
    route.kind = RouteKind::kBlocks;
    return route;
  }
  route.kind = RouteKind::kGlobal;
  route.smallForBlocks = blocksAsked;
  route.fixedAsked = binarizer.fixedThreshold;
  // The fixed rule reads no histogram.
  route.fixedThreshold = binarizer.fixedThreshold != 0
                             ? ChooseGlobalThreshold(nullptr, header.biWidth, header.biHeight,
                                                     binarizer.fixedThreshold, binarizer.thresholdOffset)
                             : 0;
  route.thresholdOffset = binarizer.fixedThreshold != 0 ? 0 : binarizer.thresholdOffset;
  return route;
}

}  // namespace

Route RefuseRoute(Route route, Refusal refusal, LayoutProblem problem) {
  route.kind = RouteKind::kRefuse;
  route.refusal = refusal;
  route.layoutProblem = problem;
  route.errorWord = refusal == Refusal::kCannotExpand || refusal == Refusal::kModeRefused ? 101 : 0;
  return route;
}

Route ChooseRoute(const DibHeader& header, size_t blockSize, const Binarizer& binarizer, bool greyRule) {
  Route route;
  route.greyRule = greyRule;
  route.bwLevel = binarizer.bwLevel;
  route.useAdjoin = binarizer.useAdjoin != 0;
  route.adjoinDiffLevel = binarizer.adjoinDiffLevel;
  // A block that cannot even hold the header is not read at all.
  if (blockSize < kDibHeaderSize)
    return RefuseRoute(route, Refusal::kLayout, LayoutProblem::kBlockTooSmallForHeader);
  route.header = header;

  DibHeader source = header;
  size_t sourceSize = blockSize;
  if (IsRle(header)) {
    route.expands = true;
    // Refused as the same header is when uncompressed, before anything else.
    if (header.biSize < kDibHeaderSize) return RefuseRoute(route, Refusal::kLayout, LayoutProblem::kCoreHeader);
    // A page whose copy could be made but never converted is refused before
    // the copy is made: a few bytes of RLE data could otherwise have gigabytes
    // allocated and cleared, only to be refused once expanded.
    const DibMeasure measure = MeasureDib(header);
    if (header.biWidth > 0 && header.biHeight > 0 && measure.copyBytes <= kInt32Max) {
      if (measure.levelBytes > kInt32Max) return RefuseRoute(route, Refusal::kLevelImageTooLarge);
      const Route method = ChooseMethod(route, binarizer);
      if (method.kind == RouteKind::kRefuse) return method;
    }
    const LayoutProblem problem = CheckRleExpansion(header, blockSize);
    if (problem != LayoutProblem::kNone) return RefuseRoute(route, Refusal::kCannotExpand, problem);
    // From here on the expanded copy is the source.
    source = ExpandedHeader(header);
    sourceSize = static_cast<size_t>(measure.copyBytes);
  }

  if (!DepthAccepted(source.biBitCount, route.greyRule)) return RefuseRoute(route, Refusal::kDepth);
  // The copy of an RLE page is checked as it will be: 40-byte header, no
  // compression, exactly its own size.
  uint8_t headerBytes[kDibHeaderSize];
  WriteDibHeader(source, headerBytes);
  const LayoutProblem problem = CheckDibLayout(headerBytes, sourceSize, false);
  if (problem != LayoutProblem::kNone) return RefuseRoute(route, Refusal::kLayout, problem);
  return ChooseMethod(route, binarizer);
}

bool DepthAccepted(uint16_t bitCount, bool greyRule) {
  if (greyRule) return bitCount == 4 || bitCount == 8;
  return bitCount == 4 || bitCount == 8 || bitCount == 24;
}

}  // namespace tonecut
