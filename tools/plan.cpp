#include "plan.h"

#include <cmath>
#include <cstdio>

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
  return std::to_string(width / blockWidth) + " x " + std::to_string(height / kBlockHeight) +
         " blocks of " + std::to_string(blockWidth) + " x " + std::to_string(kBlockHeight) + " pixels";
}

bool DepthAccepted(CallKind kind, int bits) {
  if (bits == 4 || bits == 8) return true;
  return bits == 24 && kind != CallKind::kGrey;
}

// How a page that converts is converted, in words.
Plan PlanMethod(const DibHeader& header, const Options& options, const TuningLevels& levels,
                const ConversionRequest& request) {
  const bool makeBinaryImage = request.kind == CallKind::kMakeBinaryImage;
  const uint32_t mode = makeBinaryImage ? request.mode : 2;
  const std::string bias = "BWLevel " + std::to_string(levels.bwLevel);
  const std::string margin = ", AdjoinDiffLevel " + std::to_string(levels.adjoinDiffLevel);
  const bool useBlocks = mode != 0 && mode != 1;
  if (useBlocks) {
    const bool blocks = header.biWidth >= kSmallestAdaptive && header.biHeight >= kSmallestAdaptive;
    if (options.method == Method::kAuto && !options.call) {
      const std::string share = std::to_string(std::lround(options.flatShare * 100)) + " %";
      if (!blocks) return {Action::kConvert, "auto: global, page smaller than 128 x 128; " + bias + margin};
      return {Action::kConvert, "auto: " + DescribeBlocks(header.biWidth, header.biHeight) +
                                    ", global when " + share + " of them are flat; " + bias + margin};
    }
    if (blocks) {
      return {Action::kConvert, "adaptive: " + DescribeBlocks(header.biWidth, header.biHeight) + "; " + bias + margin};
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
    case Method::kAuto:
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
    if (bits == 24 && options.dropout != ColourDropout::kNone) {
      // Its grey page is read by the grey rule; a 24-bit page without colour
      // is refused by the conversion.
    } else if (bits == 24) {
      return {Action::kRefuse, "24-bit pages have no colour table for the grey rule; use --rule colour"};
    } else {
      return {Action::kRefuse,
              std::to_string(bits) +
                  "-bit pages are not supported (4, 8 or 24 bits convert; 1-bit pages are copied)"};
    }
  }
  std::string steps;
  if (options.dropout != ColourDropout::kNone) steps += std::string("; dropout ") + DropoutName(options.dropout);
  if (options.despeckle > 0) steps += "; despeckle " + std::to_string(options.despeckle);
  Plan plan = PlanMethod(header, options, levels, request);
  plan.description += steps;
  return plan;
}

std::string DescribeReport(const PageReport& report, const Options& options) {
  std::string text;
  if (report.autoDecided && report.blocks > 0) {
    char share[96];
    std::snprintf(share, sizeof share, "%d of %d blocks flat (%.1f %%, flat share %.0f %%)", report.flatBlocks,
                  report.blocks, 100.0 * report.flatBlocks / static_cast<double>(report.blocks),
                  100.0 * options.flatShare);
    text += std::string(report.choseGlobal ? "; auto chose global: " : "; auto kept the blocks: ") + share;
  }
  if (options.dropout != ColourDropout::kNone && !report.droppedColour) text += "; no colour to drop";
  if (options.despeckle > 0) text += "; " + std::to_string(report.specksRemoved) + " speck pixels removed";
  return text;
}

std::string DescribeWarning(const PageReport& report, const Options& options, const TuningLevels& levels) {
  if (report.warning == PageWarning::kNone) return "";
  const char* const methods[] = {"adaptive", "global", "fixed", "auto"};
  std::string settings = std::string("--method ") + methods[static_cast<int>(options.method)];
  if (options.method == Method::kGlobal && options.shift != 0) settings += " --shift " + std::to_string(options.shift);
  if (options.method == Method::kFixed) settings += " --threshold " + std::to_string(options.threshold);
  settings += ", BWLevel " + std::to_string(levels.bwLevel);
  const bool usesMargin = options.method == Method::kAdaptive || options.method == Method::kAuto;
  if (usesMargin) settings += ", AdjoinDiffLevel " + std::to_string(levels.adjoinDiffLevel);
  if (options.dropout != ColourDropout::kNone) settings += std::string(", --dropout ") + DropoutName(options.dropout);
  if (options.despeckle > 0) settings += ", --despeckle " + std::to_string(options.despeckle);

  if (report.warning == PageWarning::kNoInk) {
    return "warning: no ink at all, from a page with contrast (" + settings + ")";
  }
  char black[32];
  const double share = report.pixels > 0 ? static_cast<double>(report.inkPixels) / static_cast<double>(report.pixels) : 0.0;
  std::snprintf(black, sizeof black, "%.0f %%", 100.0 * share);
  std::string hint;
  if (usesMargin && levels.adjoinDiffLevel <= 5) {
    hint = "; AdjoinDiffLevel 5 and below turn the paper's noise into specks";
  } else if (levels.bwLevel > 5) {
    hint = "; BWLevel above 5 darkens every threshold";
  }
  return "warning: " + std::string(black) + " of the page came out black (" + settings + ")" + hint;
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
