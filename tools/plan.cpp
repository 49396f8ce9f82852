#include "plan.h"

namespace tonecut::tool {
namespace {

// Pages from this size on take the block-adaptive method when it is asked for.
constexpr int32_t kSmallestAdaptive = 128;
constexpr int32_t kBlockHeight = 64;

std::string DescribeBlocks(int32_t width, int32_t height) {
  int32_t blockWidth = 64;
  if (width > 4096) {
    // Wide pages keep at most 64 block columns: blocks of a multiple of 8 columns.
    const int32_t columns = (width + 63) / 64;
    blockWidth = (columns + 7) / 8 * 8;
  }
  return "adaptive: " + std::to_string(width / blockWidth) + " x " + std::to_string(height / kBlockHeight) +
         " blocks of " + std::to_string(blockWidth) + " x " + std::to_string(kBlockHeight) + " pixels";
}

bool DepthAccepted(CallKind kind, int bits) {
  if (bits == 4 || bits == 8) return true;
  return bits == 24 && kind != CallKind::kGrey;
}

}  // namespace

ConversionRequest MakeRequest(const Options& options, const TuningLevels& levels) {
  ConversionRequest request;
  request.adjoinDiffLevel = levels.adjoinDiffLevel;
  request.bwLevel = levels.bwLevel;
  if (options.call) {
    request.kind = *options.call;
    if (request.kind == CallKind::kMakeBinaryImage) {
      request.mode = options.mode;
      request.value = options.value;
    }
    return request;
  }
  switch (options.method) {
    case Method::kAdaptive:
      request.kind = options.rule == Rule::kGrey ? CallKind::kGrey : CallKind::kColour;
      break;
    case Method::kGlobal:
      request.kind = CallKind::kMakeBinaryImage;
      request.mode = 0;
      request.value = options.shift;
      break;
    case Method::kFixed:
      request.kind = CallKind::kMakeBinaryImage;
      request.mode = 1;
      request.value = options.threshold;
      break;
  }
  return request;
}

Plan PlanPage(const DibHeader& header, const Options& options, const TuningLevels& levels) {
  const ConversionRequest request = MakeRequest(options, levels);
  const int bits = header.biBitCount;
  const bool makeBinaryImage = request.kind == CallKind::kMakeBinaryImage;
  const uint32_t mode = makeBinaryImage ? request.mode : 2;
  const std::string callName = CallName(request.kind);

  // 1-bit pages are copied before anything else is looked at, the mode included.
  if (bits == 1 && (!options.call || makeBinaryImage)) return {Action::kCopy, "copy: already 1-bit"};
  if (makeBinaryImage && mode == 3) return {Action::kRefuse, "MakeBinaryImage refuses mode 3", 101};
  if (!DepthAccepted(request.kind, bits)) {
    if (options.call) {
      return {Action::kRefuse, callName + " does not accept " + std::to_string(bits) + "-bit pages", 0};
    }
    if (bits == 24) {
      return {Action::kRefuse, "24-bit pages have no colour table for the grey rule; use --rule colour"};
    }
    return {Action::kRefuse,
            std::to_string(bits) +
                "-bit pages are not supported (4, 8 or 24 bits convert; 1-bit pages are copied)"};
  }

  const std::string bias = "BWLevel " + std::to_string(levels.bwLevel);
  const std::string margin = ", AdjoinDiffLevel " + std::to_string(levels.adjoinDiffLevel);
  const bool useBlocks = mode != 0 && mode != 1;
  if (useBlocks) {
    if (header.biWidth >= kSmallestAdaptive && header.biHeight >= kSmallestAdaptive) {
      return {Action::kConvert, DescribeBlocks(header.biWidth, header.biHeight) + "; " + bias + margin};
    }
    return {Action::kConvert, "global: page smaller than 128 x 128; " + bias + margin};
  }
  const int32_t value = request.value;
  if (mode == 0) {
    const std::string shift =
        value != 0 ? ", shifted by " + std::to_string(value) + " where the result stays within 1 to 14" : "";
    return {Action::kConvert, "global: threshold from the page's histogram" + shift + "; " + bias};
  }
  std::string fixed;
  if (value == 0) {
    fixed = "global: fixed threshold 0, so the page's histogram decides";
  } else if (value >= 1 && value <= 15) {
    fixed = "global: fixed threshold " + std::to_string(value);
  } else {
    fixed = "global: fixed threshold 8 (" + std::to_string(value) + " is outside 1 to 15)";
  }
  return {Action::kConvert, fixed + "; " + bias};
}

const char* DescribeErrorWord(WORD err) {
  switch (err) {
    case 0:
      return "the page was not converted: a bit depth the call does not accept, or no memory for the "
             "working raster";
    case 1: return "the page could not be locked, or its copy could not be made";
    case 101: return "the conversion failed: no memory, or the RLE data could not be expanded";
    default: return "an error word the library does not give";
  }
}

}  // namespace tonecut::tool
