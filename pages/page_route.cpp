#include "page_route.h"

#include <algorithm>

#include "binarize/route.h"
#include "cleanup/dropout.h"
#include "call_route.h"
#include "describe.h"
#include "dib/layout.h"

namespace tonecut::pages {

PageRoute ChoosePageRoute(const DibHeader& header, size_t blockSize, const ConversionSettings& settings,
                          const TuningLevels& levels) {
  const ConversionRequest request = MakeRequest(settings, levels);
  // Without --call, 1-bit pages pass through unchanged whatever the method.
  if (!settings.call && CopiedAsIs(header, blockSize)) {
    Route copy;
    copy.kind = RouteKind::kCopy;
    return {Action::kCopy, DescribeRoute(copy)};
  }
  Route route = CallRoute(header, blockSize, request);
  // With dropout a colour page of any depth becomes an 8-bit grey page first;
  // a 24-bit page without colour is then refused by the conversion itself.
  const bool greyFirst = settings.dropout != ColourDropout::kNone || settings.clean;
  if (!settings.call && greyFirst && route.refusal == Refusal::kDepth && DropoutReads(header)) {
    const DibHeader grey = DropoutPageHeader(header);
    route = CallRoute(grey, static_cast<size_t>(std::max<int64_t>(MeasureDib(grey).copyBytes, 0)), request);
  }
  std::string description = DescribeRoute(route);
  const std::string steps = settings.call ? "" : DescribeSteps(settings);
  const bool automatic = !settings.call && settings.UsedMethod() == Method::kAuto;
  switch (route.kind) {
    case RouteKind::kCopy: return {Action::kCopy, description};
    case RouteKind::kGlobal:
    case RouteKind::kBlocks:
      return {Action::kConvert,
              (automatic ? DescribeAutoRoute(route, settings, description) : description) + steps};
    case RouteKind::kRefuse: break;
  }
  if (settings.call) return {Action::kRefuse, description, route.errorWord};
  // A depth that only the grey rule refuses: say which option converts it.
  if (route.refusal == Refusal::kDepth && request.kind == CallKind::kGrey) {
    ConversionRequest colour = request;
    colour.kind = CallKind::kColour;
    if (CallRoute(header, blockSize, colour).refusal != Refusal::kDepth)
      description += "; use " + Chosen(Setting::kRule, "colour", settings.spelling);
  }
  return {Action::kRefuse, description};
}

}  // namespace tonecut::pages
