/*
 * Answers with a plain copy before any binarizer exists, so such a request cannot be refused for
 * its mode; otherwise setup must succeed before a route is chosen.
 */
#include "call_route.h"

#include "binarize/binarizer.h"

namespace tonecut {

Route CallRoute(const DibHeader& header, size_t blockSize, const ConversionRequest& request) {
  if (CopiesBinaryInput(request) && CopiedAsIs(header, blockSize)) {
    Route route;
    route.kind = RouteKind::kCopy;
    route.header = header;
    return route;
  }
  Binarizer binarizer(nullptr);
  // Fills the binarizer from the request, so it must precede ChooseRoute.
  if (!SetUpBinarizer(request, &binarizer)) {
    Route route;
    route.header = header;
    return RefuseRoute(route, Refusal::kModeRefused);
  }
  return ChooseRoute(header, blockSize, binarizer, TakesGreyRule(request));
}

}  // namespace tonecut
