// The route of a request (binarize/route.h) as ConvertPage would take it, for
// the front ends to tell before converting (--info, -v) what the library
// will do: the same steps in the same order as ConvertPage, without
// converting.
#pragma once

#include <cstddef>

#include "api/convert_page.h"
#include "binarize/route.h"
#include "dib/dib_header.h"

namespace tonecut {

// kCopy for the 1-bit copy, the refusal of mode 3, or the driver's route with
// the request's tuning levels (the settings store is not read). A block
// shorter than a header may have any `header`.
Route CallRoute(const DibHeader& header, size_t blockSize, const ConversionRequest& request);

}  // namespace tonecut
