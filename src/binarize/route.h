// The route of a conversion, decided once from the page's header, the size of
// its block and the request: copy it, refuse it (and why), or convert it with
// the global or the block-adaptive method (and with what). The driver follows
// this decision, and the front ends put it in words (pages/describe.h), so
// that what they say is what the library does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binarize/blocks.h"
#include "dib/dib_header.h"
#include "dib/layout.h"
#include "platform/platform.h"

namespace tonecut {

class Binarizer;

enum class RouteKind {
  kCopy,    // MakeBinaryImage hands 1-bit input back as a copy
  kRefuse,  // no page comes back; `refusal` says why
  kGlobal,  // one threshold for the whole page
  kBlocks,  // the block-adaptive method, in `geometry`
};

enum class Refusal {
  kNone,
  kModeRefused,         // MakeBinaryImage's mode 3
  kLayout,              // the block does not hold what its header says (`layoutProblem`)
  kCannotExpand,        // the RLE page has no expanded copy (`layoutProblem` says why)
  kDepth,               // a bit depth that the kind of call does not accept
  kLevelImageTooLarge,  // an RLE page whose level buffer would pass 32 bits
  kBlockWidth,          // the block width does not fit its 16-bit field
  kBlockRows,           // the block rows do not fit their 16-bit count
};

struct Route {
  RouteKind kind = RouteKind::kRefuse;
  Refusal refusal = Refusal::kNone;
  LayoutProblem layoutProblem = LayoutProblem::kNone;
  // The error word that the entry point's caller sees on a refusal: 101 for
  // mode 3 and for RLE data that cannot be expanded, otherwise 0 (the driver
  // leaves the word alone; ColorToBinary and GrayToBinary then show 101 if it
  // held 1 on entry).
  WORD errorWord = 0;
  bool greyRule = false;  // the grey level rule (GrayToBinary)
  bool expands = false;   // RLE input, expanded into an uncompressed copy first
  DibHeader header{};     // the header as read: width, height, depth for messages
  // kGlobal: a fixed threshold in effect (1 to 15), or 0 for one from the
  // page's histogram, shifted by `thresholdOffset` where that stays in range.
  int32_t fixedThreshold = 0;
  int32_t fixedAsked = 0;  // the fixed threshold as asked for, before the rule
  int32_t thresholdOffset = 0;
  bool smallForBlocks = false;  // kGlobal although the block-adaptive method was asked for
  // kBlocks, and kBlockWidth / kBlockRows: the geometry the page gets or would get.
  BlockGeometry geometry{};
  // The tuning levels: the BW bias, and the contrast margin where it is used.
  int32_t bwLevel = 0;
  bool useAdjoin = false;
  int32_t adjoinDiffLevel = 0;
};

// `route` as a refusal for `refusal`, with the error word that goes with it.
Route RefuseRoute(Route route, Refusal refusal, LayoutProblem problem = LayoutProblem::kNone);

// The driver's route for the page whose header is `header` in a block of
// `blockSize` bytes, under `binarizer` with its mode set, by the grey level
// rule when `greyRule`. A block shorter than a header is refused (kLayout)
// without `header` being looked at. Never kCopy.
Route ChooseRoute(const DibHeader& header, size_t blockSize, const Binarizer& binarizer, bool greyRule);

// Whether a kind of call converts pages of this bit depth: 4 or 8 bits by
// the grey rule, 4, 8 or 24 bits by the colour rule.
bool DepthAccepted(uint16_t bitCount, bool greyRule);

}  // namespace tonecut
