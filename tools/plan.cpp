/*
 * Decides what is to happen to one page and puts the decision into words. MakeRequest turns the
 * options and tuning levels into a request; PlanPage has it routed and maps the route to copy,
 * convert or refuse. It works from the header and the block size alone, without the pixels.
 */
#include "plan.h"

#include "api/route.h"

namespace tonecut::tool {

ConversionRequest MakeRequest(const Options& options, const TuningLevels& levels) {
  ConversionRequest request;
  request.adjoinDiffLevel = levels.adjoinDiffLevel;
  request.bwLevel = levels.bwLevel;
  // An explicit call returns early, so method, rule, shift and threshold have no influence on it.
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
      // What `value` carries depends on `mode`: the shift with mode 0, the threshold with mode 1.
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

Plan PlanPage(const DibHeader& header, size_t blockSize, const Options& options, const TuningLevels& levels) {
  const ConversionRequest request = MakeRequest(options, levels);
  // Without --call, 1-bit pages pass through unchanged whatever the method.
  if (!options.call && blockSize >= kDibHeaderSize && CopiedAsIs(header)) {
    // A block shorter than a header does not get this shortcut; it goes on to PlanRoute.
    Route copy;
    copy.kind = RouteKind::kCopy;
    return {Action::kCopy, DescribeRoute(copy)};
  }
  const Route route = PlanRoute(header, blockSize, request);
  std::string description = DescribeRoute(route);
  switch (route.kind) {
    case RouteKind::kCopy:
      return {Action::kCopy, description};
    case RouteKind::kGlobal:
    case RouteKind::kBlocks:
      return {Action::kConvert, description};
    case RouteKind::kRefuse:
      break;
  }
  // The error word is passed on only with --call; the refusals below leave it out.
  if (options.call) return {Action::kRefuse, description, route.errorWord};
  // A depth that only the grey rule refuses: say which option converts it.
  if (route.refusal == Refusal::kDepth && request.kind == CallKind::kGrey) {
    ConversionRequest colour = request;
    colour.kind = CallKind::kColour;
    // The page is planned again with the colour rule, and the hint is added only if the depth is
    // then no longer the obstacle.
    if (PlanRoute(header, blockSize, colour).refusal != Refusal::kDepth) description += "; use --rule colour";
  }
  return {Action::kRefuse, description};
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
